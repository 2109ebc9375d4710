#include "host/live.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/frame_render.h"

namespace host {

namespace {
constexpr double kAudioLeadSeconds = 0.08;  // sound queued ahead of what is heard
}

LiveBackend::~LiveBackend() {
    Sound.Close();  // while SDL still runs
    if (Texture) SDL_DestroyTexture(Texture);
    if (Renderer) SDL_DestroyRenderer(Renderer);
    if (Window) SDL_DestroyWindow(Window);
    if (Window) SDL_Quit();
}

bool LiveBackend::Open(const std::string& title, bool withAudio) {
    // Ctrl-C and termination requests are the owner's (see stop_signals.h), not a window close.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        Error = SDL_GetError();
        return false;
    }
    // Without a window system SDL falls back to a driver that shows nothing: no display, unless
    // the user asked for that driver by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!std::getenv("SDL_VIDEODRIVER") && driver &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        Error = std::string("no window system, SDL found only its ") + driver + " driver";
        SDL_Quit();
        return false;
    }
    Window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                              SDL_WINDOW_RESIZABLE);
    if (!Window) {
        Error = SDL_GetError();
        SDL_Quit();
        return false;
    }
    Renderer = SDL_CreateRenderer(Window, -1, SDL_RENDERER_ACCELERATED);
    if (!Renderer) Renderer = SDL_CreateRenderer(Window, -1, SDL_RENDERER_SOFTWARE);
    if (!Renderer) {
        Error = SDL_GetError();
        return false;
    }
    SDL_RenderSetLogicalSize(Renderer, 640, 480);  // 4:3, letterboxed in any window shape
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    Texture = SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 320, kScanLines);
    Pixels.assign(320 * kScanLines, 0xFF000000u);
    Present(Pixels.data());
    // No sound device: the show plays silent, paced by the wall clock.
    if (withAudio && !Sound.Open()) SoundError = Sound.Error.empty() ? "no sound device" : Sound.Error;
    return true;
}

void LiveBackend::Present(const uint32_t* argb) {
    SDL_UpdateTexture(Texture, nullptr, argb, 320 * sizeof(uint32_t));
    SDL_RenderClear(Renderer);
    SDL_RenderCopy(Renderer, Texture, nullptr, nullptr);
    SDL_RenderPresent(Renderer);
    ++FramesPresented;
}

void LiveBackend::ToggleFullscreen() {
    Fullscreen = !Fullscreen;
    SDL_SetWindowFullscreen(Window, Fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void LiveBackend::PollEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) QuitRequested = true;
        if (e.type == SDL_KEYDOWN) {
            SDL_Keycode k = e.key.keysym.sym;
            if (k == SDLK_ESCAPE) QuitRequested = true;
            if (k == SDLK_F11 || (k == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT))) ToggleFullscreen();
        }
    }
}

void LiveBackend::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) {
    Sound.OnAudio(stereo, frames, rateNum, rateDen, end);
}

void LiveBackend::OnFrame(const pc::Frame& frame) {
    const double frameSeconds = double(frame.Time) / double(pc::kNanosPerSecond);
    PollEvents();
    if (Sound.IsOpen() && Sound.QueuedFrames() > 0) {
        // The machine runs ahead of what is heard by the sound queue's length; frames wait in a
        // queue of their own until their moment is heard, so picture and sound stay together.
        Waiting.push_back({frameSeconds, std::vector<uint32_t>(320 * kScanLines)});
        RenderScanLines(frame, Waiting.back().Pixels.data());
        for (;;) {
            double heard = Sound.HeardSeconds();
            const std::vector<uint32_t>* latest = nullptr;
            while (!Waiting.empty() && Waiting.front().Seconds <= heard) {
                Spare = std::move(Waiting.front().Pixels);
                Waiting.pop_front();
                latest = &Spare;
            }
            if (latest) Present(latest->data());
            if (Sound.QueuedSeconds() < kAudioLeadSeconds || QuitRequested) break;
            SDL_Delay(1);
            PollEvents();
        }
        return;
    }
    RenderScanLines(frame, Pixels.data());
    if (!StartedWall) {
        StartedWall = true;
        WallStartTicks = SDL_GetTicks64() - uint64_t(frameSeconds * 1000);
    }
    for (;;) {
        double wall = double(SDL_GetTicks64() - WallStartTicks) / 1000.0;
        if (wall >= frameSeconds || QuitRequested) break;
        SDL_Delay(uint32_t(std::clamp((frameSeconds - wall) * 1000.0, 1.0, 20.0)));
        PollEvents();
    }
    Present(Pixels.data());
}

}  // namespace host
