#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "cubes/cubes.h"

namespace {

using cubes::ShadedVertex;
using cubes::TexturedVertex;

constexpr uint16_t kTarget = 0x2000;
constexpr uint16_t kTexture = 0x4000;
constexpr uint8_t kUntouched = 0xEE;
constexpr uint8_t kLastTexel = 0x5A;  // the texture's byte at offset FFFFh

// A target and a texture of 64 KiB each, with guard bytes on both sides of the target.
struct FillerRig {
    pc::Pc Machine;
    cubes::Cubes Cubes;
    explicit FillerRig(uint8_t untouched = kUntouched) {
        Cubes.TriangleTarget = kTarget;
        std::fill_n(Machine.Mem.Linear(uint32_t(kTarget) * 16 - 16), 0x10000 + 32, untouched);
        pc::Segment tex = pc::Seg(Machine, kTexture);
        for (uint32_t v = 0; v < 200; ++v)
            for (uint32_t u = 0; u < 270; ++u) tex[uint16_t(v * 270 + u)] = uint8_t(u + 16 * v);
        tex[0xFFFF] = kLastTexel;
    }
    uint8_t Texel(uint16_t u, uint16_t v) { return uint8_t(u + 16 * v); }
    // The drawn pixels of row y: column -> colour.
    std::map<int, int> Row(int y) {
        std::map<int, int> row;
        pc::Segment t = pc::Seg(Machine, kTarget);
        for (int x = 0; x < 320; ++x)
            if (t[uint16_t(y * 320 + x)] != kUntouched) row[x] = t[uint16_t(y * 320 + x)];
        return row;
    }
    size_t Drawn() {
        size_t n = 0;
        pc::Segment t = pc::Seg(Machine, kTarget);
        for (uint32_t i = 0; i < 0x10000; ++i) n += t[uint16_t(i)] != kUntouched;
        return n;
    }
    bool GuardsIntact() {
        const uint8_t* below = Machine.Mem.Linear(uint32_t(kTarget) * 16 - 16);
        const uint8_t* above = Machine.Mem.Linear(uint32_t(kTarget) * 16 + 0x10000);
        for (int i = 0; i < 16; ++i)
            if (below[i] != kUntouched || above[i] != kUntouched) return false;
        return true;
    }
    void Gouraud(ShadedVertex a, ShadedVertex b, ShadedVertex c) {
        cubes::GouraudTriangle(Cubes, Machine, a, b, c);
    }
    void Textured(TexturedVertex a, TexturedVertex b, TexturedVertex c, uint8_t add = 0) {
        cubes::TexturedTriangle(Cubes, Machine, a, b, c, pc::FarPtr{0, kTexture}, add);
    }
};

using Row = std::map<int, int>;

Row Span(int from, std::vector<int> colours) {
    Row r;
    for (int c : colours) r[from++] = c;
    return r;
}

TEST(GouraudTriangle, SmallTriangleRowByRow) {
    FillerRig rig;
    rig.Gouraud({10, 10, 0}, {14, 10, 4}, {10, 14, 8});
    const std::map<int, Row> expected = {
        {9, {}},
        {10, Span(10, {0})},
        {11, Span(10, {1, 1, 2, 3, 4})},
        {12, Span(10, {3, 3, 4, 5})},
        {13, Span(10, {5, 5, 6})},
        {14, Span(10, {7, 7})},
        {15, Span(10, {8, 8})},  // the row below the bottom vertex
        {16, {}},
    };
    for (const auto& [y, row] : expected) {
        SCOPED_TRACE(y);
        EXPECT_EQ(rig.Row(y), row);
    }
    EXPECT_EQ(rig.Drawn(), 17u);
}

TEST(GouraudTriangle, ColourIsTheLowByteOfTheSixteenBitValue) {
    FillerRig rig;
    // the cube part hands in shades up to 328: the pixels show them modulo 256
    rig.Gouraud({10, 10, 300}, {14, 10, 304}, {10, 14, 308});
    EXPECT_EQ(rig.Row(11), Span(10, {45, 45, 46, 47, 48}));
    EXPECT_EQ(rig.Row(15), Span(10, {52, 52}));
}

TEST(TexturedTriangle, TheEdgeOvershootsByOneStep) {
    FillerRig rig;
    rig.Textured({10, 10, 0, 0}, {14, 10, 4, 0}, {10, 14, 0, 4});
    EXPECT_EQ(rig.Row(10), Span(10, {rig.Texel(0, 0)}));
    // six pixels, x = 10..15; the span walks u from 0 towards the short edge's 4
    EXPECT_EQ(rig.Row(11), Span(10, {rig.Texel(0, 0), rig.Texel(0, 0), rig.Texel(1, 0), rig.Texel(2, 0),
                                     rig.Texel(2, 0), rig.Texel(3, 0)}));
    EXPECT_TRUE(rig.Row(9).empty());
    EXPECT_TRUE(rig.Row(16).empty());
}

TEST(TexturedTriangle, ColourAddWrapsModulo256) {
    FillerRig rig;
    rig.Textured({10, 10, 5, 2}, {10, 10, 5, 2}, {10, 10, 5, 2}, 0xF0);
    EXPECT_EQ(rig.Row(10), Span(10, {uint8_t(rig.Texel(5, 2) + 0xF0)}));
}

TEST(Fillers, ThreeCoincidentVerticesDrawTwoPixels) {
    {
        SCOPED_TRACE("Gouraud: the vertex colour, then one further right and one brighter");
        FillerRig rig;
        rig.Gouraud({50, 60, 9}, {50, 60, 9}, {50, 60, 9});
        EXPECT_EQ(rig.Row(60), Span(50, {9}));
        EXPECT_EQ(rig.Row(61), Span(51, {10}));
        EXPECT_EQ(rig.Drawn(), 2u);
    }
    {
        SCOPED_TRACE("textured: the vertex's texel twice, straight below");
        FillerRig rig;
        rig.Textured({50, 60, 7, 3}, {50, 60, 7, 3}, {50, 60, 7, 3});
        EXPECT_EQ(rig.Row(60), Span(50, {rig.Texel(7, 3)}));
        EXPECT_EQ(rig.Row(61), Span(50, {rig.Texel(7, 3)}));
        EXPECT_EQ(rig.Drawn(), 2u);
    }
}

TEST(Fillers, ThreeEqualYValuesStillGiveTwoRows) {
    {
        SCOPED_TRACE("Gouraud");
        FillerRig rig;
        rig.Gouraud({20, 30, 1}, {40, 30, 1}, {30, 30, 1});
        EXPECT_FALSE(rig.Row(30).empty());
        EXPECT_FALSE(rig.Row(31).empty());
        EXPECT_EQ(rig.Drawn(), rig.Row(30).size() + rig.Row(31).size());
    }
    {
        SCOPED_TRACE("textured");
        FillerRig rig;
        rig.Textured({20, 30, 0, 0}, {40, 30, 20, 0}, {30, 30, 10, 0});
        EXPECT_FALSE(rig.Row(30).empty());
        EXPECT_FALSE(rig.Row(31).empty());
        EXPECT_EQ(rig.Drawn(), rig.Row(30).size() + rig.Row(31).size());
    }
}

TEST(Fillers, TheSortKeepsTheVertexOrderIrrelevant) {
    // the same triangle handed in all six orders draws the same pixels
    const ShadedVertex v[3] = {{100, 20, 3}, {130, 50, 40}, {90, 70, 17}};
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    FillerRig first;
    first.Gouraud(v[0], v[1], v[2]);
    for (const auto& o : orders) {
        SCOPED_TRACE(testing::Message() << o[0] << o[1] << o[2]);
        FillerRig rig;
        rig.Gouraud(v[o[0]], v[o[1]], v[o[2]]);
        for (int y = 19; y <= 72; ++y) ASSERT_EQ(rig.Row(y), first.Row(y)) << "row " << y;
    }
}

TEST(TexturedTriangle, TheExtraRowReadsInsideTheTexturesSegment) {
    FillerRig rig;
    // the long edge walks u from 1 to 0 and one step on, to 65535: texel address FFFFh with v = 0
    rig.Textured({10, 10, 1, 0}, {11, 10, 1, 0}, {10, 10, 0, 0});
    EXPECT_EQ(rig.Row(10), Span(10, {rig.Texel(1, 0)}));
    // the span from u = 65535 to u = 1 has a distance that wraps, so it stays on that texel
    EXPECT_EQ(rig.Row(11), Span(10, {kLastTexel, kLastTexel, kLastTexel}));
}

TEST(Fillers, WritesWrapInsideTheTargetSegment) {
    // rows 204 and 205 lie past offset FFFFh: they land at the start of the target
    FillerRig rig;
    rig.Gouraud({0, 204, 5}, {0, 204, 5}, {0, 205, 5});
    pc::Segment t = pc::Seg(rig.Machine, kTarget);
    EXPECT_EQ(t[uint16_t(204 * 320)], 5);  // 65280
    EXPECT_EQ(t[64], 5);                   // row 205 wraps to offset 64
    EXPECT_TRUE(rig.GuardsIntact());
}

TEST(Fillers, ASpanOfTheWholeSegmentEnds) {
    // In row 204 the two edges stand at x = 255 (offset FFFFh) and x = 256 (offset 0 after the
    // wrap): the span covers all 65536 bytes and its 16-bit pixel count is 0, so a refill loop
    // would add 0 to a negative error term for ever. The filler returns, having written the whole
    // target and nothing beside it. A byte counts as written when it differs from the background
    // in one of two runs on different backgrounds.
    struct Case {
        const char* what;
        void (*draw)(FillerRig&);
    };
    const Case cases[] = {
        {"Gouraud", [](FillerRig& r) { r.Gouraud({255, 203, 1}, {256, 204, 1}, {255, 206, 200}); }},
        {"textured", [](FillerRig& r) { r.Textured({254, 203, 0, 0}, {255, 203, 0, 0}, {256, 204, 0, 0}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillerRig a(0xEE), b(0x11);
        c.draw(a);
        c.draw(b);
        pc::Segment ta = pc::Seg(a.Machine, kTarget), tb = pc::Seg(b.Machine, kTarget);
        uint32_t written = 0;
        for (uint32_t i = 0; i < 0x10000; ++i) written += ta[uint16_t(i)] != 0xEE || tb[uint16_t(i)] != 0x11;
        EXPECT_EQ(written, 0x10000u);
        const uint8_t* below = a.Machine.Mem.Linear(uint32_t(kTarget) * 16 - 16);
        const uint8_t* above = a.Machine.Mem.Linear(uint32_t(kTarget) * 16 + 0x10000);
        EXPECT_TRUE(std::all_of(below, below + 16, [](uint8_t v) { return v == 0xEE; }));
        EXPECT_TRUE(std::all_of(above, above + 16, [](uint8_t v) { return v == 0xEE; }));
    }
}

TEST(BlockOperations, ClearAndCopyWorkInWords) {
    pc::Pc m;
    pc::Segment s = pc::Seg(m, 0x3000);
    pc::Segment d = pc::Seg(m, 0x5000);
    for (uint32_t i = 0; i < 0x10000; ++i) s[uint16_t(i)] = uint8_t(i * 7 + 1), d[uint16_t(i)] = 0xAA;
    cubes::CopyBuffer(m, {0, 0x3000}, {0, 0x5000}, 5);  // two words; the odd byte stays
    EXPECT_EQ(d[0], s[0]);
    EXPECT_EQ(d[3], s[3]);
    EXPECT_EQ(d[4], 0xAA);
    cubes::ClearBuffer(m, {0, 0x3000}, 5);  // two words and the odd byte
    EXPECT_EQ(s[4], 0);
    EXPECT_EQ(s[5], uint8_t(5 * 7 + 1));
    cubes::CopyBuffer(m, {0, 0x3000}, {0, 0x5000}, 64000);
    EXPECT_EQ(d[63999], s[63999]);
    EXPECT_EQ(d[64000], 0xAA);
}

// The block copies give what the word-by-word rules give, in every layout: offsets that wrap
// at the segment's end, odd counts, and source and destination overlapping either way round
// (the words then copy upwards one by one, so a destination above its source repeats it).
TEST(BlockOperations, ClearAndCopyMatchTheWordRulesWhereTheyWrapAndOverlap) {
    struct Case { const char* name; pc::FarPtr from, to; uint16_t count; };
    const Case cases[] = {
        {"apart", {0x0000, 0x3000}, {0x0000, 0x5000}, 64000},
        {"source wraps", {0xFF01, 0x3000}, {0x0010, 0x5000}, 1001},
        {"destination wraps", {0x0010, 0x3000}, {0xFFF0, 0x5000}, 300},
        {"destination just above", {0x0000, 0x3000}, {0x0006, 0x3000}, 400},
        {"destination just below", {0x0006, 0x3000}, {0x0000, 0x3000}, 400},
        {"overlap through other segments", {0x0100, 0x3000}, {0x0000, 0x3010}, 999},
        {"ends at the segment's end", {0x0000, 0x3000}, {0x0000, 0x5000}, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::Pc fast, rules;
        for (pc::Pc* m : {&fast, &rules})
            for (uint32_t a = 0x30000; a < 0x60000; ++a) *m->Mem.Linear(a) = uint8_t(a * 13 + (a >> 8));
        cubes::CopyBuffer(fast, c.from, c.to, c.count);
        pc::Segment from = pc::Seg(rules, c.from.Seg), to = pc::Seg(rules, c.to.Seg);
        for (uint32_t i = 0; i < c.count / 2u; ++i)
            to.Write16(uint16_t(c.to.Offset + 2 * i), from.Read16(uint16_t(c.from.Offset + 2 * i)));
        ASSERT_TRUE(std::equal(fast.Mem.Bytes.begin(), fast.Mem.Bytes.end(), rules.Mem.Bytes.begin()));
        cubes::ClearBuffer(fast, c.to, c.count);
        for (uint32_t i = 0; i < c.count; ++i) to[uint16_t(c.to.Offset + i)] = 0;
        ASSERT_TRUE(std::equal(fast.Mem.Bytes.begin(), fast.Mem.Bytes.end(), rules.Mem.Bytes.begin()));
    }
}

TEST(InitTriangleUnit, TargetsTheVideoWindow) {
    pc::Pc m;
    cubes::Cubes c;
    cubes::InitTriangleUnit(c, m);
    cubes::GouraudTriangle(c, m, {3, 2, 77}, {3, 2, 77}, {3, 2, 77});
    EXPECT_EQ(pc::Seg(m, 0xA000)[2 * 320 + 3], 77);
}

}  // namespace
