// The MOD writer: a 31-sample module (1084-byte header, patterns of 64 rows of 4-byte cells,
// signed 8-bit sample data) built from a song described in code. Tests use it for fixture
// modules; the fields that the loaders read are all settable so a fixture can carry distinctive
// or deliberately broken values.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fileout/file_out.h"

namespace modwriter {

struct ModCell {
    uint16_t Period = 0;     // 0 = no note; 12 bits
    uint8_t Instrument = 0;  // 0 = none, 1..31
    uint8_t Effect = 0;      // command 0..F
    uint8_t Param = 0;
    bool operator==(const ModCell&) const = default;
};

struct ModSample {
    std::string Name;
    std::vector<int8_t> Data;  // written as stored; the length word is Data.size() / 2
    // When set, the header's length word is this instead (for files that lie about it).
    int32_t LengthWordsOverride = -1;
    uint8_t Finetune = 0;  // low nibble, signed -8..7
    uint8_t Volume = 64;
    uint16_t LoopStartWords = 0;
    uint16_t LoopLengthWords = 1;  // 1 = no loop, as trackers write it
};

struct ModPattern {
    explicit ModPattern(int channels = 4) : Channels(channels), Cells(size_t(64) * channels) {}
    ModCell& At(int row, int channel) { return Cells[size_t(row) * Channels + channel]; }
    const ModCell& At(int row, int channel) const { return Cells[size_t(row) * Channels + channel]; }
    int Channels;
    std::vector<ModCell> Cells;  // row-major, 64 rows
};

struct ModSong {
    std::string Title;
    std::string Signature = "M.K.";  // 4 characters at offset 1080
    int Channels = 4;                // cells per row in the file
    std::vector<uint8_t> Orders;     // up to 128
    int SongLength = -1;             // -1: Orders.size()
    uint8_t Restart = 127;
    std::vector<ModSample> Samples;  // up to 31
    std::vector<ModPattern> Patterns;
    // Bytes to cut from the end of the file (a truncated module).
    size_t TruncateBy = 0;
};

// The standard period of a note: octave 1..3 in the tracker's numbering (C-1 = 856), or the
// halved/doubled values outside it (octave 0 gives 1712, octave 4 gives 107 and so on).
uint16_t ModPeriod(int octave, int semitone);

std::vector<uint8_t> WriteMod(const ModSong& song);
using fileout::SaveFile;

// A short sample of a square wave, for audible fixtures.
std::vector<int8_t> SquareWaveSample(size_t length, int period, int8_t amplitude);

}  // namespace modwriter
