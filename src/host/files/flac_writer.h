// A FLAC file writer for the card's sound: the samples a WavWriter writes (16-bit, stereo or one
// side of a mono mix, resampled to a fixed rate), losslessly compressed, with the song's title as
// the TITLE tag. The file appears under its name only when Finish completes it (see
// OutputFile); standard output and pipes take the stream as it is made, without the length and
// checksum a file gets at the end.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/output_file.h"
#include "host/core/output_writer.h"
#include "pc/outputs.h"

namespace host {

class Resampler;

class FlacWriter : public pc::AudioSink, public OutputWriter {
public:
    // `channels` 1 writes one side of a sound already mixed to mono (as WavWriter does); an
    // empty title writes no TITLE tag.
    FlacWriter(const std::string& path, uint32_t rateHz = 44100, uint16_t channels = 2, const std::string& title = "");
    ~FlacWriter() override;
    FlacWriter(const FlacWriter&) = delete;
    FlacWriter& operator=(const FlacWriter&) = delete;
    bool Ok() const override { return Error().empty() && (Out.IsOpen() || Finished); }
    // "NAME: reason" of the first failure (opening, encoding, writing, closing); empty while all is well.
    const std::string& Error() const override { return Out.Error; }
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override;
    // Flushes the resampler and the encoder and puts the file in place; false on failure.
    bool Finish() override;
    // Drops the file unfinished; the destructor does so when Finish was not called.
    void Discard() override;
    uint64_t FramesWritten() const { return Written; }

    struct Encoder;  // libFLAC's encoder and its callbacks

private:
    void Put(const int16_t* stereo, size_t frames);
    OutputFile Out;
    uint16_t Channels;
    bool Finished = false;
    uint64_t Written = 0;
    std::unique_ptr<Encoder> Codec;
    std::unique_ptr<Resampler> Converter;
    std::vector<int16_t> Block;    // the converter's output for one block
    std::vector<int32_t> Samples;  // what the encoder takes: one int32 per sample
};

}  // namespace host
