// Live sound without a window: the card's frames go through the resampler into SDL's audio
// queue at the device's rate. The queue's length says how far the machine runs ahead of what is
// heard, so an owner that keeps the queue at a small lead lets the virtual clock follow the wall
// clock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/resampler.h"
#include "pc/outputs.h"

namespace host {

class LiveAudio : public pc::AudioSink {
public:
    LiveAudio() = default;
    ~LiveAudio() override;
    LiveAudio(const LiveAudio&) = delete;
    LiveAudio& operator=(const LiveAudio&) = delete;

    // Opens the default output device at about `rateHz` (the device may choose another), playing;
    // false with `Error` set when there is none.
    bool Open(uint32_t rateHz = 44100);
    // Closes the device (before SDL itself is shut down by an owner that started it).
    void Close();
    std::string Error;
    bool IsOpen() const { return Device != 0; }
    // The device went away while open (unplugged, the sound server ended): it takes nothing more.
    bool Lost() const;
    uint32_t DeviceRate() const { return Rate; }
    // The device's own buffer: what it still plays after the queue has run dry.
    double DeviceBufferSeconds() const { return Rate ? double(BufferFrames) / double(Rate) : 0; }

    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override;
    // Hands on what the resampler still holds (end of the song).
    void Flush();
    // Drops what is queued and not yet heard, for another song on a clock of its own: what is
    // heard then starts again from 0.
    void Clear();

    // Seconds of sound queued and not yet taken by the device.
    double QueuedSeconds() const;
    // The virtual time being heard now: the end of what was handed over, less what waits.
    double HeardSeconds() const;
    // A paused device keeps its queue and takes nothing from it.
    void SetPaused(bool paused);
    bool Paused() const { return IsPaused; }
    // Device-rate frames queued since the start.
    uint64_t QueuedFrames() const { return Queued; }

private:
    uint32_t Device = 0;
    uint32_t Rate = 0;
    uint32_t BufferFrames = 0;
    bool IsPaused = false;
    std::unique_ptr<Resampler> Converter;
    std::vector<int16_t> Out;
    uint64_t Queued = 0;
    double EndSeconds = 0;
};

}  // namespace host
