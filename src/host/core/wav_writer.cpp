#include "host/core/wav_writer.h"

#include <unistd.h>

#include "host/core/resampler.h"

namespace host {

std::array<uint8_t, 44> WavHeader(uint32_t rateHz, uint16_t channels, uint64_t dataBytes) {
    std::array<uint8_t, 44> h = {};
    size_t at = 0;
    auto text = [&](const char* four) {
        for (int i = 0; i < 4; ++i) h[at++] = uint8_t(four[i]);
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at++] = uint8_t(v >> (8 * i));
    };
    auto u16 = [&](uint16_t v) {
        h[at++] = uint8_t(v);
        h[at++] = uint8_t(v >> 8);
    };
    const bool known = dataBytes <= 0xFFFFFFFFull - 36;
    text("RIFF");
    u32(known ? uint32_t(36 + dataBytes) : 0xFFFFFFFFu);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(channels);
    u32(rateHz);
    u32(rateHz * channels * 2);
    u16(uint16_t(channels * 2));
    u16(16);
    text("data");
    u32(known ? uint32_t(dataBytes) : 0xFFFFFFFFu);
    return h;
}

WavWriter::WavWriter(const std::string& path, uint32_t rateHz, uint16_t channels, PcmForm form)
    : Channels(channels == 1 ? 1 : 2), Form(form), RateHz(rateHz), Converter(std::make_unique<Resampler>(rateHz)) {
    if (!Out.Open(path)) return;
    // A pipe cannot take the lengths at the end: its header says "as long as there is".
    Seekable = lseek(fileno(Out.File()), 0, SEEK_CUR) >= 0;
    PutHeader(Seekable ? 0 : kUnknownLength);
}

void WavWriter::PutHeader(uint64_t dataBytes) {
    if (Form != PcmForm::Wav) return;
    const auto header = WavHeader(RateHz, Channels, dataBytes);
    Out.Write(header.data(), header.size());
}

WavWriter::~WavWriter() {
    if (!Finished) Discard();
}

void WavWriter::Put(const int16_t* stereo, size_t frames) {
    if (!Out.IsOpen() || frames == 0) return;
    const int16_t* data = stereo;
    if (Channels == 1) {
        Mono.resize(frames);
        for (size_t i = 0; i < frames; ++i) Mono[i] = stereo[2 * i];
        data = Mono.data();
    }
    // WAV data is little-endian; this host is too.
    if (Out.Write(data, frames * 2 * Channels)) Written += frames;
}

void WavWriter::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime) {
    Block.clear();  // keeps its room from one block to the next
    Converter->Put(stereo, frames, rateNum, rateDen, Block);
    Put(Block.data(), Block.size() / 2);
}

bool WavWriter::Finish() {
    if (Finished) return Ok();
    Finished = true;
    if (!Out.IsOpen()) return false;
    Block.clear();
    Converter->Flush(Block);
    Put(Block.data(), Block.size() / 2);
    if (Form == PcmForm::Wav && Seekable && !Out.Failed() && std::fseek(Out.File(), 0, SEEK_SET) == 0)
        PutHeader(Written * 2 * Channels);
    return Out.Commit();
}

void WavWriter::Discard() {
    Finished = true;
    Out.Discard();
}

}  // namespace host
