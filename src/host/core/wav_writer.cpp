#include "host/core/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

std::array<uint8_t, 80> Rf64Header(uint32_t rateHz, uint16_t channels, uint64_t dataBytes) {
    std::array<uint8_t, 80> h = {};
    size_t at = 0;
    auto text = [&](const char* four) {
        for (int i = 0; i < 4; ++i) h[at++] = uint8_t(four[i]);
    };
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h[at++] = uint8_t(v >> (8 * i));
    };
    text("RF64");
    put(0xFFFFFFFFu, 4);
    text("WAVE");
    text("ds64");
    put(28, 4);
    put(72 + dataBytes, 8);             // the RIFF size: all after its own 8 bytes
    put(dataBytes, 8);                  // the data chunk's
    put(dataBytes / (2 * channels), 8);  // sample frames
    put(0, 4);                          // no table of other chunks' sizes
    const std::array<uint8_t, 44> wav = WavHeader(rateHz, channels, 0);
    std::copy(wav.begin() + 12, wav.begin() + 36, h.begin() + at);  // the fmt chunk as a WAV has it
    at += 24;
    text("data");
    put(0xFFFFFFFFu, 4);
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
    if (frames > 0 && rateNum == PassingNum && rateDen == PassingDen) {  // as the block before
        Put(stereo, frames);
        return;
    }
    PassingNum = PassingDen = 0;
    Block.clear();  // keeps its room from one block to the next
    if (frames > 0 && Converter->PassesThrough(rateNum, rateDen, Block)) {
        Put(Block.data(), Block.size() / 2);  // what a converter of the rate before held
        Put(stereo, frames);
        PassingNum = rateNum;
        PassingDen = rateDen;
        return;
    }
    Converter->Put(stereo, frames, rateNum, rateDen, Block);
    Put(Block.data(), Block.size() / 2);
}

bool WavWriter::Finish() {
    if (Finished) return Ok();
    Finished = true;
    PassingNum = PassingDen = 0;
    if (!Out.IsOpen()) return false;
    Block.clear();
    Converter->Flush(Block);
    Put(Block.data(), Block.size() / 2);
    const uint64_t dataBytes = Written * 2 * Channels;
    if (Form == PcmForm::Wav && Seekable && !Out.Failed()) {
        if (dataBytes > MostPlainBytes) MakeRf64(dataBytes);
        else if (std::fseek(Out.File(), 0, SEEK_SET) == 0) PutHeader(dataBytes);
    }
    return Out.Commit();
}

// The sound moves 36 bytes on, from the end back, to make room for the larger header.
bool WavWriter::MakeRf64(uint64_t dataBytes) {
    constexpr uint64_t kPlainHeader = 44, kRf64Header = 80;
    if (!Out.Flush()) return false;
    const int fd = fileno(Out.File());
    auto fail = [&] {
        if (Out.Error.empty())
            Out.Error = FileError(Out.Path() == "-" ? "standard output" : Out.Path(), errno ? errno : EIO);
        return false;
    };
    // The stream may be open for writing only (standard output is): the bytes are read back
    // through a descriptor of their own.
    errno = 0;
    const int in = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail();
    std::vector<uint8_t> block(1 << 20);
    bool moved = true;
    for (uint64_t left = dataBytes; left > 0 && moved;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        left -= n;
        errno = 0;
        moved = pread(in, block.data(), n, off_t(kPlainHeader + left)) == ssize_t(n) &&
                pwrite(fd, block.data(), n, off_t(kRf64Header + left)) == ssize_t(n);
    }
    const int lost = errno;
    close(in);
    errno = lost;
    if (!moved) return fail();
    const std::array<uint8_t, 80> header = Rf64Header(RateHz, Channels, dataBytes);
    if (pwrite(fd, header.data(), header.size(), 0) != ssize_t(header.size())) return fail();
    return std::fseek(Out.File(), 0, SEEK_END) == 0 || fail();
}

void WavWriter::Discard() {
    Finished = true;
    Out.Discard();
}

}  // namespace host
