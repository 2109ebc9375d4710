// The four built-in glyph sets, generated at build time from the font source and the title
// scenes. Each array holds the set (header and glyph records) followed by its 768-byte palette.
#pragma once
#include <cstdint>

namespace titles {

constexpr uint32_t kTitleOneSetSize = 34715;    // "1": 196 x 177
constexpr uint32_t kTitleTwoSetSize = 47708;    // "1": 255 x 187
constexpr uint32_t kTitleThreeSetSize = 28101;  // "1": 202 x 139
constexpr uint32_t kFontSetSize = 10955;        // 45 glyphs of 15 x 16
constexpr uint32_t kSetPaletteBytes = 768;

extern const uint8_t kTitleOneSetBytes[kTitleOneSetSize + kSetPaletteBytes];
extern const uint8_t kTitleTwoSetBytes[kTitleTwoSetSize + kSetPaletteBytes];
extern const uint8_t kTitleThreeSetBytes[kTitleThreeSetSize + kSetPaletteBytes];
extern const uint8_t kFontSetBytes[kFontSetSize + kSetPaletteBytes];

}  // namespace titles
