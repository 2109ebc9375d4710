#include "host/wav_writer.h"

#include <unistd.h>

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
    if (!Out.Open(path)) return;
    // A pipe cannot take the lengths at the end: its header says "as long as there is".
    Seekable = lseek(fileno(Out.File()), 0, SEEK_CUR) >= 0;
    WriteHeader(Out.File(), RateHz, Seekable ? 0 : UINT64_MAX);
}

WavWriter::~WavWriter() {
    if (!Finished) Discard();
}

void WavWriter::Put(const int16_t* stereo, size_t frames) {
    if (!Out.IsOpen() || frames == 0) return;
    // WAV data is little-endian; this host is too.
    if (Out.Write(stereo, frames * 4)) Written += frames;
}

void WavWriter::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime) {
    std::vector<int16_t> out;
    Converter->Put(stereo, frames, rateNum, rateDen, out);
    Put(out.data(), out.size() / 2);
}

bool WavWriter::Finish() {
    if (Finished) return Ok();
    Finished = true;
    if (!Out.IsOpen()) return false;
    std::vector<int16_t> out;
    Converter->Flush(out);
    Put(out.data(), out.size() / 2);
    if (Seekable && !Out.Failed() && std::fseek(Out.File(), 0, SEEK_SET) == 0) WriteHeader(Out.File(), RateHz, Written);
    return Out.Commit();
}

void WavWriter::Discard() {
    Finished = true;
    Out.Discard();
}

}  // namespace host
