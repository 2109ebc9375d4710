#include <gtest/gtest.h>

#include <array>

#include "pc/pc.h"
#include "screen/screen.h"

namespace {

using screen::GetDacEntry;
using screen::SetDacEntry;

std::array<uint8_t, 3> Entry(pc::Pc& m, uint8_t i) {
    std::array<uint8_t, 3> c{};
    GetDacEntry(m, i, c[0], c[1], c[2]);
    return c;
}

TEST(Dac, KeepsTheLowSixBitsOfAWrite) {
    pc::Pc m;
    SetDacEntry(m, 5, 64, 65, 0xFF);
    EXPECT_EQ(Entry(m, 5), (std::array<uint8_t, 3>{0, 1, 63}));
    // the write index steps on after each entry, 255 wrapping to 0
    pc::Out8(m, 0x3C8, 255);
    for (uint8_t v : {1, 2, 3, 4, 5, 6}) pc::Out8(m, 0x3C9, v);
    EXPECT_EQ(Entry(m, 255), (std::array<uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(Entry(m, 0), (std::array<uint8_t, 3>{4, 5, 6}));
}

TEST(SetVideoMode, Mode13hClearsTheWindowAndLoadsTheStandardPalette) {
    pc::Pc m;
    pc::Seg(m, 0xA000)[0xFFFF] = 9;
    screen::SetVideoMode(m, 0x13);
    EXPECT_EQ(pc::Seg(m, 0xA000)[0xFFFF], 0);
    EXPECT_EQ(Entry(m, 6), (std::array<uint8_t, 3>{42, 21, 0}));   // brown
    EXPECT_EQ(Entry(m, 31), (std::array<uint8_t, 3>{63, 63, 63})); // last grey
    EXPECT_EQ(Entry(m, 32), (std::array<uint8_t, 3>{0, 0, 63}));   // first hue ring starts at blue
    EXPECT_EQ(m.Video.Crtc[0x09], 0x41);
}

TEST(PutPixel, OffsetWrapsAt64KiB) {
    pc::Pc m;
    screen::PutPixel(m, 0, 255, 7, 0xA000);
    EXPECT_EQ(pc::Seg(m, 0xA000)[16064], 7);  // 320 * 255 mod 65536: row 50, column 64
    screen::FillScreen(m, 0xAB, 0xA000);
    EXPECT_EQ(pc::Seg(m, 0xA000)[63999], 0xAB);
    EXPECT_EQ(pc::Seg(m, 0xA000)[64000], 0) << "the hidden rows are left alone";
}

TEST(WaitRetrace, TwoCallsReturnAtTwoRetraceStartsOneFrameApart) {
    pc::Pc m;
    screen::WaitRetrace(m);
    pc::VTime first = m.Clock.Now();
    EXPECT_EQ(first, pc::RetraceStart(1));
    EXPECT_TRUE(m.Video.InRetrace(first));
    screen::WaitRetrace(m);  // called inside the retrace: waits for the next one
    EXPECT_EQ(m.Clock.Now(), pc::RetraceStart(2));
    double hz = double(pc::kNanosPerSecond) / double(pc::RetraceStart(2) - pc::RetraceStart(1));
    EXPECT_NEAR(hz, 70.086, 0.001);
}

TEST(Fades, FadeOutSparesEntryZeroAndEndsBlack) {
    pc::Pc m;
    screen::SetVideoMode(m, 0x13);
    SetDacEntry(m, 0, 10, 20, 30);
    SetDacEntry(m, 1, 63, 63, 63);
    pc::VTime start = m.Clock.Now();
    screen::FadeOut(m);
    EXPECT_EQ(Entry(m, 0), (std::array<uint8_t, 3>{10, 20, 30}));
    for (int i = 1; i < 256; ++i) ASSERT_EQ(Entry(m, uint8_t(i)), (std::array<uint8_t, 3>{0, 0, 0})) << i;
    // 128 retraces
    EXPECT_NEAR(double(m.Clock.Now() - start) / 1e9, 128 / 70.086, 0.02);
}

TEST(Fades, FadeUpTestsRedAndBlueCrosswise) {
    struct Case {
        std::array<uint8_t, 3> start, afterOne, afterTwo;
    };
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 1}, {2, 0, 2}},       // only blue: red rises from 0
        {{63, 63, 63}, {0, 0, 0}, {0, 0, 0}},    // everything wraps to 0 and stays
        {{5, 0, 0}, {6, 0, 1}, {7, 0, 2}},       // red raises blue and then itself
        {{0, 62, 0}, {0, 63, 0}, {0, 0, 0}},     // green rises alone and wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.start[0]) * 10000 + c.start[1] * 100 + c.start[2]);
        pc::Pc m;
        SetDacEntry(m, 0, 1, 1, 1);
        SetDacEntry(m, 9, c.start[0], c.start[1], c.start[2]);
        // one step of the fade is one retrace wait plus one pass; run the fade step by step by
        // looking at the DAC at the retrace starts that follow
        struct Probe : pc::FrameSink {
            pc::Pc* M;
            std::vector<std::array<uint8_t, 3>> Seen;
            void OnFrame(const pc::Frame& f) override {
                Seen.push_back({f.Dac[27], f.Dac[28], f.Dac[29]});
            }
        } probe;
        probe.M = &m;
        m.Video.Sink = &probe;
        screen::FadeUp(m);
        ASSERT_GE(probe.Seen.size(), 3u);
        // frame 1 shows the start; the pass after it is step one, seen at frame 2
        EXPECT_EQ(probe.Seen[1], c.afterOne);
        EXPECT_EQ(probe.Seen[2], c.afterTwo);
        EXPECT_EQ(Entry(m, 0), (std::array<uint8_t, 3>{1, 1, 1})) << "entry 0 is not touched";
    }
}

TEST(Fades, FadeInToSavedRaisesEveryEntryToTheSavedPalette) {
    pc::Pc m;
    screen::Screen scr;
    SetDacEntry(m, 0, 40, 0, 20);
    SetDacEntry(m, 200, 63, 1, 0);
    screen::SavePalette(scr, m);
    for (int i = 0; i < 256; ++i) SetDacEntry(m, uint8_t(i), 0, 0, 0);
    SetDacEntry(m, 200, 63, 5, 0);  // above its saved green: stays
    screen::FadeInToSaved(scr, m);
    EXPECT_EQ(Entry(m, 0), (std::array<uint8_t, 3>{40, 0, 20}));
    EXPECT_EQ(Entry(m, 200), (std::array<uint8_t, 3>{63, 5, 0}));
}

}  // namespace
