#include "host/wav_writer.h"

#include "host/resampler.h"

namespace host {

namespace {
void PutU32(std::FILE* f, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
void PutU16(std::FILE* f, uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}
void WriteHeader(std::FILE* f, uint32_t rate, uint64_t frames) {
    uint64_t dataBytes = frames * 4;
    if (dataBytes > 0xFFFFFFFFull - 36) dataBytes = 0xFFFFFFFFull - 36;
    std::fwrite("RIFF", 1, 4, f);
    PutU32(f, uint32_t(36 + dataBytes));
    std::fwrite("WAVEfmt ", 1, 8, f);
    PutU32(f, 16);
    PutU16(f, 1);  // PCM
    PutU16(f, 2);
    PutU32(f, rate);
    PutU32(f, rate * 4);
    PutU16(f, 4);
    PutU16(f, 16);
    std::fwrite("data", 1, 4, f);
    PutU32(f, uint32_t(dataBytes));
}
}  // namespace

WavWriter::WavWriter(const std::string& path, uint32_t rateHz)
    : RateHz(rateHz), Converter(std::make_unique<Resampler>(rateHz)) {
    File = std::fopen(path.c_str(), "wb");
    Opened = File != nullptr;
    if (File) WriteHeader(File, RateHz, 0);
}

WavWriter::~WavWriter() { Finish(); }

void WavWriter::Put(const int16_t* stereo, size_t frames) {
    if (!File || frames == 0) return;
    // WAV data is little-endian; this host is too.
    if (std::fwrite(stereo, 4, frames, File) != frames) Failed = true;
    Written += frames;
}

void WavWriter::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime) {
    Out.clear();  // keeps its room from one block to the next
    Converter->Put(stereo, frames, rateNum, rateDen, Out);
    Put(Out.data(), Out.size() / 2);
}

void WavWriter::Finish() {
    if (!File) return;
    Out.clear();
    Converter->Flush(Out);
    Put(Out.data(), Out.size() / 2);
    std::fseek(File, 0, SEEK_SET);
    WriteHeader(File, RateHz, Written);
    if (std::fclose(File) != 0) Failed = true;
    File = nullptr;
}

}  // namespace host
