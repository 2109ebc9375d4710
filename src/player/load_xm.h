// XM loading steps that are worth reaching on their own: the decoding of one pattern cell, the
// relative-note form, and the delta decoding of sample data piece by piece.
#pragma once
#include <cstdint>

#include "player/song.h"

namespace player {

// Decodes the cell at data[pos] (a packing byte and the fields it names, or a full five-byte
// cell) into `cell` and returns the position after it. A cell cut off by the end of the data
// leaves `cell` empty and returns `size`.
uint32_t DecodeXmCell(const uint8_t* data, uint32_t size, uint32_t pos, RowCell& cell, uint8_t speedOnly);

// The signed relative note in semitones as octave x 16 + semitone (signed octave, semitone 0..11).
uint8_t XmRelativeNote(int8_t semitones);

// Delta decoding of one piece in place; `running` carries the last value into the next piece.
void XmDeltaDecode8(uint8_t* data, uint32_t count, uint8_t& running);
void XmDeltaDecode16(uint8_t* data, uint32_t count, uint16_t& running);

}  // namespace player
