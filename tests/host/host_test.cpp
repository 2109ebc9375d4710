#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/file_outputs.h"
#include "host/frame_render.h"
#include "host/live.h"
#include "host/wav_writer.h"
#include "pc/pc.h"
#include "screen/screen.h"

namespace {

pc::Frame FrameOf(const std::vector<uint8_t>& window, const std::vector<uint8_t>& dac, uint8_t reg09) {
    pc::Frame f;
    f.Number = 1;
    f.Window = window.data();
    f.Dac = dac.data();
    f.MaxScanLine = reg09;
    f.Graphics = true;
    return f;
}

TEST(FrameRender, ScanLinesFollowRegister09hAndTheDacScalesToEightBits) {
    std::vector<uint8_t> window(65536, 0), dac(768, 0);
    for (int row = 0; row < 205; ++row) window[row * 320 % 65536] = uint8_t(row);
    for (int i = 0; i < 256; ++i) dac[i * 3] = uint8_t(i & 63);
    std::vector<uint32_t> lines(320 * 400);
    struct Case {
        uint8_t reg09;
        int line, row;
    };
    const Case cases[] = {{0x41, 0, 0}, {0x41, 1, 0}, {0x41, 2, 1}, {0x41, 399, 199},
                          {0x46, 6, 0}, {0x46, 7, 1}, {0x46, 399, 57}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg09 * 1000 + c.line);
        host::RenderScanLines(FrameOf(window, dac, c.reg09), lines.data());
        uint32_t red = (lines[c.line * 320] >> 16) & 0xFF;
        EXPECT_EQ(red, host::DacTo8Bit(uint8_t(c.row & 63)));
    }
    EXPECT_EQ(host::DacTo8Bit(63), 255);
    EXPECT_EQ(host::DacTo8Bit(0), 0);
}

TEST(FrameRange, ParsesBothEndsAndRefusesTheRest) {
    host::FrameRange r;
    EXPECT_TRUE(host::ParseFrameRange("10-20", r));
    EXPECT_TRUE(r.Contains(10) && r.Contains(20) && !r.Contains(9) && !r.Contains(21));
    EXPECT_TRUE(host::ParseFrameRange("5-", r));
    EXPECT_TRUE(r.Contains(1000000) && !r.Contains(4));
    for (const char* bad : {"", "12", "a-b", "20-10", "-3-4"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(host::ParseFrameRange(bad, r));
    }
}

TEST(WavWriter, ResamplesTheCardRateToTheFileRate) {
    auto path = std::filesystem::temp_directory_path() / "kyv-host-test.wav";
    {
        host::WavWriter w(path.string(), 44100);
        ASSERT_TRUE(w.Ok());
        // one second at 32 voices' rate (617400 / 32 Hz), then one at 14 voices' (44100 Hz)
        std::vector<int16_t> block(2 * 19293, 1000);
        w.OnAudio(block.data(), 19293, 617400, 32, 0);
        std::vector<int16_t> block2(2 * 44100, -1000);
        w.OnAudio(block2.data(), 44100, 617400, 14, 0);
        w.Finish();
        EXPECT_TRUE(w.Ok());
        // the converter's filter keeps back a few milliseconds at each change of rate
        EXPECT_NEAR(double(w.FramesWritten()), 88200, 2 * 1500);
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t header[44];
    ASSERT_EQ(std::fread(header, 1, 44, f), 44u);
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    std::filesystem::remove(path);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "RIFF");
    uint32_t rate = header[24] | (header[25] << 8) | (header[26] << 16) | (uint32_t(header[27]) << 24);
    uint32_t data = header[40] | (header[41] << 8) | (header[42] << 16) | (uint32_t(header[43]) << 24);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(long(data) + 44, size);
}

// The live back-end needs a display; CI gives it a virtual one.
TEST(LiveBackend, OpensShowsFramesAndQuitsOnEscape) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    pc::Pc m;
    host::LiveBackend live;
    ASSERT_TRUE(live.Open("kyv test", true)) << live.Error;
    m.Video.Sink = &live;
    screen::SetVideoMode(m, 0x13);
    screen::FillScreen(m, 4, 0xA000);
    for (int i = 0; i < 5; ++i) screen::WaitRetrace(m);
    EXPECT_GE(live.FramesPresented, 5u);
    EXPECT_FALSE(live.QuitRequested);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&e);
    screen::WaitRetrace(m);
    EXPECT_TRUE(live.QuitRequested);
}

}  // namespace
