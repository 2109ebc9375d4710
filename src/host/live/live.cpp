#include "host/live/live.h"

#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/core/frame_render.h"
#include "host/live/sdl_library.h"

namespace host {

namespace {
constexpr double kAudioLeadSeconds = 0.08;  // sound queued ahead of what is heard
constexpr unsigned kGlRenderer = 0x1F01;    // glGetString's GL_RENDERER
constexpr int kProbeTimeoutMs = 5000;
constexpr int kDisplayAttempts = 6;       // a refused display is asked again after 0.1, 0.2, ... 1.6 s
constexpr uint32_t kFirstRetryMs = 100;

// Starts SDL's video on the first of `systems` that takes it, asking each again while they
// refuse; false with the reasons when none did.
bool StartVideo(const std::vector<std::string>& systems, std::string& error) {
    uint32_t waitMs = kFirstRetryMs;
    for (int attempt = 0; attempt < kDisplayAttempts; ++attempt) {
        error.clear();
        for (const std::string& system : systems) {
            SDL_SetHint(SDL_HINT_VIDEODRIVER, system.c_str());
            if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
            error += (error.empty() ? "" : "; ") + system + ": " + SDL_GetError();
        }
        if (attempt + 1 < kDisplayAttempts) SDL_Delay(waitMs);
        waitMs *= 2;
    }
    return false;
}

// The renderer name of the OpenGL a window would get, asked by a child process: a GL driver, once
// loaded, leaves tens of megabytes of its code resident in the process that loaded it, which the
// show should not carry when it then draws without GL. Empty when there is no answer. Only
// before SDL's video runs here: the child must not share this process's display connection.
std::string OpenGlRendererOfAChild() {
    int fds[2];
    if (pipe(fds) != 0) return "";
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return "";
    }
    if (child == 0) {
        close(fds[0]);
        std::string name;
        const char* driver = SDL_Init(SDL_INIT_VIDEO) == 0 ? SDL_GetCurrentVideoDriver() : nullptr;
        if (driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) {
            SDL_Window* window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
            using GetString = const unsigned char* (*)(unsigned);
            auto getString = gl ? reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString")) : nullptr;
            const unsigned char* text = getString ? getString(kGlRenderer) : nullptr;
            if (text) name = reinterpret_cast<const char*>(text);
        }
        if (!name.empty() && write(fds[1], name.data(), name.size()) < 0) name.clear();
        _exit(0);  // nothing of the parent's to flush or tear down
    }
    close(fds[1]);
    std::string name;
    char buffer[256];
    pollfd ready{fds[0], POLLIN, 0};
    while (poll(&ready, 1, kProbeTimeoutMs) > 0) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        name.append(buffer, size_t(n));
    }
    close(fds[0]);
    kill(child, SIGKILL);  // gone already unless it hung
    waitpid(child, nullptr, 0);
    return name;
}
}  // namespace

std::vector<std::string> WindowSystems(const char* waylandDisplay, const char* display) {
    std::vector<std::string> systems;
    if (waylandDisplay && *waylandDisplay) systems.push_back("wayland");
    if (display && *display) systems.push_back("x11");
    return systems;
}

bool IsSoftwareOpenGl(std::string_view glRenderer) {
    for (std::string_view software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
        if (glRenderer.find(software) != std::string_view::npos) return true;
    }
    return false;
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
    // SDL_RENDER_DRIVER in the environment chooses for itself.
    if (!std::getenv("SDL_RENDER_DRIVER") && SDL_WasInit(SDL_INIT_VIDEO) == 0 &&
        IsSoftwareOpenGl(OpenGlRendererOfAChild())) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        // else SDL tests GL itself to choose how the window surface reaches the screen
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    // SDL_VIDEODRIVER in the environment chooses for itself; so does SDL where no window system
    // is named (a console's KMS, or nothing at all).
    const std::vector<std::string> systems =
        std::getenv("SDL_VIDEODRIVER") ? std::vector<std::string>{}
                                       : WindowSystems(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"));
    if (!systems.empty()) {
        if (!StartVideo(systems, Error)) return false;
    } else if (SDL_Init(SDL_INIT_VIDEO) != 0) {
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
    Pixels.assign(kGraphicsWidth * kScanLines, 0xFF000000u);
    Present(Pixels, kGraphicsWidth);
    SDL_StartTextInput();
    // No sound device: the show plays silent, paced by the wall clock.
    if (withAudio && !Sound.Open()) SoundError = Sound.Error.empty() ? "no sound device" : Sound.Error;
    return true;
}

void LiveBackend::Present(const std::vector<uint32_t>& argb, int width) {
    if (width != TextureWidth) {  // 320 x 400 scan lines in mode 13h, 720 x 400 in text mode
        if (Texture) SDL_DestroyTexture(Texture);
        Texture = SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, kScanLines);
        TextureWidth = width;
    }
    SDL_UpdateTexture(Texture, nullptr, argb.data(), int(width * sizeof(uint32_t)));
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
        if (e.type == SDL_QUIT) QuitRequested = WindowClosed = true;
        if (e.type == SDL_KEYDOWN) {
            KeyPressed = true;
            SDL_Keycode k = e.key.keysym.sym;
            const bool alt = e.key.keysym.mod & KMOD_ALT;
            if (k == SDLK_ESCAPE) QuitRequested = true;
            if (k == SDLK_F11 || (k == SDLK_RETURN && alt)) ToggleFullscreen();
            else if (k == SDLK_RETURN || k == SDLK_KP_ENTER) Typed.push_back('\r');
            else if (k == SDLK_BACKSPACE) Typed.push_back('\b');
        }
        if (e.type == SDL_TEXTINPUT) {
            for (const char* c = e.text.text; *c; ++c)
                if (uint8_t(*c) >= 0x20 && uint8_t(*c) < 0x7F) Typed.push_back(*c);  // what code page 437 shares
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
        // A frame's buffer comes back once a newer frame has been presented.
        Waiting.push_back({frameSeconds, 0, {}});
        Pending& pending = Waiting.back();
        if (Unused.empty()) {
            ++BuffersMade;
        } else {
            pending.Pixels = std::move(Unused.back());
            Unused.pop_back();
        }
        pending.Width = Painter.Argb(frame, pending.Pixels);
        for (;;) {
            double heard = Sound.HeardSeconds();
            bool due = false;
            while (!Waiting.empty() && Waiting.front().Seconds <= heard) {
                if (!Latest.Pixels.empty()) Unused.push_back(std::move(Latest.Pixels));
                Latest = std::move(Waiting.front());
                Waiting.pop_front();
                due = true;
            }
            if (due) Present(Latest.Pixels, Latest.Width);
            if (Sound.QueuedSeconds() < kAudioLeadSeconds || QuitRequested) break;
            SDL_Delay(1);
            PollEvents();
        }
        return;
    }
    const int width = Painter.Argb(frame, Pixels);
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
    Present(Pixels, width);
}

}  // namespace host
