#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "effects/rig.h"

using effects_test::Rig;
using effects_test::Snapshot;

namespace {

using PartFn = std::function<void(effects::Effects&, pc::Pc&)>;

TEST(DotsTables, SineAndCosineOfPartsOneAndTwo) {
    effects::Effects fx;
    effects::BuildDotsSineCosine(fx);
    const uint8_t sine[8] = {70, 72, 73, 75, 77, 79, 80, 82};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fx.DotsSine[i], sine[i]) << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fx.DotsCosine[i], 140) << i;
    EXPECT_EQ(fx.DotsSine[255], 70);  // period 255
    EXPECT_EQ(*std::max_element(fx.DotsSine.begin(), fx.DotsSine.end()), 140);
    EXPECT_EQ(*std::min_element(fx.DotsCosine.begin(), fx.DotsCosine.end()), 0);
}

TEST(DotsTables, WavesOfPartsThreeAndFour) {
    effects::Effects fx;
    effects::BuildDotsWaves(fx);
    EXPECT_EQ(fx.DotsWave50[0], 99);
    EXPECT_EQ(fx.DotsWave25Cos[0], 25);
    EXPECT_EQ(fx.DotsWave25Sin[0], 0);
    // the two exact halves of the cosine wave, -12.5
    EXPECT_EQ(fx.DotsWave25Cos[85], -13);
    EXPECT_EQ(fx.DotsWave25Cos[170], -13);
    EXPECT_EQ(*std::min_element(fx.DotsWave50.begin(), fx.DotsWave50.end()), 49);
    EXPECT_EQ(*std::max_element(fx.DotsWave50.begin(), fx.DotsWave50.end()), 149);
    EXPECT_EQ(*std::min_element(fx.DotsWave25Sin.begin(), fx.DotsWave25Sin.end()), -25);
}

TEST(DotsTables, WavesOfPartsFiveToSeven) {
    struct Case {
        const char* part;
        void (*build)(effects::Effects&);
        int shortMin, shortMax, longMin, longMax;
    };
    const Case cases[] = {
        {"five", effects::BuildDotsWavesFive, 1, 99, 11, 89},
        {"six", effects::BuildDotsWavesSix, 1, 99, 11, 89},
        {"seven", effects::BuildDotsWavesSeven, 0, 255, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        effects::Effects fx;
        c.build(fx);
        auto [s0, s1] = std::minmax_element(fx.DotsShortWave.begin(), fx.DotsShortWave.end());
        auto [l0, l1] = std::minmax_element(fx.DotsLongWave.begin(), fx.DotsLongWave.end());
        EXPECT_EQ(*s0, c.shortMin);
        EXPECT_EQ(*s1, c.shortMax);
        EXPECT_EQ(*l0, c.longMin);
        EXPECT_EQ(*l1, c.longMax);
    }
    effects::Effects fx;
    effects::BuildDotsWavesFive(fx);
    EXPECT_EQ(fx.DotsShortWave[0], 50);
    EXPECT_EQ(fx.DotsLongWave[300], 50);
    EXPECT_EQ(fx.DotsLongWave[50], 70);   // 39 sin(pi/6) = 19.5
    EXPECT_EQ(fx.DotsLongWave[350], 30);  // -19.5
    effects::BuildDotsWavesSeven(fx);
    EXPECT_EQ(fx.DotsShortWave[0], 0);
    EXPECT_EQ(fx.DotsLongWave[0], 0);
    EXPECT_EQ(fx.DotsShortWave[400], 127);  // round(400 sin(4.435)) = -385, low byte
    EXPECT_EQ(fx.DotsShortWave[1000], 28);  // -996
    EXPECT_EQ(fx.DotsLongWave[1000], 190);  // 446
}

TEST(DotsPalette, TriangleWavesAndSevenLineRows) {
    struct Case { const char* name; void (*set)(pc::Pc&); bool yellow; };
    const Case cases[] = {{"yellow", effects::SetDotsPaletteYellow, true},
                          {"red", effects::SetDotsPaletteRed, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Mode13();
        rig.Pc.Video.Dac[255 * 3] = 7;  // marks entry 255, which the palette leaves alone
        c.set(rig.Pc);
        EXPECT_EQ(rig.MaxScanLine(), 0x46);
        for (int k = 0; k <= 254; ++k) {
            const int intensity = k <= 63 ? k : k <= 127 ? 127 - k : k <= 190 ? k - 127 : 254 - k;
            SCOPED_TRACE(k);
            EXPECT_EQ(rig.Dac(k)[0], intensity);
            EXPECT_EQ(rig.Dac(k)[1], c.yellow ? intensity : 0);
            EXPECT_EQ(rig.Dac(k)[2], 0);
        }
        EXPECT_EQ(rig.Dac(255)[0], 7);
        EXPECT_EQ(rig.Dac(15)[0], 15);  // what the flash after this dots part shows
    }
}

// Parts one and two: 381 frames, one a retrace; the first frame's colours; what stays 0.
TEST(DotsInterference, FirstFrameAndUntouchedPixels) {
    struct Pixel { int x, y, colour; };
    struct Case {
        const char* name;
        PartFn part;
        std::vector<Pixel> firstFrame;
        bool (*drawn)(int x, int y);
    };
    const Case cases[] = {
        {"one", effects::DotsPartOne, {{0, 0, 113}, {318, 0, 254}, {0, 100, 187}},
         [](int x, int y) { return x % 2 == 0 && y <= 100; }},
        {"two", effects::DotsPartTwo, {{70, 0, 53}, {250, 55, 149}},
         [](int x, int y) { return x >= 70 && x <= 250 && y <= 55; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Mode13();
        rig.Frames.Wanted = {1};
        c.part(rig.Fx, rig.Pc);
        EXPECT_EQ(rig.Frames.Shown, 381u);
        const Snapshot& first = rig.Frames.Got.at(1);
        EXPECT_EQ(first.MaxScanLine, 0x46);
        for (const Pixel& p : c.firstFrame) EXPECT_EQ(first.Pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
        int stray = 0, drawnNonZero = 0;
        for (int y = 0; y < 204; ++y)
            for (int x = 0; x < 320; ++x) {
                if (!c.drawn(x, y)) stray += rig.Pixel(x, y) != 0;
                else drawnNonZero += rig.Pixel(x, y) != 0;
            }
        EXPECT_EQ(stray, 0);
        EXPECT_GT(drawnNonZero, 1000);
        EXPECT_EQ(rig.MaxScanLine(), 0x46);  // left for the flash and the next part
    }
}

// Parts three and four: the rows of frame 1 (shown at the second retrace), the erase of the
// initial row 0, and every frame showing nothing but its own dots, the stray row 255 included.
TEST(DotsCurve, FirstFrameRowsAndCleanErase) {
    struct Case {
        const char* name;
        PartFn part;
        uint8_t colour;
        int rows[4];  // in columns 0, 1, 100, 319
    };
    const Case cases[] = {
        {"three", effects::DotsPartThree, 12, {135, 135, 81, 114}},
        {"four", effects::DotsPartFour, 25, {135, 135, 99, 82}},
    };
    const int columns[4] = {0, 1, 100, 319};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Mode13();
        for (int x = 0; x < 320; ++x) rig.Pixel(x, 0) = 9;  // frame 1 erases row 0 of every column
        rig.Frames.Wanted = {2};
        int strayFrames = 0, strayShown = 0, foreignPixels = 0;
        rig.Frames.OnEach = [&](uint64_t, const pc::Frame& f) {
            // the window holds the frame whose rows DotRows still has
            std::vector<bool> dot(0x10000, false);
            bool stray = false;
            for (int x = 0; x < 320; ++x) {
                const uint8_t row = rig.Fx.DotRows[x];
                dot[uint16_t(320 * row + x)] = true;
                if (row == 255) {
                    stray = true;
                    strayShown += f.Window[uint16_t(320 * 255 + x)] == c.colour;
                }
            }
            strayFrames += stray;
            for (uint32_t i = 0; i < 0x10000; ++i) foreignPixels += f.Window[i] != 0 && !dot[i];
        };
        c.part(rig.Fx, rig.Pc);
        EXPECT_EQ(rig.Frames.Shown, 500u);
        const Snapshot& first = rig.Frames.Got.at(2);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(columns[i]);
            EXPECT_EQ(first.Pixel(columns[i], c.rows[i]), c.colour);
            int inColumn = 0;
            for (int y = 0; y < 200; ++y) inColumn += first.Pixel(columns[i], y) != 0;
            EXPECT_EQ(inColumn, 1);
        }
        for (int x = 0; x < 320; ++x) EXPECT_NE(first.Pixel(x, 0), 9) << x;
        EXPECT_EQ(foreignPixels, 0);
        EXPECT_GT(strayFrames, 0);  // the sum of -1 does occur
        EXPECT_GT(strayShown, 0);   // and shows at offset 16064 + x
    }
}

TEST(DotsCurve, SquaredColumnTermWrapsInSixteenBits) {
    // column 256: 256 * 256 wraps to 0, so the term is p mod 255 and frame 1's row there equals
    // part three's formula with k = p = 0
    Rig rig;
    rig.Mode13();
    rig.Frames.Wanted = {2};
    effects::DotsPartFour(rig.Fx, rig.Pc);
    const effects::Effects& fx = rig.Fx;
    const uint8_t row = uint8_t(fx.DotsWave25Cos[(256 + 25) % 255] + fx.DotsWave50[0] +
                                fx.DotsWave25Sin[(256 + 100) % 255]);
    EXPECT_EQ(rig.Frames.Got.at(2).Pixel(256, row), 25);
}

// Parts five to seven: where the first frame's dots are erased and drawn.
TEST(DotsRenderer, FirstFramePositions) {
    struct Case {
        const char* name;
        void (*build)(effects::Effects&);
        uint16_t j;
        int previousRow, previousColumn, newRow, newColumn;  // -1: not given
        int newOffset;
    };
    const Case cases[] = {
        {"five, dot 0", effects::BuildDotsWavesFive, 0, 183, 220, 182, 220, 320 * 182 + 220},
        {"five, dot 1", effects::BuildDotsWavesFive, 1, -1, -1, 183, 220, 320 * 183 + 220},
        {"six, dot 0", effects::BuildDotsWavesSix, 0, 83, 112, 82, 119, 320 * 82 + 119},
        {"seven, dot 0", effects::BuildDotsWavesSeven, 0, -1, -1, 438, 404, 9492},  // row 29, column 212
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        effects::Effects fx;
        c.build(fx);
        const effects::DotsPosition before = effects::DotsRendererPosition(fx, c.j, 100, 800, 300, 700);
        const effects::DotsPosition after = effects::DotsRendererPosition(fx, c.j, 104, 802, 302, 703);
        if (c.previousRow >= 0) {
            EXPECT_EQ(before.Row, c.previousRow);
            EXPECT_EQ(before.Column, c.previousColumn);
        }
        EXPECT_EQ(after.Row, c.newRow);
        EXPECT_EQ(after.Column, c.newColumn);
        EXPECT_EQ(after.Offset(), c.newOffset);
    }
}

// 550 frames, one a retrace; frame 1 is shown at the second retrace, where the last dot drawn
// (dot 800, colour 32) is certain to be on the screen.
TEST(DotsRenderer, FramesAndTheLastDotOfFrameOne) {
    struct Case { const char* name; PartFn part; void (*build)(effects::Effects&); };
    const Case cases[] = {{"five", effects::DotsPartFive, effects::BuildDotsWavesFive},
                          {"six", effects::DotsPartSix, effects::BuildDotsWavesSix},
                          {"seven", effects::DotsPartSeven, effects::BuildDotsWavesSeven}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Mode13();
        rig.Frames.Wanted = {2};
        c.part(rig.Fx, rig.Pc);
        EXPECT_EQ(rig.Frames.Shown, 550u);
        effects::Effects fx;
        c.build(fx);
        const uint16_t last = effects::DotsRendererPosition(fx, 800, 104, 802, 302, 703).Offset();
        EXPECT_EQ(rig.Frames.Got.at(2).Window[last], 32);
    }
}

TEST(DotsRenderer, LastFrameStaysAndPartSevenReachesTheHiddenRows) {
    struct Case { const char* name; PartFn part; bool hidden; };
    const Case cases[] = {{"five", effects::DotsPartFive, false}, {"seven", effects::DotsPartSeven, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Mode13();
        c.part(rig.Fx, rig.Pc);
        int visible = 0, hidden = 0, outOfRange = 0;
        for (uint32_t i = 0; i < 0x10000; ++i) {
            const uint8_t v = rig.At(uint16_t(i));
            if (!v) continue;
            (i < 64000 ? visible : hidden) += 1;
            outOfRange += v < 32 || v > 63;
        }
        EXPECT_EQ(outOfRange, 0);
        EXPECT_LE(visible + hidden, 801);
        EXPECT_GT(visible, 400);
        EXPECT_EQ(hidden > 0, c.hidden);
    }
}

}  // namespace
