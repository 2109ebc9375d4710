// The screen layer: mode switch, frame-buffer fill and pixel, DAC entries, the retrace wait, the
// saved palette and the three 64-step fades. Every part of the show draws through these.
#pragma once
#include <array>
#include <cstdint>

#include "pc/pc.h"

namespace screen {

using Palette = std::array<uint8_t, 768>;  // 256 x red, green, blue, six bits each

constexpr uint16_t kVgaSegment = 0xA000;

struct Screen {
    Palette SavedPalette = {};
};

void SetVideoMode(pc::Pc& pc, uint8_t mode);
void FillScreen(pc::Pc& pc, uint8_t colour, uint16_t segment);
void PutPixel(pc::Pc& pc, uint16_t x, uint16_t y, uint8_t colour, uint16_t segment);
void SetDacEntry(pc::Pc& pc, uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void GetDacEntry(pc::Pc& pc, uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue);
void WaitRetrace(pc::Pc& pc);
void SetPalette(pc::Pc& pc, const Palette& palette);
void SavePalette(Screen& screen, pc::Pc& pc);
void FadeOut(pc::Pc& pc);
void FadeUp(pc::Pc& pc);
void FadeInToSaved(Screen& screen, pc::Pc& pc);

}  // namespace screen
