/*
 * Indexed redraws the frame into Picture as palette indices at its own size, by way of
 * DrawGraphics or DrawText. Argb looks those indices up in the palette, while the sized Indexed
 * resamples them into ScaledPicture, from which Rgb makes its bytes. Both pictures are reused, so
 * a call overwrites what an earlier one returned.
 */
#include "host/core/frame_render.h"

#include "host/core/text_font.h"
#include "pc/vga.h"

namespace host {

namespace {

uint32_t DacColour(const uint8_t* dac, int entry) {
    const uint8_t* c = dac + 3 * entry;
    return 0xFF000000u | (uint32_t(DacTo8Bit(c[0])) << 16) | (uint32_t(DacTo8Bit(c[1])) << 8) | DacTo8Bit(c[2]);
}

}  // namespace

void FrameRenderer::DrawGraphics(const pc::Frame& frame) {
    IndexedPicture& p = Picture;
    p.Width = kGraphicsWidth;
    p.Height = kScanLines;
    p.Pixels.resize(size_t(p.Width) * p.Height);
    // The mask acts on the index, not the colour: with PelMask 0Fh, pixel 12h shows DAC entry 2.
    for (int i = 0; i < 256; ++i) p.Palette[i] = DacColour(frame.Dac, i & frame.PelMask);
    const int linesPerRow = (frame.MaxScanLine & 0x1F) + 1;
    for (int line = 0; line < kScanLines; ++line) {
        const uint32_t offset = uint32_t(line / linesPerRow) * kGraphicsWidth;
        uint8_t* out = p.Pixels.data() + size_t(line) * kGraphicsWidth;
        for (int x = 0; x < kGraphicsWidth; ++x) out[x] = frame.Window[(offset + x) & 0xFFFF];
    }
}

void FrameRenderer::DrawText(const pc::Frame& frame) {
    IndexedPicture& p = Picture;
    p.Width = kTextWidth;
    p.Height = kScanLines;
    p.Pixels.resize(size_t(p.Width) * p.Height);
    // Picture is shared with DrawGraphics, whose 256 colours would otherwise linger in entries
    // 16-255.
    p.Palette.fill(0xFF000000u);
    for (int i = 0; i < 16; ++i) p.Palette[i] = DacColour(frame.Dac, pc::kTextPalette[i] & frame.PelMask);
    const bool blinkOn = (frame.Number / 16) % 2 == 0;
    const bool cursorOn = (frame.Number / 8) % 2 == 0 && !(frame.CursorStart & 0x20);
    for (int cell = 0; cell < pc::kTextColumns * pc::kTextRows; ++cell) {
        const uint8_t ch = frame.Text[cell * 2], attribute = frame.Text[cell * 2 + 1];
        const uint8_t background = (attribute >> 4) & 7;
        // Attribute bit 7 means blink, which leaves three bits for the background: 9Fh is colour
        // 15 on 1, and all 1 in the off phase.
        const uint8_t foreground = (attribute & 0x80) && !blinkOn ? background : attribute & 0x0F;
        const bool lineGraphics = ch >= 0xC0 && ch <= 0xDF;
        const bool cursorHere = cursorOn && cell == frame.CursorCell;
        const int row = cell / pc::kTextColumns, column = cell % pc::kTextColumns;
        for (int y = 0; y < kCellHeight; ++y) {
            unsigned dots = unsigned(kTextFont[ch][y]) << 1;  // nine dots, bit 8 the leftmost
            // The shift left bit 0 clear; this copies the eighth dot into it, so a full row FFh
            // goes from 1FEh to 1FFh.
            if (lineGraphics) dots |= (dots >> 1) & 1;
            // A start line beyond the end line matches no y, so no cursor is drawn.
            if (cursorHere && y >= (frame.CursorStart & 0x1F) && y <= (frame.CursorEnd & 0x1F)) dots = 0x1FF;
            uint8_t* out = p.Pixels.data() + size_t(row * kCellHeight + y) * kTextWidth + column * kCellWidth;
            for (int x = 0; x < kCellWidth; ++x) out[x] = (dots >> (8 - x)) & 1 ? foreground : background;
        }
    }
}

const IndexedPicture& FrameRenderer::Indexed(const pc::Frame& frame) {
    // A frame without text memory is drawn as graphics, since DrawText would read through the null
    // pointer.
    if (frame.Graphics || !frame.Text) DrawGraphics(frame);
    else DrawText(frame);
    return Picture;
}

int FrameRenderer::Argb(const pc::Frame& frame, std::vector<uint32_t>& argb) {
    const IndexedPicture& p = Indexed(frame);
    argb.resize(p.Pixels.size());
    for (size_t i = 0; i < p.Pixels.size(); ++i) argb[i] = p.Palette[p.Pixels[i]];
    return p.Width;
}

const IndexedPicture& FrameRenderer::Indexed(const pc::Frame& frame, int width, int height) {
    const IndexedPicture& p = Indexed(frame);
    IndexedPicture& out = ScaledPicture;
    out.Width = width;
    out.Height = height;
    out.Palette = p.Palette;
    out.Pixels.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        // Multiplying before dividing keeps the index in range: at height 480, y = 479 reads row
        // 399.
        const uint8_t* src = p.Pixels.data() + size_t(y * p.Height / height) * p.Width;
        uint8_t* dst = out.Pixels.data() + size_t(y) * width;
        for (int x = 0; x < width; ++x) dst[x] = src[x * p.Width / width];
    }
    return out;
}

void FrameRenderer::Rgb(const pc::Frame& frame, int width, int height, std::vector<uint8_t>& rgb) {
    const IndexedPicture& p = Indexed(frame, width, height);
    rgb.resize(p.Pixels.size() * 3);
    for (size_t i = 0; i < p.Pixels.size(); ++i) {
        const uint32_t c = p.Palette[p.Pixels[i]];
        rgb[i * 3 + 0] = uint8_t(c >> 16);
        rgb[i * 3 + 1] = uint8_t(c >> 8);
        rgb[i * 3 + 2] = uint8_t(c);
    }
}

}  // namespace host
