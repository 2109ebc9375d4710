// IT loading steps that are worth reaching on their own: the decompression of one block of
// compressed sample data, the conversion of one cell's command and volume column into the
// player's numbering, and the note numbering.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "player/song.h"

namespace player {

// Decompresses one block of the 2.14 form (or, with `doubleDelta`, the 2.15 form) into `out`
// (up to `count` values, -128..127 or -32768..32767): a bit stream of deltas whose width
// changes by escape codes. Bits the block lacks read as 0; a width the form does not know ends
// the block. Returns the number of values decoded.
uint32_t DecompressItBlock(const uint8_t* data, uint32_t size, bool is16Bit, bool doubleDelta, uint32_t count,
                           int16_t* out);

// A note of the file (0..119, C-0 = 0, C-5 plays a sample at its C5 rate) in the song's
// numbering, where octave 4 C plays at the sample's rate; notes below C-1 play in octave 0.
uint8_t ItNoteByte(uint8_t note);

// The memory IT keeps per channel: the last nonzero parameter of each command letter (A = 0)
// that recalls one, and the volume column's.
struct ItCommandMemory {
    std::array<uint8_t, 26> Param = {};
};

// Fills `cell`'s command from the file's command (1 = A .. 26 = Z) and parameter, and its
// volume column (or, where the column's command has no place there, its command when that is
// free) from the volume byte (kItNoVolume for none). `linkedPortamento`: the file's flag that
// G shares its memory with E and F; `oldEffects`: the file's flag for the older vibrato depth.
constexpr uint16_t kItNoVolume = 0x100;
void ConvertItCell(RowCell& cell, uint8_t command, uint8_t param, uint16_t volume, ItCommandMemory& memory,
                   bool linkedPortamento, bool oldEffects);

}  // namespace player
