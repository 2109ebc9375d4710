#include <gtest/gtest.h>

#include <vector>

#include "effects/rig.h"
#include "pc/standard_palette.h"

using effects_test::Rig;
using effects_test::Snapshot;

namespace {

TEST(RandomBelow, UnseededSequence) {
    effects::Random rng;
    const uint32_t states[4] = {0x00000001, 0x08088406, 0xDC6DAC1F, 0x33DC589C};
    for (uint32_t s : states) {
        effects::RandomBelow(rng, 2);
        EXPECT_EQ(rng.State, s);
    }
    struct Case { uint16_t n; uint16_t draws[4]; };
    const Case cases[] = {
        {2, {0, 0, 1, 0}},  // the melt's seeds 0, 0, 160, 0
        {100, {0, 3, 86, 20}},
        {65535, {0, 2056, 56428, 13276}},
        {1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        effects::Random fresh;
        for (uint16_t d : c.draws) EXPECT_EQ(effects::RandomBelow(fresh, c.n), d);
    }
}

TEST(PlasmaSine, PeriodAndPlateaus) {
    effects::Effects fx;
    effects::BuildPlasmaSine(fx);
    EXPECT_EQ(fx.PlasmaSine[0], 70);
    EXPECT_EQ(fx.PlasmaSine[255], 70);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fx.PlasmaSine[i] == 110, i >= 58 && i <= 70);
        EXPECT_EQ(fx.PlasmaSine[i] == 30, i >= 185 && i <= 197);
        EXPECT_GE(fx.PlasmaSine[i], 30);
        EXPECT_LE(fx.PlasmaSine[i], 110);
    }
}

TEST(PlasmaSetup, RowHeightByCountAndGreyTriangle) {
    struct Case { uint16_t count; uint8_t maxScanLine; };
    const Case cases[] = {{0, 0x46}, {49, 0x46}, {50, 0x41}, {100, 0x41}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Rig rig;
        rig.Mode13();
        rig.Pixel(5, 5) = 3;
        rig.At(0xFFFF) = 3;
        rig.Fx.PlasmaFrameCount = c.count;
        effects::PlasmaSetup(rig.Fx, rig.Pc);
        EXPECT_EQ(rig.MaxScanLine(), c.maxScanLine);
        EXPECT_EQ(rig.Pixel(5, 5), 0);  // the mode switch clears the whole window
        EXPECT_EQ(rig.At(0xFFFF), 0);
        for (int e = 0; e < 256; ++e) {
            SCOPED_TRACE(e);
            if (e == 64) {
                for (int k = 0; k < 3; ++k) EXPECT_EQ(rig.Dac(64)[k], pc::kStandardPalette[64 * 3 + k]);
                continue;
            }
            const int grey = e <= 63 ? e : e <= 128 ? 128 - e : e <= 191 ? e - 128 : 255 - e;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(rig.Dac(e)[k], grey);
        }
    }
}

// Pixels of the first frame of each plasma, worked out by hand from the frame's phases
// (first plasma P = 236, Q = 1; second P = 60, Q = 91).
TEST(Plasma, FirstFramesRowHeightsAndCounts) {
    Rig rig;
    std::vector<uint8_t> heights;
    rig.Frames.OnEach = [&](uint64_t, const pc::Frame& f) { heights.push_back(f.MaxScanLine); };
    rig.Frames.Wanted = {1, 52};
    effects::PlasmaOne(rig.Fx, rig.Pc);
    ASSERT_EQ(heights.size(), 100u);
    for (size_t i = 0; i < heights.size(); ++i) EXPECT_EQ(heights[i], i < 51 ? 0x46 : 0x41) << i + 1;
    EXPECT_EQ(rig.Fx.PlasmaP, uint8_t(-2000));  // P and Q carry on from the program's start
    EXPECT_EQ(rig.Fx.PlasmaQ, 100);

    struct Pixel { uint16_t offset; uint8_t colour; };
    const Snapshot& one = rig.Frames.Got.at(1);
    const Pixel firstPlasma[] = {{0, 102}, {319, 106}, {320 * 57 + 160, 162}, {320 * 199 + 5, 53},
                                 {64320, 49}};  // column 320 of hidden row 200
    for (const Pixel& p : firstPlasma) EXPECT_EQ(one.Window[p.offset], p.colour) << p.offset;

    rig.Frames = {};
    heights.clear();
    rig.Frames.OnEach = [&](uint64_t, const pc::Frame& f) { heights.push_back(f.MaxScanLine); };
    rig.Frames.Wanted = {1, 100, 101};
    effects::PlasmaTwo(rig.Fx, rig.Pc);
    ASSERT_EQ(heights.size(), 190u);
    for (uint8_t h : heights) EXPECT_EQ(h, 0x41);
    const Pixel secondPlasma[] = {{0, 108}, {319, 104}, {320 * 57 + 160, 145}, {320 * 199 + 5, 46}};
    for (const Pixel& p : secondPlasma) EXPECT_EQ(rig.Frames.Got.at(1).Window[p.offset], p.colour) << p.offset;

    // the red-tinted ramp from frame 101 on; its red wraps in the DAC at entry 179
    struct Entry { int frame, entry; uint8_t rgb[3]; };
    const Entry entries[] = {{100, 178, {50, 50, 50}}, {100, 179, {51, 51, 51}}, {101, 178, {63, 51, 51}},
                             {101, 179, {0, 52, 52}},  {101, 127, {12, 0, 0}},   {101, 191, {63, 63, 63}}};
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.frame * 1000 + e.entry);
        const Snapshot& s = rig.Frames.Got.at(e.frame);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(s.Dac[e.entry * 3 + k], e.rgb[k]);
    }
}

// On a window of one value the first sweep is worked out by hand: a cell averages four values
// below it and loses one; a column reads its left neighbour already melted once.
TEST(PlasmaMelt, FirstSweepSeedsAndEndByTheCountersWrap) {
    Rig rig;
    rig.Mode13();
    for (uint32_t i = 0; i < 0x10000; ++i) rig.At(uint16_t(i)) = 100;
    rig.Fx.PlasmaFrameCount = 190;
    rig.Frames.Wanted = {1};
    effects::PlasmaMelt(rig.Fx, rig.Pc);
    EXPECT_EQ(rig.Frames.Shown, 239u);  // one frame per full sweep of 160 columns

    // 38,284 column steps, one random draw each
    effects::Random expected;
    for (int i = 0; i < 38284; ++i) effects::RandomBelow(expected, 2);
    EXPECT_EQ(rig.Fx.Rng.State, expected.State);

    const Snapshot& first = rig.Frames.Got.at(1);
    struct Cell { int x, y; uint8_t value; };
    const Cell cells[] = {
        {0, 0, 99}, {1, 0, 99}, {0, 1, 99}, {2, 0, 98}, {3, 1, 98}, {160, 100, 98}, {319, 150, 98},
        {0, 200, 0}, {2, 200, 0}, {4, 200, 160},  // the first seeds
        {1, 200, 100},                           // odd columns of row 200 are never written
    };
    for (const Cell& c : cells) EXPECT_EQ(first.Pixel(c.x, c.y), c.value) << c.x << "," << c.y;
    // the stores for rows -2 and -1 wrap to the end of the window
    EXPECT_EQ(first.Window[64896], 99);
    EXPECT_EQ(first.Window[65216 + 1], 99);
}

TEST(PlasmaPart, RunsBothPlasmasAndTheMelt) {
    Rig rig;
    rig.Mode13();
    effects::PlasmaPart(rig.Fx, rig.Pc);
    EXPECT_EQ(rig.Frames.Shown, 100u + 190u + 239u);
    EXPECT_EQ(rig.MaxScanLine(), 0x41);
    EXPECT_EQ(rig.Pc.Video.Mode, 0x13);
    // the melt darkens: far fewer bright cells than a plasma frame has
    int bright = 0;
    for (int i = 0; i < 64000; ++i) bright += rig.At(uint16_t(i)) >= 128;
    EXPECT_LT(bright, 2000);
}

}  // namespace
