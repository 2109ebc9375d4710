#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "cubes/cubes.h"

namespace cubes {

namespace {

constexpr uint16_t kRowBytes = 320;

// One interpolated quantity of an edge or a span: its running value, its step (+1 or -1 as a
// 16-bit addend; a texel address steps by 270 for v), its distance and its error term. All of it
// is 16-bit and wraps, as on the 16-bit machine the fillers were written for.
struct Term {
    uint16_t Value = 0;
    uint16_t Step = 1;
    uint16_t Distance = 0;
    uint16_t Error = 0;
};

uint16_t Distance16(uint16_t start, uint16_t end) {
    return end >= start ? uint16_t(end - start) : uint16_t(start - end);
}

Term MakeTerm(uint16_t start, uint16_t end, uint16_t count, uint16_t extra) {
    Term t;
    t.Value = start;
    t.Step = end >= start ? 1 : 0xFFFF;
    t.Distance = uint16_t(Distance16(start, end) + extra);
    t.Error = count;
    return t;
}

// A refill loop adds the count N to the error term until the term turns positive. Under repeated
// addition of N the term runs round a cycle of 65536 / 2^k values (2^k the largest power of two
// dividing N); a loop that has not ended after one whole cycle never would. That happens only when
// N is 0 or 32768 as a 16-bit count (a height or span of 65536 or 32768), so the loop stops after
// one cycle instead of hanging. For every other count it ends well before.
uint32_t RefillLimit(uint16_t n) { return n == 0 ? 1u : 65536u >> std::countr_zero(n); }

// Textured edges: the first test is the borrow of e - d; they end one step past their end value.
void StepTexturedEdge(Term& t, uint16_t n, uint32_t limit) {
    if (t.Error < t.Distance) {
        t.Error = uint16_t(t.Error - t.Distance);
        uint32_t k = 0;
        do {
            t.Error = uint16_t(t.Error + n);
            t.Value = uint16_t(t.Value + t.Step);
        } while (int16_t(t.Error) <= 0 && ++k < limit);
    } else {
        t.Error = uint16_t(t.Error - t.Distance);
    }
}

// Textured spans step the texel address itself.
void StepTexturedSpan(uint16_t& address, Term& t, uint16_t n, uint32_t limit) {
    t.Error = uint16_t(t.Error - t.Distance);
    if (int16_t(t.Error) > 0) return;
    uint32_t k = 0;
    do {
        t.Error = uint16_t(t.Error + n);
        address = uint16_t(address + t.Step);
    } while (int16_t(t.Error) <= 0 && ++k < limit);
}

// Gouraud edges and spans: value first, then the refill, until the term is not negative.
void StepShaded(Term& t, uint16_t n, uint32_t limit) {
    t.Error = uint16_t(t.Error - t.Distance);
    if (int16_t(t.Error) > 0) return;
    uint32_t k = 0;
    do {
        t.Value = uint16_t(t.Value + t.Step);
        t.Error = uint16_t(t.Error + n);
    } while (int16_t(t.Error) < 0 && ++k < limit);
}

// The y-sort: compare-and-swap (2,3), (1,2), (1,3), twice, swapping only on a strictly greater
// first y (unsigned).
template <class Vertex>
void SortByY(Vertex& a, Vertex& b, Vertex& c) {
    for (int pass = 0; pass < 2; ++pass) {
        if (b.Y > c.Y) std::swap(b, c);
        if (a.Y > b.Y) std::swap(a, b);
        if (a.Y > c.Y) std::swap(a, c);
    }
}

// Row count of an edge from y0 to y1 (y1 >= y0): as a 16-bit error count and as a loop count.
uint16_t RowCount16(uint16_t y0, uint16_t y1) { return uint16_t(y1 - y0 + 1); }
uint32_t RowCount(uint16_t y0, uint16_t y1) { return uint32_t(uint16_t(y1 - y0)) + 1; }

// What both fillers' edges carry: X, whose value is the edge's offset into the target, and the
// edge's row count with its refill limit.
struct Edge {
    Term X;
    uint16_t Rows = 1;
    uint32_t Limit = 1;
};

template <class Vertex>
void AimEdge(Edge& e, const Vertex& from, const Vertex& to, uint16_t offset) {
    e.Rows = RowCount16(from.Y, to.Y);
    e.Limit = RefillLimit(e.Rows);
    e.X = MakeTerm(from.X, to.X, e.Rows, 1);
    e.X.Value = offset;
}

// The row between two edges: which is left (the other is right), where it starts, how many
// pixels it has and the refill limit for that count. `longWinsTies`: on equal offsets the long
// edge gives the left end.
template <class E>
struct SpanEnds {
    const E& Left;
    const E& Right;
    uint16_t Start = 0;
    uint32_t Pixels = 0;
    uint16_t Count = 0;  // Pixels as a 16-bit count
    uint32_t Limit = 1;
};

template <class E>
SpanEnds<E> SpanBetween(const E& longEdge, const E& shortEdge, bool longWinsTies) {
    const bool longIsLeft =
        longWinsTies ? longEdge.X.Value <= shortEdge.X.Value : longEdge.X.Value < shortEdge.X.Value;
    const E& left = longIsLeft ? longEdge : shortEdge;
    const E& right = longIsLeft ? shortEdge : longEdge;
    const uint32_t pixels = uint32_t(uint16_t(right.X.Value - left.X.Value)) + 1;
    return {left, right, left.X.Value, pixels, uint16_t(pixels), RefillLimit(uint16_t(pixels))};
}

struct TexturedEdge : Edge {
    Term U, V;
};

TexturedEdge AimTexturedEdge(const TexturedVertex& from, const TexturedVertex& to, uint16_t offset) {
    TexturedEdge e;
    AimEdge(e, from, to, offset);
    e.U = MakeTerm(from.U, to.U, e.Rows, 1);
    e.V = MakeTerm(from.V, to.V, e.Rows, 1);
    return e;
}

void StepEdge(TexturedEdge& e) {
    StepTexturedEdge(e.X, e.Rows, e.Limit);
    e.X.Value = uint16_t(e.X.Value + kRowBytes);
    StepTexturedEdge(e.U, e.Rows, e.Limit);
    StepTexturedEdge(e.V, e.Rows, e.Limit);
}

void TexturedSpan(pc::Segment target, pc::Segment texels, uint16_t textureOffset,
                  const TexturedEdge& longEdge, const TexturedEdge& shortEdge, uint8_t colourAdd) {
    // Equal offsets: the short edge gives the left end.
    const SpanEnds<TexturedEdge> row = SpanBetween(longEdge, shortEdge, false);
    Term u = MakeTerm(row.Left.U.Value, row.Right.U.Value, row.Count, 0);
    Term v = MakeTerm(row.Left.V.Value, row.Right.V.Value, row.Count, 0);
    v.Step = v.Step == 1 ? kTextureRowBytes : uint16_t(-kTextureRowBytes);
    uint16_t address =
        uint16_t(textureOffset + uint32_t(row.Left.V.Value) * kTextureRowBytes + row.Left.U.Value);
    for (uint32_t i = 0; i < row.Pixels; ++i) {
        target[uint16_t(row.Start + i)] = uint8_t(texels[address] + colourAdd);
        StepTexturedSpan(address, u, row.Count, row.Limit);
        StepTexturedSpan(address, v, row.Count, row.Limit);
    }
}

struct ShadedEdge : Edge {
    Term C;
};

ShadedEdge AimShadedEdge(const ShadedVertex& from, const ShadedVertex& to, uint16_t offset) {
    ShadedEdge e;
    AimEdge(e, from, to, offset);
    e.C = MakeTerm(from.Colour, to.Colour, e.Rows, 1);
    return e;
}

void StepEdge(ShadedEdge& e) {
    StepShaded(e.X, e.Rows, e.Limit);
    e.X.Value = uint16_t(e.X.Value + kRowBytes);
    StepShaded(e.C, e.Rows, e.Limit);
}

void ShadedSpan(pc::Segment target, const ShadedEdge& longEdge, const ShadedEdge& shortEdge) {
    // Equal offsets: the long edge gives the left end.
    const SpanEnds<ShadedEdge> row = SpanBetween(longEdge, shortEdge, true);
    // The ends carry 16-bit colours; the pixel is the low byte of the running value.
    Term c = MakeTerm(row.Left.C.Value, row.Right.C.Value, row.Count, 1);
    for (uint32_t i = 0; i < row.Pixels; ++i) {
        target[uint16_t(row.Start + i)] = uint8_t(c.Value);
        StepShaded(c, row.Count, row.Limit);
    }
}

// Both fillers walk a triangle alike: sorted by y, the long edge a-c against the short edge a-b
// down to b's row, then against b-c. aim(from, to, offset) sets an edge up; span(long, short)
// fills one row between them.
template <class Vertex, class Aim, class Span>
void WalkTriangle(Vertex a, Vertex b, Vertex c, Aim aim, Span span) {
    SortByY(a, b, c);
    const uint16_t offset = uint16_t(uint32_t(a.Y) * kRowBytes + a.X);
    auto longEdge = aim(a, c, offset);
    auto shortEdge = aim(a, b, offset);
    for (uint32_t row = RowCount(a.Y, b.Y); row > 0; --row) {
        span(longEdge, shortEdge);
        StepEdge(longEdge);
        StepEdge(shortEdge);
    }
    // The short edge turns at the middle vertex; its offset goes on from the row below it.
    shortEdge = aim(b, c, shortEdge.X.Value);
    for (uint32_t row = RowCount(b.Y, c.Y); row > 0; --row) {
        span(longEdge, shortEdge);
        StepEdge(longEdge);
        StepEdge(shortEdge);
    }
}

}  // namespace

void InitTriangleUnit(Cubes& cubes, pc::Pc&) { cubes.TriangleTarget = screen::kVgaSegment; }

// The words and the odd byte cover the count bytes from the offset on, wrapping in the segment:
// one block up to the segment's end and the rest from its start.
void ClearBuffer(pc::Pc& pc, pc::FarPtr address, uint16_t count) {
    uint8_t* s = pc::Seg(pc, address.Seg).Data();
    const uint32_t first = std::min<uint32_t>(count, 0x10000u - address.Offset);
    std::memset(s + address.Offset, 0, first);
    std::memset(s, 0, count - first);
}

// Word by word, upwards. Where neither side wraps and the two do not overlap in memory, that is
// one block copy; otherwise the words go one at a time, as their order then matters.
void CopyBuffer(pc::Pc& pc, pc::FarPtr source, pc::FarPtr destination, uint16_t count) {
    pc::Segment from = pc::Seg(pc, source.Seg);
    pc::Segment to = pc::Seg(pc, destination.Seg);
    const uint32_t bytes = count & ~1u;
    const uint32_t src = source.Linear(), dst = destination.Linear();
    if (source.Offset + bytes <= 0x10000 && destination.Offset + bytes <= 0x10000 &&
        (src + bytes <= dst || dst + bytes <= src)) {
        std::memcpy(to.Data() + destination.Offset, from.Data() + source.Offset, bytes);
        return;
    }
    for (uint32_t i = 0; i < count / 2u; ++i)
        to.Write16(uint16_t(destination.Offset + 2 * i), from.Read16(uint16_t(source.Offset + 2 * i)));
}

void TexturedTriangle(const Cubes& cubes, pc::Pc& pc, TexturedVertex a, TexturedVertex b,
                      TexturedVertex c, pc::FarPtr texture, uint8_t colourAdd) {
    const pc::Segment target = pc::Seg(pc, cubes.TriangleTarget);
    const pc::Segment texels = pc::Seg(pc, texture.Seg);
    WalkTriangle(a, b, c, AimTexturedEdge, [&](const TexturedEdge& longEdge, const TexturedEdge& shortEdge) {
        TexturedSpan(target, texels, texture.Offset, longEdge, shortEdge, colourAdd);
    });
}

void GouraudTriangle(const Cubes& cubes, pc::Pc& pc, ShadedVertex a, ShadedVertex b, ShadedVertex c) {
    const pc::Segment target = pc::Seg(pc, cubes.TriangleTarget);
    WalkTriangle(a, b, c, AimShadedEdge, [&](const ShadedEdge& longEdge, const ShadedEdge& shortEdge) {
        ShadedSpan(target, longEdge, shortEdge);
    });
}

}  // namespace cubes
