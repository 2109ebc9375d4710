// Field access for the loaders: a block read from the file into the LoadBuffer and
// its little-endian fields by offset. Bytes the file did not deliver, and offsets beyond the
// block, read as 0, so a short or broken file leaves defined values.
#pragma once
#include <array>
#include <cstdint>

#include "pc/little_endian.h"
#include "pc/pc.h"

namespace player {

struct Player;

struct Fields : pc::LittleEndianFields<Fields> {
    Fields(const uint8_t* data, uint32_t size) : Data(data), Size(size) {}
    const uint8_t* Data = nullptr;
    uint32_t Size = 0;
    bool Complete = true;  // false when the file ended (or failed) before `Size` bytes
    uint8_t U8(uint32_t at) const { return at < Size ? Data[at] : 0; }
    // A 16-bit field stored high byte first (MOD).
    uint16_t U16be(uint32_t at) const { return uint16_t((U8(at) << 8) | U8(at + 1)); }
    // `count` characters at `at` into a zero-padded name.
    template <size_t N>
    void Text(uint32_t at, uint32_t count, std::array<char, N>& out) const {
        out.fill(0);
        for (uint32_t i = 0; i < count && i + 1 < N; ++i) out[i] = char(U8(at + i));
    }
};

// Reads `count` bytes (at most the LoadBuffer's 64 KB) from the current file position into the
// LoadBuffer, after clearing that part of it.
Fields ReadFields(Player& p, pc::Pc& pc, uint32_t count);
// The same from module position `at`.
Fields ReadFieldsAt(Player& p, pc::Pc& pc, uint32_t at, uint32_t count);

}  // namespace player
