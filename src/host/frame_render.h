// Turns a displayed frame into RGB pixels: each of the 400 scan lines shows the frame-buffer row
// that CRT register 09h gives it ((value & 1Fh) + 1 scan lines per row), colours through the DAC
// (six bits scaled to eight) and the PEL mask. Text-mode frames are black.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/outputs.h"

namespace host {

constexpr int kScanLines = 400;

// 320 x 400 pixels, 0xAARRGGBB each.
void RenderScanLines(const pc::Frame& frame, uint32_t* argb);
// width x height RGB bytes, scaled from the 320 x 400 scan lines (nearest neighbour).
void RenderRgb(const pc::Frame& frame, int width, int height, std::vector<uint8_t>& rgb);

inline uint8_t DacTo8Bit(uint8_t v) { return uint8_t((v * 255 + 31) / 63); }

}  // namespace host
