// A WAV file writer for the card's sound: 16-bit stereo at a fixed rate, resampled from the
// card's own rate (which changes with its active-voice count).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pc/outputs.h"

namespace host {

class Resampler;

class WavWriter : public pc::AudioSink {
public:
    WavWriter(const std::string& path, uint32_t rateHz = 44100);
    ~WavWriter() override;
    bool Ok() const { return Opened && !Failed; }
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override;
    // Flushes the resampler and writes the header; called by the destructor if not before.
    void Finish();
    uint64_t FramesWritten() const { return Written; }

private:
    void Put(const int16_t* stereo, size_t frames);
    std::FILE* File = nullptr;
    bool Opened = false;
    bool Failed = false;
    uint32_t RateHz;
    uint64_t Written = 0;
    std::unique_ptr<Resampler> Converter;
    std::vector<int16_t> Out;  // the converter's output for one block
};

}  // namespace host
