#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/files/video_picture.h"

namespace {

pc::Frame GraphicsFrame(const std::vector<uint8_t>& window, const std::vector<uint8_t>& dac, uint8_t reg09,
                        uint8_t pelMask = 0xFF) {
    pc::Frame f;
    f.Window = window.data();
    f.Dac = dac.data();
    f.MaxScanLine = reg09;
    f.PelMask = pelMask;
    f.Graphics = true;
    return f;
}

// The index each pixel of the 640 x 480 picture shows, straight from the rules: output row y is
// scan line y x 400 / 480, which shows window row (line / lines per row); column x shows window
// column x / 2; the window wraps at 64 KiB.
uint8_t IndexAt(const pc::Frame& f, int x, int y) {
    const int linesPerRow = (f.MaxScanLine & 0x1F) + 1;
    const uint32_t row = uint32_t((y * 400 / 480) / linesPerRow);
    return f.Window[(row * 320 + uint32_t(x / 2)) & 0xFFFF];
}

// Colours of known value give the BT.601 limited-range values; every pixel, with every row
// height CRT register 09h can give (rows past the window's end wrap to its start) and a PEL
// mask, matches the palette colour of the index it shows, and each chroma sample is the mean of
// the two rows it covers.
TEST(VideoPicture, I420ShowsEachPixelsColourForEveryRowHeight) {
    std::mt19937 random(7);
    std::vector<uint8_t> window(65536), dac(768);
    for (auto& b : window) b = uint8_t(random());
    for (auto& b : dac) b = uint8_t(random() % 64);
    // entries 1, 2, 3: white, full red, black
    for (int c = 0; c < 3; ++c) dac[3 + c] = 63, dac[6 + c] = c == 0 ? 63 : 0, dac[9 + c] = 0;
    // (the integer form divides towards zero: full red's blue difference is 91)
    const struct { int index; uint8_t y, u, v; } known[] = {{1, 235, 128, 128}, {2, 82, 91, 240}, {3, 16, 128, 128}};
    host::VideoPicture picture;
    host::FrameRenderer renderer;
    std::vector<uint8_t> yuv;
    for (uint8_t reg09 : {0x40, 0x41, 0x43, 0x47, 0x5F}) {
        for (uint8_t pelMask : {0xFF, 0x0F}) {
            SCOPED_TRACE(testing::Message() << "register 09h " << int(reg09) << ", PEL mask " << int(pelMask));
            const pc::Frame f = GraphicsFrame(window, dac, reg09, pelMask);
            host::PictureOf(f, renderer, picture);
            host::ScaleToI420(picture, yuv);
            ASSERT_EQ(yuv.size(), 640u * 480 * 3 / 2);
            // each colour's Y, U, V as this frame's palette gives them
            uint8_t ys[256], us[256], vs[256];
            for (int i = 0; i < 256; ++i) {
                const uint8_t* d = f.Dac + 3 * (i & pelMask);
                const int r = (d[0] * 255 + 31) / 63, g = (d[1] * 255 + 31) / 63, b = (d[2] * 255 + 31) / 63;
                ys[i] = uint8_t((66 * r + 129 * g + 25 * b + 128) / 256 + 16);
                us[i] = uint8_t((-38 * r - 74 * g + 112 * b + 128) / 256 + 128);
                vs[i] = uint8_t((112 * r - 94 * g - 18 * b + 128) / 256 + 128);
            }
            if (pelMask == 0xFF)
                for (const auto& k : known) {
                    EXPECT_EQ(ys[k.index], k.y) << k.index;
                    EXPECT_EQ(us[k.index], k.u) << k.index;
                    EXPECT_EQ(vs[k.index], k.v) << k.index;
                }
            const uint8_t* Y = yuv.data();
            const uint8_t* U = Y + 640 * 480;
            const uint8_t* V = U + 320 * 240;
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x)
                    ASSERT_EQ(Y[y * 640 + x], ys[IndexAt(f, x, y)]) << "luma " << x << "," << y;
            for (int cy = 0; cy < 240; ++cy)
                for (int cx = 0; cx < 320; ++cx) {
                    const uint8_t a = IndexAt(f, 2 * cx, 2 * cy), b = IndexAt(f, 2 * cx, 2 * cy + 1);
                    ASSERT_EQ(U[cy * 320 + cx], (us[a] + us[b] + 1) / 2) << "chroma " << cx << "," << cy;
                    ASSERT_EQ(V[cy * 320 + cx], (vs[a] + vs[b] + 1) / 2) << "chroma " << cx << "," << cy;
                }
        }
    }
    pc::Frame text;  // a text-mode frame: black
    host::PictureOf(text, renderer, picture);
    host::ScaleToI420(picture, yuv);
    EXPECT_EQ(yuv.front(), 16);
    EXPECT_EQ(yuv.back(), 128);
}

// The Y4M stream sends a frame again as it was made when nothing it shows has changed; any
// change of the window, the DAC, register 09h, the PEL mask or the mode makes a new picture.
TEST(VideoPicture, AFrameIsMadeAgainExactlyWhenWhatItShowsChanged) {
    std::vector<uint8_t> window(65536, 1), dac(768, 0), dac2(768, 0), window2(65536, 1);
    dac[3] = 63;    // entry 1 red
    dac2[3] = 62;   // nearly the same
    window2[64000 - 1] = 0;  // the last pixel of 200 rows
    const pc::Frame a = GraphicsFrame(window, dac, 0x41);
    pc::Frame masked = a, tall = a, text = a;
    masked.PelMask = 0xFE;
    tall.MaxScanLine = 0x40;
    text.Graphics = false;
    const std::pair<const char*, pc::Frame> frames[] = {
        {"first", a},        {"same", a},          {"DAC", GraphicsFrame(window, dac2, 0x41)},
        {"back", a},         {"window", GraphicsFrame(window2, dac, 0x41)},
        {"back", a},         {"PEL mask", masked}, {"register 09h", tall},
        {"text mode", text}, {"back", a},
    };
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    host::Y4mFrames y4m;
    ASSERT_TRUE(host::Y4mFrames::WriteHeader(stream));
    for (const auto& [name, f] : frames) ASSERT_TRUE(y4m.WriteFrame(f, stream)) << name;
    std::fclose(stream);
    const std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    const size_t header = std::string("YUV4MPEG2 W640 H480 F125875:1796 Ip A1:1 C420jpeg\n").size();
    const size_t frameBytes = 6 + 640 * 480 * 3 / 2;
    ASSERT_EQ(bytes.size(), header + std::size(frames) * frameBytes);
    host::VideoPicture picture;
    host::FrameRenderer renderer;
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE(frames[i].first);
        host::PictureOf(frames[i].second, renderer, picture);
        host::ScaleToI420(picture, expected);
        const uint8_t* got = bytes.data() + header + i * frameBytes + 6;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got));
    }
}

}  // namespace
