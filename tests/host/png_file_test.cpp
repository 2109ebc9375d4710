// PNG frames: palette PNGs whose pixels are the frame's colours, read back as any viewer does.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/frame_render.h"
#include "host/files/frame_files.h"
#include "host/files/png_file.h"

namespace {

struct Png {
    int Width = 0, Height = 0;
    int ColourType = -1;
    std::vector<uint8_t> Rgb;  // expanded as a viewer shows it
    uint8_t At(int x, int y, int c) const { return Rgb[(size_t(y) * Width + x) * 3 + c]; }
};

bool ReadPng(const std::string& path, Png& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    out.Width = int(png_get_image_width(png, info));
    out.Height = int(png_get_image_height(png, info));
    out.ColourType = png_get_color_type(png, info);
    png_set_palette_to_rgb(png);
    png_read_update_info(png, info);
    out.Rgb.resize(size_t(out.Width) * out.Height * 3);
    for (int y = 0; y < out.Height; ++y) png_read_row(png, out.Rgb.data() + size_t(y) * out.Width * 3, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

std::filesystem::path Scratch() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto dir = std::filesystem::path(KYV_BINARY_DIR) / "host_test" / (std::string(test->name()) + ".png");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// One orange pixel at the top left of a black mode 13h frame with two scan lines per row: in
// the 640 x 480 file it covers two columns and the three lines that show row 0's two scan lines.
TEST(PngFrames, APaletteFileShowsTheFramesColours) {
    const auto dir = Scratch();
    std::vector<uint8_t> window(65536, 0), dac(768, 0);
    window[0] = 1;
    dac[3] = 63, dac[4] = 32, dac[5] = 0;  // six bits a side: 255, 130, 0 in eight
    pc::Frame frame;
    frame.Number = 1;
    frame.Window = window.data();
    frame.Dac = dac.data();
    frame.MaxScanLine = 0x41;  // bit 0: two scan lines per row (the other bits are not the height's)
    frame.Graphics = true;
    host::FrameFiles files(dir.string(), {}, host::FrameFormat::Png);
    files.OnFrame(frame);
    ASSERT_TRUE(files.Ok()) << files.Error();
    Png png;
    ASSERT_TRUE(ReadPng((dir / "frame-000001.png").string(), png));
    EXPECT_EQ(png.ColourType, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(png.Width, 640);
    ASSERT_EQ(png.Height, 480);
    struct Pixel {
        int x, y;
        uint8_t r, g, b;
    };
    const Pixel pixels[] = {{0, 0, 255, 130, 0}, {1, 2, 255, 130, 0}, {2, 0, 0, 0, 0},
                            {0, 3, 0, 0, 0},     {639, 479, 0, 0, 0}};
    for (const Pixel& p : pixels) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(png.At(p.x, p.y, 0), p.r);
        EXPECT_EQ(png.At(p.x, p.y, 1), p.g);
        EXPECT_EQ(png.At(p.x, p.y, 2), p.b);
    }
    // and every pixel as the renderer's RGB gives it
    std::vector<uint8_t> rgb;
    host::FrameRenderer().Rgb(frame, 640, 480, rgb);
    EXPECT_EQ(png.Rgb, rgb);
}

// A file that cannot be made is an error naming it.
TEST(PngFrames, AFileThatCannotBeMadeNamesIt) {
    const auto dir = Scratch();
    host::IndexedPicture picture;
    picture.Width = 2, picture.Height = 1;
    picture.Pixels = {0, 1};
    std::string error;
    const std::string path = (dir / "missing" / "x.png").string();
    EXPECT_FALSE(host::WritePng(path, picture, &error));
    EXPECT_EQ(error, path + ": No such file or directory");
}

}  // namespace
