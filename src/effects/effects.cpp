#include "effects/effects.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

#include "pc/run_time.h"

namespace effects {

using pc::RoundHalfAway;

namespace {

constexpr uint16_t kVga = screen::kVgaSegment;
constexpr double kPi = std::numbers::pi;

// CRT controller: index port, data port and the maximum-scan-line register. 46h keeps bit 6 as
// mode 13h has it, turns double scanning off and shows each row on 6 + 1 = 7 scan lines, so of
// the 400 lines rows 0..56 take 399 and row 57 the last one.
constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint16_t kCrtcData = 0x3D5;
constexpr uint8_t kMaxScanLine = 0x09;
constexpr uint8_t kSevenLineRows = 0x46;

constexpr uint16_t kDotsOneTwoFrames = 381;
constexpr uint16_t kDotsThreeFourFrames = 500;
constexpr uint16_t kDotsRendererFrames = 550;
constexpr uint16_t kDotsRendererDots = 801;
constexpr uint16_t kPlasmaStretchBelow = 50;   // the set-up stretches rows while the count is lower
constexpr uint16_t kPlasmaOneResetAt = 51;
constexpr uint16_t kPlasmaOneFrames = 100;
constexpr uint16_t kPlasmaTwoRedFrom = 101;
constexpr uint16_t kPlasmaTwoFrames = 190;
constexpr uint16_t kMeltEndCount = 60;         // reached only after the counter wraps
constexpr uint16_t kHiddenRow200 = 320 * 200;

void SetSevenLineRows(pc::Pc& pc) {
    pc::Out8(pc, kCrtcIndex, kMaxScanLine);
    pc::Out8(pc, kCrtcData, kSevenLineRows);
}

// The dots palettes: a triangle wave of four ramps 0..63; entry 127 is written twice, both times
// black, and entry 255 keeps the standard palette's black.
void SetDotsTriangle(pc::Pc& pc, bool yellow) {
    SetSevenLineRows(pc);
    for (int n = 63; n >= 0; --n) {
        const uint8_t i = uint8_t(n);
        const uint8_t green = yellow ? i : 0;
        for (int entry : {n, 127 - n, 127 + n, 254 - n}) screen::SetDacEntry(pc, uint8_t(entry), i, green, 0);
    }
}

// One frame of dots one (even columns, rows 0..100) or two (columns 70..250, rows 0..55).
void DrawInterference(const Effects& fx, pc::Pc& pc, uint8_t a, uint8_t b, bool partOne) {
    const int lastRow = partOne ? 100 : 55;
    for (int y = 0; y <= lastRow; ++y) {
        const int s = fx.DotsSine[((partOne ? 2 * a : a) + y) % 255];
        const int c = fx.DotsCosine[(b + y) % 255];
        if (partOne) {
            for (int x = 159; x >= 0; --x) {
                const uint8_t v = uint8_t(c + fx.DotsSine[(s + x) % 255]);
                screen::PutPixel(pc, uint16_t(2 * x), uint16_t(y), uint8_t(v + 4 * x + 3 * y), kVga);
            }
        } else {
            for (int x = 250; x >= 70; --x) {
                const uint8_t v = uint8_t(c + fx.DotsSine[(s + x) % 255]);
                screen::PutPixel(pc, uint16_t(x), uint16_t(y), uint8_t(v + 4 * x + y), kVga);
            }
        }
    }
}

void RunInterference(Effects& fx, pc::Pc& pc, bool partOne) {
    BuildDotsSineCosine(fx);
    uint8_t a = 50, b = 90;
    for (uint16_t frame = 1; frame <= kDotsOneTwoFrames; ++frame) {
        --a;
        b = uint8_t(b + 2);
        DrawInterference(fx, pc, a, b, partOne);
        pc::PaceFrame(pc);  // the machine draws no faster than the display shows
    }
}

// Dots three (partFour false) and four: one dot per column on three drifting sine waves. A sum
// of -1 stores row 255; its dot lands where the 16-bit offset 320 * 255 + x puts it (rows 50 and
// 51) and the next frame erases it there through the same stored row.
void RunDotCurve(Effects& fx, pc::Pc& pc, bool partFour) {
    BuildDotsWaves(fx);
    fx.DotRows.fill(0);
    uint16_t p = 0, q = 25, r = 100;
    const uint8_t colour = partFour ? 25 : 12;
    for (uint16_t frame = 1; frame <= kDotsThreeFourFrames; ++frame) {
        fx.PrevDotRows = fx.DotRows;
        screen::WaitRetrace(pc);
        for (uint16_t x = 0; x < 320; ++x) {
            const uint16_t k = partFour ? uint16_t(uint16_t(uint16_t(x * x) + p) % 255) : uint16_t((x + 2 * p) % 255);
            const uint8_t row = uint8_t(fx.DotsWave25Cos[(x + q) % 255] + fx.DotsWave50[k] +
                                        fx.DotsWave25Sin[(x + r) % 255]);
            fx.DotRows[x] = row;
            screen::PutPixel(pc, x, fx.PrevDotRows[x], 0, kVga);
            screen::PutPixel(pc, x, row, colour, kVga);
        }
        p = uint16_t((p + 1) % 255);
        q = uint16_t((q + 254) % 255);
        r = uint16_t((r + 254) % 255);
    }
}

void FillWaves(Effects& fx, double shortStep, double shortAmp, double longStep, double longAmp) {
    for (size_t i = 0; i < fx.DotsShortWave.size(); ++i)
        fx.DotsShortWave[i] = uint8_t(50 + RoundHalfAway(shortAmp * std::sin(double(i) * shortStep)));
    for (size_t i = 0; i < fx.DotsLongWave.size(); ++i)
        fx.DotsLongWave[i] = uint8_t(50 + RoundHalfAway(longAmp * std::sin(double(i) * longStep)));
}

void DrawPlasmaRows(const Effects& fx, pc::Pc& pc, bool first) {
    const auto& ps = fx.PlasmaSine;
    for (int y = 0; y <= 200; ++y) {
        const int a = ps[(fx.PlasmaP + 4 * y) % 255];
        const int b = ps[fx.PlasmaQ % 255];
        // the first plasma runs to column 320, which is column 0 of the next row (overwritten
        // by that row) or, on row 200, part of the hidden rows
        for (int x = first ? 320 : 319; x >= 0; --x) {
            const int t1 = first ? ps[(b + ps[y] + 5 * x + 5 * y) % 255] : ps[(ps[y] + 5 * x + b + 3 * y) % 255];
            const int t2 = first ? ps[(a + x + 26 * y) % 255] : ps[(a + 3 * x + 7 * y) % 255];
            const uint8_t t = uint8_t(t1 + t2);
            screen::PutPixel(pc, uint16_t(x), uint16_t(y), uint8_t(ps[ps[t]] + y), kVga);
        }
    }
}

}  // namespace

uint16_t RandomBelow(Random& rng, uint16_t n) {
    rng.State = rng.State * 134775813u + 1u;
    return uint16_t((uint64_t(rng.State) * n) >> 32);
}

void SetDotsPaletteYellow(pc::Pc& pc) { SetDotsTriangle(pc, true); }
void SetDotsPaletteRed(pc::Pc& pc) { SetDotsTriangle(pc, false); }

void BuildDotsSineCosine(Effects& fx) {
    for (int i = 0; i < 256; ++i) {
        const double angle = 2 * kPi * i / 255;
        fx.DotsSine[i] = uint8_t(70 + RoundHalfAway(70 * std::sin(angle)));
        fx.DotsCosine[i] = uint8_t(70 + RoundHalfAway(70 * std::cos(angle)));
    }
}

// Entries 85 and 170 of the cosine wave are -12.5 exactly (cos 2pi/3, cos 4pi/3): like every
// other half they round away from zero, to -13.
void BuildDotsWaves(Effects& fx) {
    for (int i = 0; i < 256; ++i) {
        const double angle = 2 * kPi * i / 255;
        fx.DotsWave50[i] = uint8_t(99 + RoundHalfAway(50 * std::sin(angle)));
        fx.DotsWave25Cos[i] = int8_t(RoundHalfAway(25 * std::cos(angle)));
        fx.DotsWave25Sin[i] = int8_t(RoundHalfAway(25 * std::sin(angle)));
    }
}

void BuildDotsWavesFive(Effects& fx) { FillWaves(fx, 2 * kPi / 1100, 49, 4 * kPi / 1200, 39); }
void BuildDotsWavesSix(Effects& fx) { FillWaves(fx, -10 * kPi / 1100, 49, -10 * kPi / 1200, 39); }

// Part seven: products up to +-1100 kept as their low byte, so the waves jump about over 0..255.
void BuildDotsWavesSeven(Effects& fx) {
    const double k = 3 * kPi / 850;
    for (size_t i = 0; i < fx.DotsShortWave.size(); ++i)
        fx.DotsShortWave[i] = uint8_t(RoundHalfAway(double(i) * std::sin(double(i) * k)));
    for (size_t i = 0; i < fx.DotsLongWave.size(); ++i)
        fx.DotsLongWave[i] = uint8_t(RoundHalfAway(double(i) * std::cos(double(i) * k / 10)));
}

DotsPosition DotsRendererPosition(const Effects& fx, uint16_t j, int pA, int pB, int pC, int pD) {
    return {uint16_t(fx.DotsLongWave[(3 * j + pD) % 1200] + fx.DotsShortWave[(5 * j + pC) % 1100]),
            uint16_t(fx.DotsShortWave[(3 * j + pA) % 1100] + fx.DotsLongWave[(4 * j + pB) % 1200] + 60)};
}

void DotsRenderer(Effects& fx, pc::Pc& pc) {
    pc::Segment m = pc::Seg(pc, kVga);
    int pA = 100, pB = 800, pC = 300, pD = 700;
    for (uint16_t frame = 1; frame <= kDotsRendererFrames; ++frame) {
        screen::WaitRetrace(pc);
        for (uint16_t j = 0; j < kDotsRendererDots; ++j) {
            // each dot is erased and drawn before the next, so a later erase can take out an
            // earlier dot of the same frame
            m[DotsRendererPosition(fx, j, pA, pB, pC, pD).Offset()] = 0;
            m[DotsRendererPosition(fx, j, pA + 4, pB + 2, pC + 2, pD + 3).Offset()] = uint8_t(j % 32 + 32);
        }
        pA = (pA + 4) % 1100;
        pC = (pC + 2) % 1100;
        pB = (pB + 2) % 1200;
        pD = (pD + 3) % 1200;
    }
}

void DotsPartOne(Effects& fx, pc::Pc& pc) {
    screen::SetVideoMode(pc, 0x13);
    SetDotsPaletteYellow(pc);
    RunInterference(fx, pc, true);
}

// No mode switch: the flash before it left an all-0 screen and the 7-line rows.
void DotsPartTwo(Effects& fx, pc::Pc& pc) {
    SetDotsPaletteRed(pc);
    RunInterference(fx, pc, false);
}

void DotsPartThree(Effects& fx, pc::Pc& pc) { RunDotCurve(fx, pc, false); }
void DotsPartFour(Effects& fx, pc::Pc& pc) { RunDotCurve(fx, pc, true); }

void DotsPartFive(Effects& fx, pc::Pc& pc) {
    BuildDotsWavesFive(fx);
    DotsRenderer(fx, pc);
}

void DotsPartSix(Effects& fx, pc::Pc& pc) {
    BuildDotsWavesSix(fx);
    DotsRenderer(fx, pc);
}

void DotsPartSeven(Effects& fx, pc::Pc& pc) {
    BuildDotsWavesSeven(fx);
    DotsRenderer(fx, pc);
}

void BuildPlasmaSine(Effects& fx) {
    for (int i = 0; i < 256; ++i) fx.PlasmaSine[i] = uint8_t(70 + RoundHalfAway(40 * std::sin(i * 2 * kPi / 255)));
}

// Mode switch (clears the whole window, normal rows), the 7-line rows while the count is below
// 50, and a grey triangle wave; entry 64 keeps the standard palette's colour.
void PlasmaSetup(Effects& fx, pc::Pc& pc) {
    screen::SetVideoMode(pc, 0x13);
    if (fx.PlasmaFrameCount < kPlasmaStretchBelow) SetSevenLineRows(pc);
    for (int k = 63; k >= 0; --k) {
        const uint8_t g = uint8_t(k);
        for (int entry : {k, 128 - k, k + 128, 255 - k}) screen::SetDacEntry(pc, uint8_t(entry), g, g, g);
    }
}

void PlasmaOne(Effects& fx, pc::Pc& pc) {
    PlasmaSetup(fx, pc);
    BuildPlasmaSine(fx);
    fx.PlasmaFrameCount = 0;
    do {
        if (fx.PlasmaFrameCount == kPlasmaOneResetAt) PlasmaSetup(fx, pc);  // normal rows from here
        ++fx.PlasmaFrameCount;
        fx.PlasmaP = uint8_t(fx.PlasmaP - 20);
        fx.PlasmaQ = uint8_t(fx.PlasmaQ + 1);
        DrawPlasmaRows(fx, pc, true);
        pc::PaceFrame(pc);
    } while (fx.PlasmaFrameCount != kPlasmaOneFrames);
}

void PlasmaTwo(Effects& fx, pc::Pc& pc) {
    PlasmaSetup(fx, pc);
    fx.PlasmaFrameCount = 0;
    BuildPlasmaSine(fx);
    fx.PlasmaP = 50;
    fx.PlasmaQ = 90;
    do {
        fx.PlasmaP = uint8_t(fx.PlasmaP + 10);
        fx.PlasmaQ = uint8_t(fx.PlasmaQ + 1);
        ++fx.PlasmaFrameCount;
        if (fx.PlasmaFrameCount >= kPlasmaTwoRedFrom) {
            // the DAC keeps six bits of red: (k + 12) wraps to 0 at entry 179
            for (int k = 63; k >= 0; --k) screen::SetDacEntry(pc, uint8_t(k + 127), uint8_t(k + 12), uint8_t(k), uint8_t(k));
        }
        DrawPlasmaRows(fx, pc, false);
        pc::PaceFrame(pc);
    } while (fx.PlasmaFrameCount != kPlasmaTwoFrames);
}

// Smooths the picture upwards in two-pixel strips, darkening by one, while the hidden row 200
// is seeded at random. The counter grows by 101 per column and is compared with 60 after each
// column, so the melt ends when it has wrapped: 101 * n = 60 mod 65536 at n = 38,284 columns.
// 101 is odd, so that n always exists.
void PlasmaMelt(Effects& fx, pc::Pc& pc) {
    pc::Segment m = pc::Seg(pc, kVga);
    fx.PlasmaFrameCount = 0;
    uint16_t x = 0;
    for (;;) {
        for (int y = 0; y <= 200; y += 2) {
            ++fx.PlasmaFrameCount;
            const int at = 320 * y + x;  // the stores at y = 0 wrap to the window's hidden end
            const unsigned s = m[uint16_t(at - 2)] + m[uint16_t(at + 2)] + m[uint16_t(at)] + m[uint16_t(at + 640 + 2)];
            uint8_t v = uint8_t(s / 4);
            if (v != 0) --v;
            m[uint16_t(at - 640)] = v;
            m[uint16_t(at - 639)] = v;
            m[uint16_t(at - 320)] = v;
            m[uint16_t(at - 319)] = v;
        }
        m[uint16_t(kHiddenRow200 + x)] = uint8_t(160 * RandomBelow(fx.Rng, 2));
        x = uint16_t(x + 2);
        if (fx.PlasmaFrameCount == kMeltEndCount) break;
        if (x >= 320) {
            x = 0;
            pc::PaceFrame(pc);  // one sweep of the 160 even columns per frame
        }
    }
}

void PlasmaPart(Effects& fx, pc::Pc& pc) {
    PlasmaOne(fx, pc);
    PlasmaTwo(fx, pc);
    PlasmaMelt(fx, pc);
}

}  // namespace effects
