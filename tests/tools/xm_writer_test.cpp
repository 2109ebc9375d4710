// The XM writer's fields at the offsets of the published layout: the song header, the
// instrument header with its envelopes and vibrato, and the sample headers. A field one byte off
// would make every loader fixture test something else than it says.
#include <gtest/gtest.h>

#include <cstring>

#include "file_fields.h"
#include "modwriter/xm_writer.h"

namespace {

// A song with a distinctive value in every field checked.
modwriter::XmSong FixtureSong() {
    modwriter::XmSong song;
    song.Title = "a title of 20 chars!and more";
    song.Channels = 3;
    song.RestartOrder = 2;
    song.InitialSpeed = 7;
    song.InitialTempo = 131;
    song.Orders = {0, 1, 0, 1, 1};
    song.Patterns.emplace_back(2);
    song.Patterns[0].Cells[0][0] = {49, 1, 0x50, 0x0F, 0x06};
    song.Patterns.emplace_back(3);

    modwriter::XmInstrument inst;
    inst.Name = "lead";
    inst.SampleMap.fill(1);
    inst.SampleMap[0] = 0;
    inst.VolumeEnvelope.Flags = 3;
    inst.VolumeEnvelope.Points = {{0, 64}, {10, 32}, {300, 0}};
    inst.VolumeEnvelope.Sustain = 1;
    inst.VolumeEnvelope.LoopStart = 4;
    inst.VolumeEnvelope.LoopEnd = 5;
    inst.PanningEnvelope.Flags = 5;
    inst.PanningEnvelope.Points = {{0, 32}, {7, 60}};
    inst.PanningEnvelope.Sustain = 6;
    inst.PanningEnvelope.LoopStart = 7;
    inst.PanningEnvelope.LoopEnd = 8;
    inst.VibratoType = 2;
    inst.VibratoSweep = 11;
    inst.VibratoDepth = 9;
    inst.VibratoRate = 13;
    inst.Fadeout = 0x1234;
    inst.Samples.resize(2);
    modwriter::XmSample& s8 = inst.Samples[0];
    s8.Name = "eight";
    s8.Pcm = {1, 2, 3, -128, 127};
    s8.LoopType = 1;
    s8.LoopStart = 1;
    s8.LoopLength = 3;
    s8.Volume = 33;
    s8.Finetune = -5;
    s8.Panning = 0x44;
    s8.RelativeNote = -13;
    modwriter::XmSample& s16 = inst.Samples[1];
    s16.Is16Bit = true;
    s16.Pcm = {1000, -1000, 32767};
    s16.LoopType = 2;
    s16.LoopStart = 2;
    s16.LoopLength = 4;
    song.Instruments = {inst};
    return song;
}

TEST(XmWriterLayout, SongHeaderFields) {
    const std::vector<uint8_t> b = modwriter::WriteXm(FixtureSong());
    EXPECT_EQ(0, std::memcmp(b.data() + 17, "a title of 20 chars!", 20));
    EXPECT_EQ(b.at(37), 0x1A);
    struct Case { size_t at; uint16_t value; };
    const Case cases[] = {
        {64, 5}, {66, 2}, {68, 3}, {70, 2}, {72, 1}, {74, 1}, {76, 7}, {78, 131},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(U16(b, c.at), c.value);
    }
    EXPECT_EQ(b.at(80 + 3), 1);   // order table
    EXPECT_EQ(b.at(80 + 5), 0);   // past the song length
}

TEST(XmWriterLayout, InstrumentAndSampleHeaderFields) {
    modwriter::XmLayout layout;
    const std::vector<uint8_t> b = modwriter::WriteXm(FixtureSong(), layout);
    const size_t i = layout.InstrumentAt.at(0);
    EXPECT_EQ(0, std::memcmp(b.data() + i + 4, "lead", 5));
    struct Case { size_t at; unsigned value; };
    const Case bytes[] = {
        {33, 0}, {34, 1}, {128, 1},            // note-to-sample map
        {225, 3}, {226, 2},                    // point counts
        {227, 1}, {228, 4}, {229, 5},          // volume sustain, loop
        {230, 6}, {231, 7}, {232, 8},          // panning sustain, loop
        {233, 3}, {234, 5},                    // envelope types
        {235, 2}, {236, 11}, {237, 9}, {238, 13},  // auto-vibrato
    };
    for (const Case& c : bytes) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(b.at(i + c.at), c.value);
    }
    EXPECT_EQ(U16(b, i + 129 + 4), 10);   // second volume point: tick, then value
    EXPECT_EQ(U16(b, i + 129 + 6), 32);
    EXPECT_EQ(U16(b, i + 129 + 8), 300);
    EXPECT_EQ(U16(b, i + 177 + 6), 60);   // second panning point's value
    EXPECT_EQ(U16(b, i + 239), 0x1234);

    const size_t s8 = layout.SampleHeaderAt.at(0).at(0);
    EXPECT_EQ(U32(b, s8), 5u);
    EXPECT_EQ(U32(b, s8 + 4), 1u);
    EXPECT_EQ(U32(b, s8 + 8), 3u);
    EXPECT_EQ(b.at(s8 + 12), 33);
    EXPECT_EQ(static_cast<int8_t>(b.at(s8 + 13)), -5);
    EXPECT_EQ(b.at(s8 + 14), 0x01);
    EXPECT_EQ(b.at(s8 + 15), 0x44);
    EXPECT_EQ(static_cast<int8_t>(b.at(s8 + 16)), -13);
    EXPECT_EQ(0, std::memcmp(b.data() + s8 + 18, "eight", 6));
    const size_t s16 = layout.SampleHeaderAt.at(0).at(1);
    EXPECT_EQ(U32(b, s16), 6u);           // lengths count bytes
    EXPECT_EQ(b.at(s16 + 14), 0x12);      // 16-bit, ping-pong
    const size_t d8 = layout.SampleDataAt.at(0).at(0);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + d8, b.begin() + d8 + 5), (std::vector<uint8_t>{1, 1, 1, 0x7D, 0xFF}));
    EXPECT_EQ(b.size(), layout.SampleDataAt.at(0).at(1) + 6);
}

}  // namespace
