#include "screen/screen.h"

namespace screen {

namespace {
constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint8_t kRetraceBit = 0x08;
constexpr int kFadeSteps = 64;
}  // namespace

void SetVideoMode(pc::Pc& pc, uint8_t mode) { pc::BiosSetMode(pc, mode); }

void FillScreen(pc::Pc& pc, uint8_t colour, uint16_t segment) {
    pc::Segment s = pc::Seg(pc, segment);
    const uint16_t word = uint16_t(colour | (colour << 8));
    for (uint32_t i = 0; i < 32000; ++i) s.Write16(uint16_t(i * 2), word);
}

void PutPixel(pc::Pc& pc, uint16_t x, uint16_t y, uint8_t colour, uint16_t segment) {
    pc::Seg(pc, segment)[uint16_t(320 * y + x)] = colour;
}

void SetDacEntry(pc::Pc& pc, uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    pc::Out8(pc, kDacWriteIndex, index);
    pc::Out8(pc, kDacData, red);
    pc::Out8(pc, kDacData, green);
    pc::Out8(pc, kDacData, blue);
}

void GetDacEntry(pc::Pc& pc, uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue) {
    pc::Out8(pc, kDacReadIndex, index);
    red = pc::In8(pc, kDacData);
    green = pc::In8(pc, kDacData);
    blue = pc::In8(pc, kDacData);
}

void WaitRetrace(pc::Pc& pc) {
    while (pc::In8(pc, kInputStatus) & kRetraceBit) {
    }
    while (!(pc::In8(pc, kInputStatus) & kRetraceBit)) {
    }
}

void SetPalette(pc::Pc& pc, const Palette& palette) {
    pc::Out8(pc, kDacWriteIndex, 0);
    for (uint8_t b : palette) pc::Out8(pc, kDacData, b);
}

void SavePalette(Screen& screen, pc::Pc& pc) {
    for (int i = 0; i < 256; ++i)
        GetDacEntry(pc, uint8_t(i), screen.SavedPalette[i * 3], screen.SavedPalette[i * 3 + 1],
                    screen.SavedPalette[i * 3 + 2]);
}

void FadeOut(pc::Pc& pc) {
    for (int step = 0; step < kFadeSteps; ++step) {
        WaitRetrace(pc);
        WaitRetrace(pc);
        for (int i = 1; i <= 255; ++i) {
            uint8_t r, g, b;
            GetDacEntry(pc, uint8_t(i), r, g, b);
            if (r > 0) --r;
            if (g > 0) --g;
            if (b > 0) --b;
            SetDacEntry(pc, uint8_t(i), r, g, b);
        }
    }
}

void FadeInToSaved(Screen& screen, pc::Pc& pc) {
    for (int step = 0; step < kFadeSteps; ++step) {
        WaitRetrace(pc);
        for (int i = 0; i <= 255; ++i) {
            uint8_t c[3];
            GetDacEntry(pc, uint8_t(i), c[0], c[1], c[2]);
            for (int k = 0; k < 3; ++k)
                if (c[k] < screen.SavedPalette[i * 3 + k]) ++c[k];
            SetDacEntry(pc, uint8_t(i), c[0], c[1], c[2]);
        }
    }
}

void FadeUp(pc::Pc& pc) {
    for (int step = 0; step < kFadeSteps; ++step) {
        WaitRetrace(pc);
        for (int i = 1; i <= 255; ++i) {
            uint8_t r, g, b;
            GetDacEntry(pc, uint8_t(i), r, g, b);
            // red and blue are tested crosswise; a component reaching 64 wraps to 0 in the DAC
            if (r > 0) ++b;
            if (g > 0) ++g;
            if (b > 0) ++r;
            SetDacEntry(pc, uint8_t(i), r, g, b);
        }
    }
}

}  // namespace screen
