// Text-mode frames: drawn 720 x 400 from the text page, through the indexed picture and RGB, in
// the frame files and at the end of the show.
#include <gtest/gtest.h>

#include <SDL.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/files/frame_files.h"
#include "host/files/png_file.h"
#include "host/core/frame_render.h"
#include "host/live/live.h"
#include "pc/pc.h"

namespace {

// A text frame of a machine in mode 3 with its DAC, after `text` was written in its colours.
struct TextFrame {
    pc::Pc Pc;
    TextFrame() { pc::BiosSetMode(Pc, 3); }
    pc::Frame Frame(uint64_t number) {
        pc::Frame f;
        f.Number = number;
        f.Window = Pc.Mem.Linear(pc::kVgaWindow);
        f.Dac = Pc.Video.Dac.data();
        f.MaxScanLine = Pc.Video.Crtc[0x09];
        f.Text = Pc.Mem.Linear(pc::kTextPage);
        f.CursorCell = uint16_t(Pc.Video.Crtc[0x0E] << 8 | Pc.Video.Crtc[0x0F]);
        f.CursorStart = Pc.Video.Crtc[0x0A];
        f.CursorEnd = Pc.Video.Crtc[0x0B];
        return f;
    }
};

bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb) {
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
    width = int(png_get_image_width(png, info));
    height = int(png_get_image_height(png, info));
    const bool ok = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8;
    rgb.resize(size_t(width) * height * 3);
    for (int y = 0; ok && y < height; ++y) png_read_row(png, rgb.data() + size_t(y) * width * 3, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

// The first two cell rows of a known screen, against a picture checked by eye. Set
// KYV_WRITE_GOLDEN=1 to write it anew after a deliberate change, and look at it before keeping it.
TEST(TextFrame, AKnownLineMatchesItsGoldenPicture) {
    TextFrame t;
    pc::Console& con = *t.Pc.Con;
    con.Write("C:\\> dir ");
    con.SetTextColor(0x0E);
    con.Write("\xC9\xCD\xCD\xBB \xC4\xC5\xC4 \xB3\xB0\xB1\xB2\xDB");  // corners, lines, shades
    t.Pc.Screen.TextAttr = 0x1F;
    con.Write(" white on blue ");
    t.Pc.Screen.TextAttr = 0x8C;
    con.Write("blink");
    t.Pc.Screen.TextAttr = 0x07;
    con.Write("\n\x01\x03 Gusport : (1) 210h_");
    con.Write("\b");  // the cursor under the underscore's cell
    host::FrameRenderer renderer;
    const host::IndexedPicture& p = renderer.Indexed(t.Frame(1));
    ASSERT_EQ(p.Width, 720);
    ASSERT_EQ(p.Height, 400);
    constexpr int kW = 720, kH = 32;
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t c = p.Palette[p.At(x, y)];
            uint8_t* d = &rgb[(size_t(y) * kW + x) * 3];
            d[0] = uint8_t(c >> 16), d[1] = uint8_t(c >> 8), d[2] = uint8_t(c);
        }
    const std::string golden = std::string(KYV_SOURCE_DIR) + "/tests/host/golden/text-line.png";
    if (std::getenv("KYV_WRITE_GOLDEN")) {
        host::IndexedPicture top = p;
        top.Height = kH;
        top.Pixels.resize(size_t(kW) * kH);
        ASSERT_TRUE(host::WritePng(golden, top));
    }
    int w = 0, h = 0;
    std::vector<uint8_t> want;
    ASSERT_TRUE(ReadPng(golden, w, h, want)) << golden;
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        if (rgb[i] != want[i] || rgb[i + 1] != want[i + 1] || rgb[i + 2] != want[i + 2]) {
            ADD_FAILURE() << "first difference at x " << (i / 3) % kW << ", y " << (i / 3) / kW;
            break;
        }
    }
    // the rest of the page is black
    for (int y = kH; y < 400; ++y)
        for (int x = 0; x < 720; ++x) ASSERT_EQ(p.Palette[p.At(x, y)], 0xFF000000u) << x << "," << y;
}

TEST(TextFrame, NinthColumnBlinkAndCursorFollowTheVga) {
    TextFrame t;
    uint8_t* page = t.Pc.Mem.Linear(pc::kTextPage);
    const uint8_t cells[][2] = {{0xC4, 0x07}, {0xB3, 0x07}, {0xDB, 0x8F}, {0xDB, 0x47}};
    for (int i = 0; i < 4; ++i) page[i * 2] = cells[i][0], page[i * 2 + 1] = cells[i][1];
    t.Pc.Video.SetCursor(0, 5);
    host::FrameRenderer renderer;
    auto colourAt = [&](uint64_t frame, int x, int y) {
        const host::IndexedPicture& p = renderer.Indexed(t.Frame(frame));
        return p.At(x, y);
    };
    // C4h (line graphics) carries its eighth dot into the ninth; B3h (a vertical line in the
    // middle) leaves the ninth column background
    EXPECT_EQ(colourAt(1, 7, 7), 7);  // the font's line is on scan line 7
    EXPECT_EQ(colourAt(1, 8, 7), 7);
    EXPECT_EQ(colourAt(1, 8, 8), 0);
    int inkB3 = 0;
    for (int y = 0; y < 16; ++y) inkB3 += colourAt(1, 9 + 4, y) == 7;
    EXPECT_EQ(inkB3, 16);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(colourAt(1, 9 + 8, y), 0) << y;
    // DBh with the blink bit: white for frames 0-15, background for 16-31
    EXPECT_EQ(colourAt(15, 18 + 3, 8), 15);
    EXPECT_EQ(colourAt(16, 18 + 3, 8), 0);
    EXPECT_EQ(colourAt(32, 18 + 3, 8), 15);
    // red background 4, grey block: the block without blink stays
    EXPECT_EQ(colourAt(16, 27 + 3, 8), 7);
    EXPECT_EQ(colourAt(16, 27 + 8, 8), 7);  // DBh is line graphics too
    // the cursor in cell 5: scan lines 13 and 14, on for frames 0-7, off for 8-15
    const int cx = 5 * 9 + 4;
    EXPECT_EQ(colourAt(1, cx, 12), 0);
    EXPECT_EQ(colourAt(1, cx, 13), 7);
    EXPECT_EQ(colourAt(1, cx, 14), 7);
    EXPECT_EQ(colourAt(1, cx, 15), 0);
    EXPECT_EQ(colourAt(8, cx, 13), 0);
    EXPECT_EQ(colourAt(16, cx, 13), 7);
    // the 16 colours come from the attribute controller's DAC entries: brown is entry 14h
    const host::IndexedPicture& p = renderer.Indexed(t.Frame(1));
    EXPECT_EQ(p.Palette[6], 0xFFAA5500u);
    EXPECT_EQ(p.Palette[7], 0xFFAAAAAAu);
    EXPECT_EQ(p.Palette[15], 0xFFFFFFFFu);
    // at 640 x 480 RGB the ninth columns go and each row of cells takes 19 or 20 lines
    std::vector<uint8_t> rgb;
    renderer.Rgb(t.Frame(1), 640, 480, rgb);
    EXPECT_EQ(rgb[(8 * 640 + 16 + 3) * 3], 0xFF);  // the blinking block's white at x 16..23
}

TEST(TextFrame, ARawTextFrameHoldsTheTextPage) {
    const auto dir = std::filesystem::path(KYV_BINARY_DIR) / "tests" / "host" / "raw-text";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    TextFrame t;
    t.Pc.Con->Write("raw text");
    std::fill_n(t.Pc.Mem.Linear(pc::kVgaWindow), 65536, uint8_t(0x55));  // graphics memory left over
    host::FrameFiles files(dir.string(), {}, host::FrameFormat::Raw);
    files.OnFrame(t.Frame(3));
    std::ifstream in(dir / "frame-000003.raw", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 65536u + 768u + 1u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 4000, t.Pc.Mem.Linear(pc::kTextPage)));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), std::string("r\7a\7w\7 \7t\7e\7x\7t\7"));
    EXPECT_TRUE(std::all_of(bytes.begin() + 4000, bytes.begin() + 65536, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(bytes.begin() + 65536, bytes.begin() + 65536 + 768, t.Pc.Video.Dac.data()));
    EXPECT_EQ(bytes.back(), 0x4F);
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The rows of a raw text frame's page, trailing blanks dropped.
std::vector<std::string> TextRows(const std::vector<uint8_t>& raw, int rows) {
    std::vector<std::string> out;
    for (int r = 0; r < rows; ++r) {
        std::string s;
        for (int c = 0; c < 80; ++c) s.push_back(char(raw[(r * 80 + c) * 2]));
        out.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
    }
    return out;
}

// The end of a headless run: 3 s of the farewell after the exit, in the frame files, the trace's
// exit where the show ended.
TEST(TextFrame, AHeadlessRunEndsOnThreeSecondsOfTheFarewell) {
    const auto dir = std::filesystem::path(KYV_BINARY_DIR) / "tests" / "host" / "farewell";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string command = "'";
    command += std::string(KYV_BINARY_DIR) + "/kyv' --headless --part title3 --frame-range 600- --raw-frames '";
    command += (dir / "raw").string() + "' --trace '" + (dir / "trace.csv").string() + "' >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::ifstream trace(dir / "trace.csv");
    double exitSeconds = -1;
    for (std::string line; std::getline(trace, line);)
        if (line.find(",exit,0") != std::string::npos) exitSeconds = std::stod(line);
    ASSERT_GT(exitSeconds, 0);
    std::filesystem::path last;
    for (const auto& e : std::filesystem::directory_iterator(dir / "raw"))
        if (last.empty() || e.path() > last) last = e.path();
    ASSERT_FALSE(last.empty());
    const uint64_t lastFrame = std::stoull(last.stem().string().substr(6));
    EXPECT_NEAR(double(lastFrame) / 70.086, exitSeconds + 3.0, 2.0 / 70);
    const std::vector<uint8_t> raw = ReadFile(last);
    ASSERT_EQ(raw.size(), 65536u + 768u + 1u);
    const std::vector<std::string> want = {"this was QUILLSTAR - thanks for watching", "see you at a party near you",
                                           "email : quillstar@example.org", ""};
    EXPECT_EQ(TextRows(raw, 4), want);
    EXPECT_EQ(raw[1], 0x07);  // light grey on black
}

// The dialogue in the window: drawn in text mode, its keys typed in the window.
TEST(TextFrame, TheDialogueTakesItsKeysFromTheWindow) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    host::LiveBackend live;
    ASSERT_TRUE(live.Open("kyv test", false)) << live.Error;
    pc::Pc m;
    pc::BiosSetMode(m, 3);
    m.KeyboardAttached = true;
    struct Relay : pc::FrameSink {
        host::LiveBackend* Live;
        pc::Pc* Machine;
        void OnFrame(const pc::Frame& f) override {
            Live->OnFrame(f);
            Machine->KeyBuffer.insert(Machine->KeyBuffer.end(), Live->Typed.begin(), Live->Typed.end());
            Live->Typed.clear();
        }
    } relay;
    relay.Live = &live;
    relay.Machine = &m;
    m.Video.Sink = &relay;
    for (const char* text : {"1", "5"}) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
        SDL_PushEvent(&e);
    }
    for (SDL_Keycode k : {SDLK_BACKSPACE, SDLK_RETURN}) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        SDL_PushEvent(&e);
    }
    m.Con->Write("IRQ : ");
    std::string line;
    ASSERT_TRUE(m.Con->ReadLine(line));
    EXPECT_EQ(line, "1");
    EXPECT_GE(live.FramesPresented, 2u);
}

}  // namespace
