// The live back-end: an SDL window showing the 400 scan lines at 4:3 and the card's sound through
// SDL's audio queue. The virtual clock follows the wall clock: each retrace start waits until the
// sound queued so far is about to be heard, so picture and sound stay within a frame of each
// other. Esc or closing the window asks the machine to end the show; F11 or Alt+Enter toggles
// full screen.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/live_audio.h"
#include "pc/outputs.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace host {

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
    // Frames presented so far (for tests).
    uint64_t FramesPresented = 0;

private:
    void PollEvents();
    void Present(const uint32_t* argb);
    void ToggleFullscreen();

    SDL_Window* Window = nullptr;
    SDL_Renderer* Renderer = nullptr;
    SDL_Texture* Texture = nullptr;
    LiveAudio Sound;
    bool Fullscreen = false;
    bool StartedWall = false;
    uint64_t WallStartTicks = 0;
    std::vector<uint32_t> Pixels;
    struct Pending {
        double Seconds = 0;
        std::vector<uint32_t> Pixels;
    };
    std::deque<Pending> Waiting;
    std::vector<uint32_t> Spare;
};

}  // namespace host
