// The live back-end: an SDL window showing the 400 scan lines at 4:3 and the card's sound through
// SDL's audio queue. The virtual clock follows the wall clock: each retrace start waits until the
// sound queued so far is about to be heard, so picture and sound stay within a frame of each
// other. Esc or closing the window asks the machine to end the show; F11 or Alt+Enter toggles
// full screen. Where OpenGL is drawn in software (llvmpipe, as under Xvfb) the window uses SDL's
// software renderer: scaling one small picture costs less than a software GL pipeline.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/frame_render.h"
#include "host/live/live_audio.h"
#include "pc/outputs.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace host {

// True for the renderer names of OpenGL drivers that draw on the CPU.
// The window systems the environment names, in the order a window is asked of them: Wayland
// where WAYLAND_DISPLAY is set, then X11 where DISPLAY is. Asked by name, a display that refuses
// a connection for a moment (a busy server, its client limit) is asked again; SDL's own search
// would fall through to its offscreen driver and show nothing.
std::vector<std::string> WindowSystems(const char* waylandDisplay, const char* display);

bool IsSoftwareOpenGl(std::string_view glRenderer);

class LiveBackend : public pc::FrameSink, public pc::AudioSink {
public:
    LiveBackend() = default;
    ~LiveBackend() override;
    // Opens the window (and the audio device when `withAudio`); false with `Error` set when no
    // display can be opened.
    bool Open(const std::string& title, bool withAudio);
    std::string Error;
    // Why the sound device did not open (the show then plays silent); empty when it did.
    std::string SoundError;

    void OnFrame(const pc::Frame& frame) override;
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override;

    // Set when the viewer asked to end; the owner hands it on to the machine.
    bool QuitRequested = false;
    // Characters typed in the window (Enter as 0Dh, Backspace as 08h), oldest first; the owner
    // takes them for the machine's keyboard.
    std::string Typed;
    // Set at every key pressed in the window, and when the window is closed.
    bool KeyPressed = false;
    bool WindowClosed = false;
    // Frames presented so far, and picture buffers ever made for the frames waiting to be
    // heard (for tests).
    uint64_t FramesPresented = 0;
    size_t BuffersMade = 0;

private:
    void PollEvents();
    void Present(const std::vector<uint32_t>& argb, int width);
    void ToggleFullscreen();

    SDL_Window* Window = nullptr;
    SDL_Renderer* Renderer = nullptr;
    SDL_Texture* Texture = nullptr;
    int TextureWidth = 0;
    FrameRenderer Painter;
    LiveAudio Sound;
    bool Fullscreen = false;
    bool StartedWall = false;
    uint64_t WallStartTicks = 0;
    std::vector<uint32_t> Pixels;
    struct Pending {
        double Seconds = 0;
        int Width = 0;
        std::vector<uint32_t> Pixels;
    };
    std::deque<Pending> Waiting;
    Pending Latest;                               // the newest frame due, presented next
    std::vector<std::vector<uint32_t>> Unused;    // buffers of frames already presented
};

}  // namespace host
