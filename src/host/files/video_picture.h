// The video's picture. Every displayed frame becomes a VideoPicture, palette indices with their
// 256 colours, whatever mode it was shown in; from there it is scaled to the video's fixed
// 640 x 480 (nearest neighbour, as the PNG frames are) as 4:2:0 YUV, the stream of a .y4m file
// and what the encoder is fed. The conversion works row by row: a source row shown on several
// output rows is converted once and copied.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/core/frame_render.h"
#include "pc/outputs.h"

namespace host {

constexpr int kVideoWidth = 640;
constexpr int kVideoHeight = 480;

// Height rows of Width palette indices, row r shown on LinesPerRow of the 400 scan lines from
// scan line r x LinesPerRow; the colours as 8-bit red, green and blue.
struct VideoPicture {
    int Width = 320;
    int Height = 1;
    int LinesPerRow = 400;
    std::vector<uint8_t> Pixels = std::vector<uint8_t>(320, 0);
    std::array<std::array<uint8_t, 3>, 256> Colours = {};
    const uint8_t* Row(int r) const { return Pixels.data() + size_t(r) * size_t(Width); }
};

// A mode-13h frame: the window's rows that the scan lines show (CRT register 09h), the DAC
// through the PEL mask. A text-mode frame: the 720 x 400 text screen `text` draws (at most 16
// colours), or black when the frame has no text page.
void PictureOf(const pc::Frame& frame, FrameRenderer& text, VideoPicture& picture);

// 640 x 480 4:2:0 YUV, BT.601 limited range; each 2 x 2 chroma block takes the colours at its
// left column on its two rows.
void ScaleToI420(const VideoPicture& picture, std::vector<uint8_t>& yuv);

// What a frame's picture depends on, kept from one frame to the next: Changed() is false when a
// frame would give the same picture as the last one it was asked about. A text frame (its
// cursor and blinking follow the frame number) always counts as changed.
class PictureKey {
public:
    bool Changed(const pc::Frame& frame);

private:
    bool Valid = false;
    bool Graphics = false;
    uint8_t MaxScanLine = 0, PelMask = 0;
    std::vector<uint8_t> Window = std::vector<uint8_t>(65536, 0);
    std::array<uint8_t, 768> Dac = {};
};

// The frames as a Y4M stream (640 x 480, 4:2:0, at the VGA's 70.09 frames a second) on an open
// file or pipe; a frame that shows what the last one showed is sent again as it was made.
class Y4mFrames {
public:
    static bool WriteHeader(std::FILE* out);
    // The frame's 4:2:0 picture, made again only when what it shows changed; valid until the
    // next call.
    const std::vector<uint8_t>& Picture(const pc::Frame& frame);
    // False when the write fails.
    bool WriteFrame(const pc::Frame& frame, std::FILE* out);

private:
    PictureKey Key;
    FrameRenderer Text;
    VideoPicture Indexed;
    std::vector<uint8_t> Yuv;
};

}  // namespace host
