// The text mode's character generator: the 256 glyphs of code page 437, 8 x 16 dots, one byte
// per scan line with bit 7 the leftmost dot. Generated at build time from console fonts.
#pragma once
#include <cstdint>

namespace host {

extern const uint8_t kTextFont[256][16];

}  // namespace host
