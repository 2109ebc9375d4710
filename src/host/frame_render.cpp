/*
 * Expands a frame to 32-bit scan lines through a 256-entry colour table, then samples those lines
 * to the RGB size the caller wants.
 */
#include "host/frame_render.h"

#include <cstring>

namespace host {

void RenderScanLines(const pc::Frame& frame, uint32_t* argb) {
    if (!frame.Graphics) {
        std::fill(argb, argb + 320 * kScanLines, 0xFF000000u);
        return;
    }
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i) {
        // Masking the index first means that under mask 0Fh, pixel 12h shows DAC entry 2.
        const uint8_t* c = frame.Dac + 3 * (i & frame.PelMask);
        colours[i] = 0xFF000000u | (uint32_t(DacTo8Bit(c[0])) << 16) | (uint32_t(DacTo8Bit(c[1])) << 8) |
                     DacTo8Bit(c[2]);
    }
    const int linesPerRow = (frame.MaxScanLine & 0x1F) + 1;
    for (int line = 0; line < kScanLines; ++line) {
        const uint32_t offset = uint32_t(line / linesPerRow) * 320;
        uint32_t* out = argb + line * 320;
        for (int x = 0; x < 320; ++x) out[x] = colours[frame.Window[(offset + x) & 0xFFFF]];
    }
}

void RenderRgb(const pc::Frame& frame, int width, int height, std::vector<uint8_t>& rgb) {
    static thread_local std::vector<uint32_t> lines(320 * kScanLines);
    RenderScanLines(frame, lines.data());
    rgb.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const uint32_t* src = lines.data() + (y * kScanLines / height) * 320;
        uint8_t* dst = rgb.data() + size_t(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            uint32_t p = src[x * 320 / width];
            dst[x * 3 + 0] = uint8_t(p >> 16);
            dst[x * 3 + 1] = uint8_t(p >> 8);
            dst[x * 3 + 2] = uint8_t(p);
        }
    }
}

}  // namespace host
