/*
 * Resamples the card's frames to the device's rate and queues them in SDL, then works out from the
 * queue's length which virtual time is being heard. Open must succeed first: until then the calls
 * that feed, flush or clear do nothing. OnAudio and Flush share one scratch buffer and one
 * resampler, which lives until Clear replaces it.
 */
#include "host/live/live_audio.h"

#include <SDL.h>

#include "host/live/sdl_library.h"

namespace host {

LiveAudio::~LiveAudio() { Close(); }

void LiveAudio::Close() {
    if (!Device) return;
    SDL_CloseAudioDevice(Device);
    // Balances the SDL_InitSubSystem in Open; SDL counts these, so video started elsewhere keeps
    // running.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    Device = 0;
}

bool LiveAudio::Open(uint32_t rateHz) {
    if (Device) return true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // stop signals are the owner's
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Error = SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = int(rateHz);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;  // about 23 ms per device buffer, well inside the lead
    // Only the rate may differ from the request, so a frame stays two 16-bit samples, as
    // QueuedSeconds assumes.
    Device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!Device) {
        Error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    Rate = uint32_t(have.freq);
    BufferFrames = have.samples;
    Converter = std::make_unique<Resampler>(Rate);
    // SDL opens a device paused.
    SDL_PauseAudioDevice(Device, 0);
    return true;
}

void LiveAudio::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) {
    if (!Device) return;
    Out.clear();
    Converter->Put(stereo, frames, rateNum, rateDen, Out);
    // Set before the empty check, so the clock advances even when the resampler yields nothing
    // yet.
    EndSeconds = double(end) / double(pc::kNanosPerSecond);
    if (Out.empty()) return;
    SDL_QueueAudio(Device, Out.data(), uint32_t(Out.size() * sizeof(int16_t)));
    Queued += Out.size() / 2;
}

void LiveAudio::Flush() {
    if (!Device) return;
    Out.clear();
    Converter->Flush(Out);
    if (Out.empty()) return;
    SDL_QueueAudio(Device, Out.data(), uint32_t(Out.size() * sizeof(int16_t)));
    Queued += Out.size() / 2;
}

bool LiveAudio::Lost() const { return Device && SDL_GetAudioDeviceStatus(Device) == SDL_AUDIO_STOPPED; }

void LiveAudio::Clear() {
    if (!Device) return;
    SDL_ClearQueuedAudio(Device);
    // What comes next starts a clock of its own; the resampler's tail belonged to what went.
    EndSeconds = 0;
    Converter = std::make_unique<Resampler>(Rate);
}

double LiveAudio::QueuedSeconds() const {
    if (!Device) return 0;
    // Four bytes a stereo frame: 14112 bytes at 44100 Hz are 3528 frames, or 0.08 s.
    return double(SDL_GetQueuedAudioSize(Device) / 4) / double(Rate);
}

double LiveAudio::HeardSeconds() const { return EndSeconds - QueuedSeconds(); }

void LiveAudio::SetPaused(bool paused) {
    IsPaused = paused;
    if (Device) SDL_PauseAudioDevice(Device, paused ? 1 : 0);
}

}  // namespace host
