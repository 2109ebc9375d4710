// A WAV file writer for the card's sound: 16-bit stereo or mono at a fixed rate, resampled from
// the card's own rate (which changes with its active-voice count); or the same samples raw. The
// file appears under its name only when Finish completes it; one that fails, or is dropped
// unfinished, leaves the name as it was (see OutputFile). A file of more sound than a WAV header
// can hold (4 GB, about 6 h 45 min of 44.1 kHz stereo) becomes RF64 at the end; a stream to a
// pipe keeps its header's "to the end" sizes.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/core/output_file.h"
#include "host/core/output_writer.h"
#include "pc/outputs.h"

namespace host {

class Resampler;

// The 44-byte header of 16-bit PCM. A length past what the header can hold (a stream whose
// end is not known yet: kUnknownLength) is written as FFFFFFFFh, which readers take as "to the
// end of the input".
constexpr uint64_t kUnknownLength = UINT64_MAX;
std::array<uint8_t, 44> WavHeader(uint32_t rateHz, uint16_t channels, uint64_t dataBytes);
// The most sound bytes a plain WAV header can give the length of (its RIFF size is 32 bits).
constexpr uint64_t kMostPlainWavBytes = 0xFFFFFFFFull - 36;
// The 80-byte header of an RF64 file, the WAV for more than that: "RF64" with FFFFFFFFh sizes, a
// ds64 chunk with the exact 64-bit sizes and sample count, then the same fmt and data chunks.
std::array<uint8_t, 80> Rf64Header(uint32_t rateHz, uint16_t channels, uint64_t dataBytes);

// Raw is the same samples with no header: signed 16-bit little-endian, channels interleaved.
enum class PcmForm : uint8_t { Wav, Raw };

class WavWriter : public pc::AudioSink, public OutputWriter {
public:
    // `channels` 1 writes one side of a sound already mixed to mono (both sides alike, as
    // SoundShaper makes them).
    WavWriter(const std::string& path, uint32_t rateHz = 44100, uint16_t channels = 2, PcmForm form = PcmForm::Wav);
    ~WavWriter() override;
    bool Ok() const override { return !Out.Failed() && (Out.IsOpen() || Finished); }
    // "NAME: reason" of the first failure (opening, writing, closing); empty while all is well.
    const std::string& Error() const override { return Out.Error; }
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override;
    // Flushes the resampler, completes the header and puts the file in place; false on failure.
    bool Finish() override;
    // Drops the file unfinished; the destructor does so when Finish was not called.
    void Discard() override;
    uint64_t FramesWritten() const { return Written; }
    // The most sound bytes kept as plain WAV (kMostPlainWavBytes); lower for tests.
    void SetMostPlainBytes(uint64_t bytes) { MostPlainBytes = bytes; }

private:
    void Put(const int16_t* stereo, size_t frames);
    void PutHeader(uint64_t dataBytes);
    bool MakeRf64(uint64_t dataBytes);
    uint64_t MostPlainBytes = kMostPlainWavBytes;
    OutputFile Out;
    uint16_t Channels;
    PcmForm Form;
    std::vector<int16_t> Mono;
    bool Finished = false;
    bool Seekable = true;
    uint32_t RateHz;
    uint64_t Written = 0;
    std::unique_ptr<Resampler> Converter;
    std::vector<int16_t> Block;  // the converter's output for one block
    // The rate (as the card gives it, unreduced) that last passed through untouched: the same
    // again passes with no question to the converter. 0: none.
    uint32_t PassingNum = 0, PassingDen = 0;
};

}  // namespace host
