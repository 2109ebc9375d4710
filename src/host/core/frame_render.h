// Turns a displayed frame into a picture. Both modes come out as palette indices at the frame's
// own size, with the 256 colours they index (the DAC, six bits scaled to eight, through the PEL
// mask), so a writer can hand them on as they are (an indexed video stream) or as RGB:
// - graphics (mode 13h): 320 x 400, each of the 400 scan lines shows the frame-buffer row that
//   CRT register 09h gives it ((value & 1Fh) + 1 scan lines per row), the index the pixel byte;
// - text (mode 3): 720 x 400, 80 x 25 cells of 9 x 16 dots from the code page 437 font, the
//   index the text colour 0-15 (palette entries 0-15 are the DAC entries the attribute
//   controller gives the 16 colours; the others are black). The ninth dot column repeats the
//   eighth for the line-drawing characters C0h-DFh and is background for the others; blinking
//   characters show only their background for 16 frames of every 32; the cursor, drawn on its
//   CRT scan lines in the cell's foreground, shows for 8 frames of every 16.
// Both are shown at 4:3. A FrameRenderer keeps the picture between calls: each writer owns one.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "pc/outputs.h"

namespace host {

constexpr int kScanLines = 400;
constexpr int kGraphicsWidth = 320;
constexpr int kTextWidth = 720;
constexpr int kCellWidth = 9, kCellHeight = 16;

inline uint8_t DacTo8Bit(uint8_t v) { return uint8_t((v * 255 + 31) / 63); }

// Width x Height palette indices, row by row, and the colours they stand for.
struct IndexedPicture {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;
    std::array<uint32_t, 256> Palette = {};  // 0xFFRRGGBB
    uint8_t At(int x, int y) const { return Pixels[size_t(y) * Width + x]; }
};

class FrameRenderer {
public:
    // The frame at its own size (320 x 400 or 720 x 400); valid until the next call.
    const IndexedPicture& Indexed(const pc::Frame& frame);
    // The frame scaled to width x height (nearest neighbour), the same palette: one size for
    // both modes, as a video stream wants (640 x 480 keeps every dot of a text cell but the
    // ninth). Valid until the next call.
    const IndexedPicture& Indexed(const pc::Frame& frame, int width, int height);
    // The frame at its own size as 0xFFRRGGBB pixels; returns the width (the height is 400).
    int Argb(const pc::Frame& frame, std::vector<uint32_t>& argb);
    // width x height RGB bytes, scaled from the frame's own size (nearest neighbour).
    void Rgb(const pc::Frame& frame, int width, int height, std::vector<uint8_t>& rgb);

private:
    void DrawGraphics(const pc::Frame& frame);
    void DrawText(const pc::Frame& frame);
    IndexedPicture Picture;
    IndexedPicture ScaledPicture;
};

}  // namespace host
