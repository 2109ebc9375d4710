/*
 * Turns frames into 640 x 480 YUV pictures and a Y4M stream. PictureOf reduces a frame to palette
 * indices and colours; ScaleToI420 converts the 256 colours once, then fills the planes by table
 * lookup. Y4mFrames runs both only when PictureKey reports a change, and otherwise hands out the
 * buffer of the last conversion. WriteHeader has to come before the first WriteFrame on a stream.
 */
#include "host/files/video_picture.h"

#include <algorithm>
#include <cstring>

#include "host/core/frame_render.h"

namespace host {

namespace {

// The source row and column each output row and column shows.
int SourceRow(const VideoPicture& p, int y) { return std::min((y * kScanLines / kVideoHeight) / p.LinesPerRow, p.Height - 1); }
// Width 320 maps columns 0 and 1 to 0 and column 639 to 319; width 720 maps 639 to 718, so some
// source columns are skipped.
std::array<uint16_t, kVideoWidth> SourceColumns(int width) {
    std::array<uint16_t, kVideoWidth> columns;
    for (int x = 0; x < kVideoWidth; ++x) columns[size_t(x)] = uint16_t(x * width / kVideoWidth);
    return columns;
}

// Output rows y0 .. y1 - 1 of `plane` (rows of `width` bytes) from `make`, which fills one row
// for a key; a row whose key equals the row above's is a copy of it.
template <typename Key, typename Make>
void Rows(uint8_t* plane, int width, int rows, Key key, Make make) {
    for (int y = 0; y < rows; ++y) {
        uint8_t* out = plane + size_t(y) * size_t(width);
        // The copy reads the row just written above, so rows have to be filled from top to bottom.
        if (y > 0 && key(y) == key(y - 1)) std::memcpy(out, out - width, size_t(width));
        else make(key(y), out);
    }
}

}  // namespace

void PictureOf(const pc::Frame& frame, FrameRenderer& text, VideoPicture& picture) {
    if (!frame.Graphics && frame.Text) {
        const IndexedPicture& screen = text.Indexed(frame);
        picture.Width = screen.Width;
        picture.Height = screen.Height;
        picture.LinesPerRow = kScanLines / screen.Height;
        picture.Pixels = screen.Pixels;
        for (size_t i = 0; i < 256; ++i) {
            const uint32_t c = screen.Palette[i];
            picture.Colours[i] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
        }
        return;
    }
    // One black row stretched over all the scan lines stands for the whole screen.
    if (!frame.Graphics) {
        picture.Width = 320;
        picture.Height = 1;
        picture.LinesPerRow = kScanLines;
        picture.Pixels.assign(320, 0);
        // Every pixel is index 0, so the other entries may keep an earlier frame's colours.
        picture.Colours[0] = {0, 0, 0};
        return;
    }
    for (int i = 0; i < 256; ++i) {
        // The mask applies to the index before the lookup: with mask 0x0F, index 0x1F reads DAC
        // entry 15, at byte 45.
        const uint8_t* d = frame.Dac + 3 * (i & frame.PelMask);
        picture.Colours[size_t(i)] = {DacTo8Bit(d[0]), DacTo8Bit(d[1]), DacTo8Bit(d[2])};
    }
    picture.Width = 320;
    // The low five bits hold the lines per row less one. A value of 1 gives 2 lines and 200 rows;
    // 2 gives 3 lines and, rounded up, 134 rows, the last shown only in part.
    picture.LinesPerRow = (frame.MaxScanLine & 0x1F) + 1;
    picture.Height = (kScanLines + picture.LinesPerRow - 1) / picture.LinesPerRow;
    picture.Pixels.resize(size_t(picture.Height) * 320);
    for (int r = 0; r < picture.Height; ++r) {
        // rows past the window's 64 KiB wrap to its start
        const uint32_t at = uint32_t(r * 320) & 0xFFFF;
        uint8_t* out = picture.Pixels.data() + size_t(r) * 320;
        // A row can straddle the window's end: row 204 starts at 65,280, so 256 bytes come from
        // there and 64 from the window's start. For other rows the second copy is empty.
        const uint32_t first = std::min<uint32_t>(320, 0x10000 - at);
        std::memcpy(out, frame.Window + at, first);
        std::memcpy(out + first, frame.Window, 320 - first);
    }
}

void ScaleToI420(const VideoPicture& picture, std::vector<uint8_t>& yuv) {
    constexpr int w = kVideoWidth, h = kVideoHeight;
    // A full-size Y plane, then U and V at a quarter of its size each: 307,200 + 2 x 76,800 =
    // 460,800 bytes.
    yuv.resize(size_t(w) * h * 3 / 2);
    uint8_t* Y = yuv.data();
    uint8_t* U = Y + w * h;
    uint8_t* V = U + (w / 2) * (h / 2);
    uint8_t yOf[256];
    int uOf[256], vOf[256];
    for (size_t i = 0; i < 256; ++i) {
        const int r = picture.Colours[i][0], g = picture.Colours[i][1], b = picture.Colours[i][2];
        // Adding 128 rounds the division by 256. Black gives 16 and white 56,228 / 256 + 16 = 235,
        // the ends of the limited range.
        yOf[i] = uint8_t((66 * r + 129 * g + 25 * b + 128) / 256 + 16);
        uOf[i] = (-38 * r - 74 * g + 112 * b + 128) / 256 + 128;
        vOf[i] = (112 * r - 94 * g - 18 * b + 128) / 256 + 128;
    }
    const auto columns = SourceColumns(picture.Width);
    const bool doubled = picture.Width * 2 == w;  // a mode-13h row: each index on two columns
    Rows(Y, w, h, [&](int y) { return SourceRow(picture, y); },
         [&](int r, uint8_t* row) {
             const uint8_t* src = picture.Row(r);
             if (doubled) {
                 for (int i = 0; i < w / 2; ++i) row[2 * i] = row[2 * i + 1] = yOf[src[i]];
             } else {
                 for (int x = 0; x < w; ++x) row[x] = yOf[src[columns[size_t(x)]]];
             }
         });
    // a chroma row averages the two output rows it covers
    auto pair = [&](int cy) { return SourceRow(picture, 2 * cy) * 65536 + SourceRow(picture, 2 * cy + 1); };
    // Takes the U or V table and returns the row maker that Rows calls. `of` is captured by value
    // because the parameter is gone once this lambda returns. The maker splits the key from `pair`
    // back into its upper and lower source rows, which fit 16 bits each.
    auto chroma = [&](const int* of) {
        return [&, of](int rows, uint8_t* row) {
            const uint8_t* a = picture.Row(rows / 65536);
            const uint8_t* b = picture.Row(rows % 65536);
            // With both output rows on one source row the average would be the value itself, so a
            // plain lookup gives the same result.
            if (doubled && a == b) {
                for (int cx = 0; cx < w / 2; ++cx) row[cx] = uint8_t(of[a[cx]]);
            } else if (doubled) {
                for (int cx = 0; cx < w / 2; ++cx) row[cx] = uint8_t((of[a[cx]] + of[b[cx]] + 1) / 2);
            } else {
                for (int cx = 0; cx < w / 2; ++cx) {
                    // The chroma sample sits on the left column of its pair, so only even output
                    // columns are looked up.
                    const uint16_t col = columns[size_t(2 * cx)];
                    row[cx] = uint8_t((of[a[col]] + of[b[col]] + 1) / 2);
                }
            }
        };
    };
    Rows(U, w / 2, h / 2, pair, chroma(uOf));
    Rows(V, w / 2, h / 2, pair, chroma(vOf));
}

bool PictureKey::Changed(const pc::Frame& frame) {
    // A text frame leaves Graphics false, so the next graphics frame counts as changed even if it
    // matches the stored bytes; the last picture made was the text one.
    bool same = Valid && frame.Graphics && Graphics;
    if (same && frame.Graphics)
        same = frame.MaxScanLine == MaxScanLine && frame.PelMask == PelMask &&
               std::memcmp(frame.Dac, Dac.data(), Dac.size()) == 0 &&
               std::memcmp(frame.Window, Window.data(), Window.size()) == 0;
    if (same) return false;
    Valid = true;
    Graphics = frame.Graphics;
    // Only graphics frames are stored, since a text frame is never compared.
    if (frame.Graphics) {
        MaxScanLine = frame.MaxScanLine;
        PelMask = frame.PelMask;
        std::memcpy(Dac.data(), frame.Dac, Dac.size());
        std::memcpy(Window.data(), frame.Window, Window.size());
    }
    return true;
}

bool Y4mFrames::WriteHeader(std::FILE* out) {
    return std::fprintf(out, "YUV4MPEG2 W%d H%d F125875:1796 Ip A1:1 C420jpeg\n", kVideoWidth, kVideoHeight) > 0;
}

const std::vector<uint8_t>& Y4mFrames::Picture(const pc::Frame& frame) {
    if (Key.Changed(frame)) {
        PictureOf(frame, Text, Indexed);
        ScaleToI420(Indexed, Yuv);
    }
    return Yuv;
}

// A repeated frame still gets its own FRAME line and full picture, because the stream has a fixed
// rate and no timestamps.
bool Y4mFrames::WriteFrame(const pc::Frame& frame, std::FILE* out) {
    const std::vector<uint8_t>& yuv = Picture(frame);
    return std::fputs("FRAME\n", out) >= 0 && std::fwrite(yuv.data(), 1, yuv.size(), out) == yuv.size();
}

}  // namespace host
