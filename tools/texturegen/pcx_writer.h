// Writes 256-colour PCX pictures: version 5, one plane of 8 bits, run-length encoded line by line,
// and the 768-byte palette after the 0Ch marker at the end of the file.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pcx {

struct Picture {
    uint16_t Width = 0;
    uint16_t Height = 0;
    std::vector<uint8_t> Pixels;       // Width x Height, row after row
    std::array<uint8_t, 768> Palette = {};  // red, green, blue, 8-bit levels
};

// Header offsets a test may want to change in an encoded file.
constexpr size_t kHeaderBytes = 128;
constexpr size_t kVersionAt = 1;
constexpr size_t kBitsPerPixelAt = 3;
constexpr size_t kXmaxAt = 8;
constexpr size_t kYmaxAt = 10;
constexpr size_t kPlanesAt = 65;
constexpr size_t kBytesPerLineAt = 66;
constexpr uint8_t kPaletteMarker = 0x0C;

// Lines are padded to an even byte count, as the format asks.
std::vector<uint8_t> Encode(const Picture& picture);
// Run-length encodes one line: runs of up to 63, and any byte of C0h or more as a run of one.
void EncodeLine(const uint8_t* line, size_t count, std::vector<uint8_t>& out);

// A six-bit DAC level as an 8-bit palette level; shifting it right by 2 gives the level back.
constexpr uint8_t LevelTo8(uint8_t level6) { return uint8_t((level6 * 255 + 31) / 63); }

}  // namespace pcx
