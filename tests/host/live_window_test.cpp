#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "host/live/live.h"
#include "pc/pc.h"

namespace {

TEST(LiveWindow, SoftwareOpenGlIsToldFromItsRendererName) {
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa X11 swrast", true},
        {"Software Rasterizer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        {"AMD Radeon RX 580 (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renderer);
        EXPECT_EQ(host::IsSoftwareOpenGl(c.renderer), c.software);
    }
}

// Frames that wait for their sound to be heard: a second of them must not cost a second's worth
// of picture buffers; the few in flight come round again.
TEST(LiveWindow, FramesWaitingForTheirSoundReuseTheirBuffers) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    host::LiveBackend live;
    ASSERT_TRUE(live.Open("kyv test", true)) << live.Error;
    std::vector<uint8_t> window(65536, 3), dac(768, 20);
    constexpr uint32_t kCardRate = 44100;
    constexpr int kFrames = 70;  // one second at the VGA's 70 frames a second
    const std::vector<int16_t> silence(2 * kCardRate / 70, 0);
    for (int n = 1; n <= kFrames; ++n) {
        // the sound of this frame's time, then the frame: the machine runs ahead by the queue
        live.OnAudio(silence.data(), silence.size() / 2, kCardRate, 1, pc::VTime(n) * pc::kNanosPerSecond / 70);
        pc::Frame f;
        f.Number = uint64_t(n);
        f.Time = pc::VTime(n) * pc::kNanosPerSecond / 70;
        f.Window = window.data();
        f.Dac = dac.data();
        f.MaxScanLine = 0x41;
        f.Graphics = true;
        live.OnFrame(f);
    }
    EXPECT_GE(live.FramesPresented, uint64_t(kFrames / 2));
    EXPECT_GT(live.BuffersMade, 0u) << "the frames never waited for their sound";
    EXPECT_LE(live.BuffersMade, 24u);  // the sound queue's lead and the device's buffer in frames, with room
}

}  // namespace
