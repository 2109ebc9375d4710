// The XM writer against the published layout: fields at their file offsets, cell packing and the
// delta coding of sample data. Fixtures of the loader tests rely on exactly these bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "modwriter/xm_writer.h"

namespace {

using modwriter::XmCell;
using modwriter::XmCellPacking;

uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

// A song with distinctive values in every header field.
modwriter::XmSong FixtureSong() {
    modwriter::XmSong song;
    song.Title = "a title of 20 chars!and more";
    song.Channels = 3;
    song.RestartOrder = 2;
    song.Speed = 7;
    song.Tempo = 131;
    song.Orders = {0, 1, 0, 1, 1};
    modwriter::XmPattern p0;
    p0.Rows = 2;
    modwriter::CellAt(p0, song.Channels, 0, 0) = XmCell{49, 1, 0x50, 0x0F, 0x06};
    modwriter::CellAt(p0, song.Channels, 1, 2) = XmCell{97, 0, 0, 0, 0};
    modwriter::XmPattern p1;
    p1.Rows = 3;
    p1.WriteEmpty = true;
    song.Patterns = {p0, p1};

    modwriter::XmInstrument inst;
    inst.Name = "lead";
    modwriter::MapAllNotes(inst, 1);
    inst.SampleMap[0] = 0;
    inst.VolumeEnvelope.Flags = 3;
    inst.VolumeEnvelope.Points = {{0, 64}, {10, 32}, {300, 0}};
    inst.VolumeEnvelope.Sustain = 1;
    inst.VibratoDepth = 9;
    inst.Fadeout = 0x1234;
    modwriter::XmSample s8;
    s8.Data = {1, 2, 3, -128, 127};
    s8.Loop = modwriter::XmLoop::Forward;
    s8.LoopStart = 1;
    s8.LoopLength = 3;
    s8.Finetune = -5;
    s8.RelativeNote = -13;
    modwriter::XmSample s16;
    s16.Is16Bit = true;
    s16.Data = {1000, -1000, 32767};
    s16.Loop = modwriter::XmLoop::PingPong;
    s16.LoopStart = 1;
    s16.LoopLength = 2;
    inst.Samples = {s8, s16};
    modwriter::XmInstrument empty;
    empty.Name = "none";
    song.Instruments = {inst, empty};
    return song;
}

TEST(XmWriter, HeaderFieldsSitAtTheirOffsets) {
    const std::vector<uint8_t> b = modwriter::WriteXm(FixtureSong());
    ASSERT_GT(b.size(), 336u);
    EXPECT_EQ(0, std::memcmp(b.data(), "Extended Module: ", 17));
    EXPECT_EQ(0, std::memcmp(b.data() + 17, "a title of 20 chars!", 20));
    EXPECT_EQ(b[37], 0x1A);
    EXPECT_EQ(U16(b, 58), 0x0104);
    EXPECT_EQ(U32(b, 60), 276u);
    EXPECT_EQ(U16(b, 64), 5);   // song length
    EXPECT_EQ(U16(b, 66), 2);   // restart
    EXPECT_EQ(U16(b, 68), 3);   // channels
    EXPECT_EQ(U16(b, 70), 2);   // patterns
    EXPECT_EQ(U16(b, 72), 2);   // instruments
    EXPECT_EQ(U16(b, 74), 1);   // linear frequencies
    EXPECT_EQ(U16(b, 76), 7);   // speed
    EXPECT_EQ(U16(b, 78), 131); // tempo
    EXPECT_EQ(b[80 + 3], 1);
    EXPECT_EQ(b[80 + 5], 0);
}

TEST(XmWriter, PatternsPackCellsAndEmptyPatternsHaveNoData) {
    const std::vector<uint8_t> b = modwriter::WriteXm(FixtureSong());
    size_t at = 336;  // 60 + 276
    EXPECT_EQ(U32(b, at), 9u);
    EXPECT_EQ(b[at + 4], 0);
    EXPECT_EQ(U16(b, at + 5), 2);
    // Row 0: a full cell, two empty ones; row 1: empty, empty, key-off alone.
    const std::vector<uint8_t> data = {49, 1, 0x50, 0x0F, 0x06, 0x80, 0x80, 0x80, 0x80, 0x81, 97};
    ASSERT_EQ(U16(b, at + 7), data.size());
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + at + 9, b.begin() + at + 9 + data.size()), data);
    at += 9 + data.size();
    EXPECT_EQ(U16(b, at + 5), 3);
    EXPECT_EQ(U16(b, at + 7), 0);
}

TEST(XmWriter, PackingModes) {
    modwriter::XmPattern p;
    p.Rows = 1;
    modwriter::CellAt(p, 2, 0, 0) = XmCell{0, 0, 0, 0, 0x37};   // arpeggio: parameter only
    modwriter::CellAt(p, 2, 0, 1) = XmCell{13, 2, 0x40, 0x0C, 0x20};
    struct Case { XmCellPacking packing; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        {XmCellPacking::Auto, {0x90, 0x37, 13, 2, 0x40, 0x0C, 0x20}},
        {XmCellPacking::AlwaysPacked, {0x90, 0x37, 0x9F, 13, 2, 0x40, 0x0C, 0x20}},
        {XmCellPacking::AlwaysFull, {0, 0, 0, 0, 0x37, 13, 2, 0x40, 0x0C, 0x20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.packing));
        EXPECT_EQ(modwriter::PackXmPattern(p, 2, c.packing), c.bytes);
    }
}

TEST(XmWriter, InstrumentsSamplesAndDeltaCodedData) {
    const std::vector<uint8_t> b = modwriter::WriteXm(FixtureSong());
    size_t at = 336 + 9 + 11 + 9;
    EXPECT_EQ(U32(b, at), 263u);
    EXPECT_EQ(0, std::memcmp(b.data() + at + 4, "lead", 5));
    EXPECT_EQ(U16(b, at + 27), 2);
    EXPECT_EQ(U32(b, at + 29), 40u);
    EXPECT_EQ(b[at + 33], 0);
    EXPECT_EQ(b[at + 33 + 95], 1);
    EXPECT_EQ(U16(b, at + 129 + 4), 10);   // second volume point: tick, value
    EXPECT_EQ(U16(b, at + 129 + 6), 32);
    EXPECT_EQ(b[at + 225], 3);            // volume points
    EXPECT_EQ(b[at + 227], 1);            // sustain
    EXPECT_EQ(b[at + 233], 3);            // volume type
    EXPECT_EQ(b[at + 237], 9);            // vibrato depth
    EXPECT_EQ(U16(b, at + 239), 0x1234);
    at += 263;
    // 8-bit sample header: lengths in bytes.
    EXPECT_EQ(U32(b, at), 5u);
    EXPECT_EQ(U32(b, at + 4), 1u);
    EXPECT_EQ(U32(b, at + 8), 3u);
    EXPECT_EQ(static_cast<int8_t>(b[at + 13]), -5);
    EXPECT_EQ(b[at + 14], 0x01);
    EXPECT_EQ(static_cast<int8_t>(b[at + 16]), -13);
    at += 40;
    // 16-bit sample header: lengths in bytes, type bit 4, ping-pong loop.
    EXPECT_EQ(U32(b, at), 6u);
    EXPECT_EQ(U32(b, at + 4), 2u);
    EXPECT_EQ(U32(b, at + 8), 4u);
    EXPECT_EQ(b[at + 14], 0x12);
    at += 40;
    const std::vector<uint8_t> d8 = {1, 1, 1, 0x7D, 0xFF};   // 1, +1, +1, -131 mod 256, +255
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + at, b.begin() + at + 5), d8);
    at += 5;
    EXPECT_EQ(U16(b, at), 1000);
    EXPECT_EQ(U16(b, at + 2), static_cast<uint16_t>(-2000));
    EXPECT_EQ(U16(b, at + 4), static_cast<uint16_t>(32767 + 1000));
    at += 6;
    // The instrument without samples has the short header and nothing after it.
    EXPECT_EQ(U32(b, at), 29u);
    EXPECT_EQ(U16(b, at + 27), 0);
    EXPECT_EQ(b.size(), at + 29);
}

TEST(XmWriter, HeaderSizeMovesTheFirstPattern) {
    for (uint32_t size : {276u, 300u, 100u}) {
        SCOPED_TRACE(size);
        modwriter::XmSong song = FixtureSong();
        song.HeaderSize = size;
        const std::vector<uint8_t> b = modwriter::WriteXm(song);
        EXPECT_EQ(U32(b, 60), size);
        EXPECT_EQ(U32(b, 60 + size), 9u);      // pattern header length
        EXPECT_EQ(U16(b, 60 + size + 5), 2);   // rows of pattern 0
    }
}

}  // namespace
