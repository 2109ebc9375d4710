// Writes S3M modules from a song described in code: the 96-byte header, the order list, the
// paragraph pointers, the sample headers, the packed patterns and the unsigned 8-bit sample
// data, each block starting on a 16-byte paragraph as the format's pointers require.
// Every field the loaders read can be set, and a few can be forced to values no tracker would
// write (pattern data, length words, sample lengths), so that tests can build broken files too.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modwriter {

// One cell as the file stores it.
struct S3mCell {
    uint8_t Note = 0xFF;     // FFh none, FEh note cut, else octave x 16 + semitone
    uint8_t Instrument = 0;  // 1-based, 0 none
    uint8_t Volume = 0xFF;   // 0..64, FFh none
    uint8_t Command = 0;     // 1 = A .. 26 = Z, 0 none
    uint8_t Info = 0;
};

constexpr uint8_t S3mCommand(char letter) { return uint8_t(letter - 'A' + 1); }

struct S3mPattern {
    std::array<std::array<S3mCell, 32>, 64> Rows{};  // [row][file channel]
    // Bytes written as the packed data in place of Rows (for broken or odd patterns).
    std::optional<std::vector<uint8_t>> Packed;
    // The 16-bit length word; by default the packed size plus the word itself, as trackers write.
    std::optional<uint16_t> LengthWord;
};

struct S3mSample {
    uint8_t Type = 1;  // 1 sampled, 0 empty slot, 2.. AdLib
    std::string Name;  // 28 characters at most
    std::string FileName;
    std::vector<uint8_t> Data;  // unsigned 8-bit
    uint32_t LoopStart = 0;
    uint32_t LoopEnd = 0;
    uint8_t Volume = 64;
    uint8_t Flags = 0;  // bit 0 loop
    uint32_t C4Rate = 8363;
    std::optional<uint32_t> LengthField;  // the length written, when it must differ from Data
};

struct S3mSong {
    std::string Title;           // 28 characters at most
    std::vector<uint8_t> Orders; // as they stand, markers (FEh) and end marks (FFh) included
    std::vector<S3mSample> Samples;
    std::vector<S3mPattern> Patterns;
    uint8_t GlobalVolume = 64;
    uint8_t InitialSpeed = 6;
    uint8_t InitialTempo = 125;
    uint8_t MasterVolume = 0xB0;  // bit 7 stereo
    uint16_t Flags = 0;           // bit 4 Amiga limits, bit 6 fast volume slides
    uint16_t TrackerVersion = 0x1320;
    std::array<uint8_t, 32> ChannelSettings = DefaultChannels();
    bool WriteDefaultPans = false;  // writes DefaultPans and FCh at 35h
    std::array<uint8_t, 32> DefaultPans{};

    // Four channels left, right, left, right (settings 0, 8, 1, 9); the rest unused.
    static std::array<uint8_t, 32> DefaultChannels() {
        std::array<uint8_t, 32> s{};
        s.fill(0xFF);
        s[0] = 0;
        s[1] = 8;
        s[2] = 1;
        s[3] = 9;
        return s;
    }
};

// The packed form of a pattern's 64 rows (without the length word).
std::vector<uint8_t> PackS3mPattern(const S3mPattern& pattern);
std::vector<uint8_t> WriteS3m(const S3mSong& song);

// Where the writer put things, for tests that patch a file.
struct S3mLayout {
    std::vector<uint32_t> SampleHeaderAt;
    std::vector<uint32_t> SampleDataAt;
    std::vector<uint32_t> PatternAt;  // the length word
};
std::vector<uint8_t> WriteS3m(const S3mSong& song, S3mLayout& layout);

}  // namespace modwriter
