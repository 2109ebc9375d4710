// A WAV file writer for the card's sound: 16-bit stereo at a fixed rate, resampled from the
// card's own rate (which changes with its active-voice count). The file appears under its name
// only when Finish completes it; one that fails, or is dropped unfinished, leaves the name as it
// was (see OutputFile).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "pc/outputs.h"

namespace host {

class Resampler;

class WavWriter : public pc::AudioSink {
public:
    WavWriter(const std::string& path, uint32_t rateHz = 44100);
    ~WavWriter() override;
    bool Ok() const { return !Out.Failed() && (Out.IsOpen() || Finished); }
    // "NAME: reason" of the first failure (opening, writing, closing); empty while all is well.
    const std::string& Error() const { return Out.Error; }
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override;
    // Flushes the resampler, completes the header and puts the file in place; false on failure.
    bool Finish();
    // Drops the file unfinished; the destructor does so when Finish was not called.
    void Discard();
    uint64_t FramesWritten() const { return Written; }

private:
    void Put(const int16_t* stereo, size_t frames);
    OutputFile Out;
    bool Finished = false;
    bool Seekable = true;
    uint32_t RateHz;
    uint64_t Written = 0;
    std::unique_ptr<Resampler> Converter;
};

}  // namespace host
