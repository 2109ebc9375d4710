// XM instruments: the envelope block and sample map as stored, sample headers (relative notes,
// finetunes, loop types, play lengths), more than 16 samples, and odd header sizes.
#include <gtest/gtest.h>

#include "loader_rig.h"
#include "modwriter/xm_writer.h"

namespace {

using loadertest::LoaderRig;
using modwriter::XmSong;

XmSong WithInstruments(size_t count) {
    XmSong song;
    song.Orders = {0};
    song.Patterns.emplace_back(4);
    song.Instruments.resize(count);
    return song;
}

TEST(XmInstruments, EnvelopeBlockAndSampleMap) {
    XmSong song = WithInstruments(2);
    auto& ins = song.Instruments[0];
    ins.Name = "instrument one, 22 ch!";
    ins.Samples.resize(3);
    for (auto& s : ins.Samples) s.Pcm = {1, 2};
    for (size_t n = 0; n < 96; ++n) ins.SampleMap[n] = uint8_t(n % 3);
    ins.SampleMap[95] = 0x1F;  // only the low nibble is kept
    ins.VolumeEnvelope.Points = {{0, 64}, {10, 40}, {25, 0x120 /* low byte kept */}, {60, 0}};
    ins.VolumeEnvelope.Flags = 0x07;
    ins.VolumeEnvelope.Sustain = 1;
    ins.VolumeEnvelope.LoopStart = 1;
    ins.VolumeEnvelope.LoopEnd = 2;
    ins.PanningEnvelope.Points = {{0, 32}, {0x1234, 0}, {0x1235, 64}};
    ins.PanningEnvelope.Flags = 0x03;
    ins.PanningEnvelope.Sustain = 2;
    ins.PanningEnvelope.LoopStart = 0;
    ins.PanningEnvelope.LoopEnd = 1;
    ins.VibratoType = 2;
    ins.VibratoSweep = 10;
    ins.VibratoDepth = 7;
    ins.VibratoRate = 33;
    ins.Fadeout = 0x0ABC;
    song.Instruments[1].Name = "no samples";
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song)), 0);
    ASSERT_EQ(rig.Song().InstrumentCount, 2);

    const player::Instrument head = rig.Instrument(0);
    EXPECT_STREQ(head.Name.data(), "instrument one, 22 ch!");
    EXPECT_EQ(head.HasEnvelopes, 1);
    EXPECT_EQ(head.SampleCount, 3);
    const player::EnvelopeBlock env = rig.Envelopes(0);
    for (unsigned n = 0; n < 95; ++n) EXPECT_EQ(env.SampleForNote(n), n % 3) << n;
    EXPECT_EQ(env.SampleForNote(95), 0x0F);
    EXPECT_EQ(env.SampleMap[0], 0x10);  // notes 0 and 1: the even note in the low nibble
    EXPECT_EQ(env.Volume.Flags, 0x07);
    EXPECT_EQ(env.Volume.Points, 4);
    EXPECT_EQ(env.Volume.X[0], 0);
    EXPECT_EQ(env.Volume.X[3], 60);
    EXPECT_EQ(env.Volume.Y[0], 64);
    EXPECT_EQ(env.Volume.Y[1], 40);
    EXPECT_EQ(env.Volume.Y[2], 0x20);
    EXPECT_EQ(env.Volume.Sustain, 1);
    EXPECT_EQ(env.Volume.LoopStart, 1);
    EXPECT_EQ(env.Volume.LoopEnd, 2);
    EXPECT_EQ(env.Pan.Flags, 0x03);
    EXPECT_EQ(env.Pan.Points, 3);
    EXPECT_EQ(env.Pan.X[1], 0x1234);
    EXPECT_EQ(env.Pan.X[2], 0x1235);
    EXPECT_EQ(env.Pan.Y[0], 32);
    EXPECT_EQ(env.Pan.Y[2], 64);
    EXPECT_EQ(env.Pan.Sustain, 2);
    EXPECT_EQ(env.Pan.LoopStart, 0);
    EXPECT_EQ(env.Pan.LoopEnd, 1);
    EXPECT_EQ(env.AutoVibType, 2);
    EXPECT_EQ(env.AutoVibSweep, 10);
    EXPECT_EQ(env.AutoVibDepth, 7);
    EXPECT_EQ(env.AutoVibRate, 33);
    EXPECT_EQ(env.Fadeout, 0x0ABC);

    const player::Instrument empty = rig.Instrument(1);
    EXPECT_STREQ(empty.Name.data(), "no samples");
    EXPECT_EQ(empty.HasEnvelopes, 0);
    EXPECT_EQ(empty.SampleCount, 0);
}

// Counts the twelve points cannot hold stop at 12; an envelope switched on without points is
// stored switched off, its other flags kept.
TEST(XmInstruments, PointCounts) {
    XmSong song = WithInstruments(2);
    for (auto& ins : song.Instruments) {
        ins.Samples.resize(1);
        ins.Samples[0].Pcm = {0};
    }
    song.Instruments[0].VolumeEnvelope.Points.resize(12);
    song.Instruments[0].VolumeEnvelope.PointCountField = 200;
    song.Instruments[0].VolumeEnvelope.Flags = 0x07;
    song.Instruments[0].PanningEnvelope.PointCountField = 13;
    song.Instruments[0].PanningEnvelope.Flags = 0x01;
    song.Instruments[1].VolumeEnvelope.Flags = 0x07;
    song.Instruments[1].PanningEnvelope.Flags = 0x03;
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song)), 0);
    EXPECT_EQ(rig.Envelopes(0).Volume.Points, 12);
    EXPECT_EQ(rig.Envelopes(0).Volume.Flags, 0x07);
    EXPECT_EQ(rig.Envelopes(0).Pan.Points, 12);
    EXPECT_EQ(rig.Envelopes(0).Pan.Flags, 0x01);
    EXPECT_EQ(rig.Envelopes(1).Volume.Points, 0);
    EXPECT_EQ(rig.Envelopes(1).Volume.Flags, 0x06);
    EXPECT_EQ(rig.Envelopes(1).Pan.Flags, 0x02);
}

TEST(XmInstruments, SampleHeaders) {
    struct Case {
        int8_t relative;
        int8_t finetune;
        uint8_t wantRelative;
        uint16_t wantRate;
    };
    const Case cases[] = {
        {13, -128, 0x11, 7894}, {-1, 127, 0xFB, 8856}, {-13, 0, 0xEB, 8363}, {0, 64, 0x00, 8608},
    };
    XmSong song = WithInstruments(1);
    auto& ins = song.Instruments[0];
    for (const Case& c : cases) {
        modwriter::XmSample s;
        s.RelativeNote = c.relative;
        s.Finetune = c.finetune;
        s.Pcm = {0, 1, 2, 3};
        ins.Samples.push_back(s);
    }
    ins.Samples[0].Name = "sample name 22 chars!!";
    ins.Samples[0].Volume = 0x33;
    ins.Samples[0].Panning = 0xC4;
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song)), 0);
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const player::Sample s = rig.Sample(0, i);
        EXPECT_EQ(int(s.RelativeNote), int(cases[i].wantRelative));
        EXPECT_EQ(s.C4Rate, cases[i].wantRate);
        EXPECT_EQ(s.PeriodFactor, 8363u * 4096u / cases[i].wantRate);
    }
    const player::Sample first = rig.Sample(0, 0);
    EXPECT_STREQ(first.Name.data(), "sample name 22 chars!!");
    EXPECT_EQ(first.Volume, 0x33);
    EXPECT_EQ(first.Panning, 0xC4);
    EXPECT_EQ(first.Muted, 0);
}

TEST(XmInstruments, LoopTypesAndPlayLengths) {
    struct Case {
        const char* name;
        bool is16Bit;
        uint32_t values;
        uint8_t type;
        uint32_t loopStart, loopLength;
        uint8_t wantType;
        uint32_t wantPlay;
    };
    const Case cases[] = {
        {"no loop", false, 100, 0, 10, 20, 0, 100},
        {"forward loop inside", false, 100, 1, 10, 20, 1, 30},
        {"bidirectional loop", false, 100, 2, 10, 90, 2, 100},
        {"type 3 kept", false, 100, 3, 0, 50, 3, 50},
        {"loop of length 0 is no loop", false, 100, 1, 40, 0, 0, 100},
        {"loop end beyond the data", false, 100, 1, 60, 60, 1, 100},
        {"16-bit forward loop", true, 100, 1, 20, 40, 1, 60},
        {"loop start far beyond: plays once", false, 100, 1, 0xFFFFFFF0u, 0x20, 0, 100},
    };
    XmSong song = WithInstruments(1);
    for (const Case& c : cases) {
        modwriter::XmSample s;
        s.Is16Bit = c.is16Bit;
        s.Pcm = std::vector<int32_t>(c.values, 0);
        s.LoopType = c.type;
        s.LoopStart = c.loopStart;
        s.LoopLength = c.loopLength;
        song.Instruments[0].Samples.push_back(s);
    }
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song)), 0);
    for (unsigned i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const player::Sample s = rig.Sample(0, i);
        EXPECT_EQ(s.LoopType, cases[i].wantType);
        EXPECT_EQ(s.PlayLength, cases[i].wantPlay);
        EXPECT_EQ(s.StoredLength, cases[i].values * (cases[i].is16Bit ? 2 : 1));
        EXPECT_EQ(s.SampleFormat, cases[i].is16Bit ? 1 : 0);
        EXPECT_EQ(s.LoopStart, cases[i].loopStart);
    }
}

// An instrument may declare more than the 16 samples a sample map can name: the first 16 are
// kept, the data of the others are passed over, and the next instrument reads right.
TEST(XmInstruments, MoreThanSixteenSamples) {
    XmSong song = WithInstruments(2);
    auto& big = song.Instruments[0];
    big.Samples.resize(20);
    for (size_t i = 0; i < 20; ++i) big.Samples[i].Pcm = std::vector<int32_t>(100 + i, int32_t(i));
    big.Samples[19].Is16Bit = true;
    auto& next = song.Instruments[1];
    next.Name = "after the twenty";
    next.Samples.resize(1);
    next.Samples[0].Pcm = {9, 8, 7};
    std::vector<uint8_t> f = modwriter::WriteXm(song);
    LoaderRig rig;
    ASSERT_EQ(rig.Load(f), 0);
    EXPECT_EQ(rig.Instrument(0).SampleCount, 16);
    EXPECT_EQ(rig.Sample(0, 15).StoredLength, 115u);
    EXPECT_STREQ(rig.Instrument(1).Name.data(), "after the twenty");
    const player::Sample s = rig.Sample(1, 0);
    EXPECT_EQ(s.StoredLength, 3u);
    EXPECT_EQ(rig.CardBytes(s.CardAddress, 3), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(rig.Song().ModuleBytes, f.size());
}

// A sample count far beyond the file: the headers past its end read as empty ones, the first
// sixteen samples keep what the file gave them, and the file is reported as ending early.
TEST(XmInstruments, ASampleCountBeyondTheFile) {
    XmSong song = WithInstruments(1);
    auto& ins = song.Instruments[0];
    ins.Samples.resize(17);
    for (size_t i = 0; i < 17; ++i) ins.Samples[i].Pcm = std::vector<int32_t>(10 + i, 3);
    ins.SampleCountField = 65535;
    LoaderRig rig;
    EXPECT_EQ(rig.Load(modwriter::WriteXm(song)), 6);
    EXPECT_EQ(rig.Instrument(0).SampleCount, 16);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(rig.Sample(0, i).StoredLength, 10u + i) << "sample " << i;
    EXPECT_EQ(rig.Song().InstrumentCount, 1);
}

// Header sizes other than the usual: a longer instrument header and longer sample headers are
// skipped past; a short instrument header leaves its missing fields 0.
TEST(XmInstruments, OddHeaderSizes) {
    XmSong song = WithInstruments(3);
    song.Instruments[0].HeaderSize = 300;
    song.Instruments[0].SampleHeaderSize = 64;
    song.Instruments[0].Samples.resize(2);
    song.Instruments[0].Samples[0].Pcm = {4, 5, 6};
    song.Instruments[0].Samples[1].Pcm = {-1, -2};
    song.Instruments[0].Fadeout = 0x1234;
    // 33 bytes with one sample: the sample count and the sample header size are there, the map
    // and the envelopes are not.
    song.Instruments[1].HeaderSize = 33;
    song.Instruments[1].Samples.resize(1);
    song.Instruments[1].Samples[0].Pcm = {7};
    song.Instruments[1].Fadeout = 0x4321;
    song.Instruments[2].Name = "last";
    std::vector<uint8_t> f = modwriter::WriteXm(song);
    LoaderRig rig;
    ASSERT_EQ(rig.Load(f), 0);
    EXPECT_EQ(rig.Envelopes(0).Fadeout, 0x1234);
    const player::Sample a = rig.Sample(0, 0), b = rig.Sample(0, 1);
    EXPECT_EQ(rig.CardBytes(a.CardAddress, 3), (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_EQ(rig.CardBytes(b.CardAddress, 2), (std::vector<uint8_t>{0xFF, 0xFE}));
    EXPECT_EQ(rig.Instrument(1).SampleCount, 1);
    EXPECT_EQ(rig.Envelopes(1).Fadeout, 0);
    const player::Sample c = rig.Sample(1, 0);
    EXPECT_EQ(rig.CardBytes(c.CardAddress, 1), (std::vector<uint8_t>{7}));
    EXPECT_STREQ(rig.Instrument(2).Name.data(), "last");
    EXPECT_EQ(rig.Song().ModuleBytes, f.size());
}

}  // namespace
