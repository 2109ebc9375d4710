// The S3M loader: header fields, the channel map and its pans, the order list, packed patterns
// and their limits, the sample records and the unsigned upload, and the real modules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "loader_rig.h"
#include "modwriter/s3m_writer.h"
#include "player/load_s3m.h"

namespace {

using loadertest::Cell;
using loadertest::LoaderRig;
using modwriter::S3mCommand;
using modwriter::S3mSong;

S3mSong OnePattern() {
    S3mSong song;
    song.Orders = {0};
    song.Patterns.resize(1);
    return song;
}

TEST(S3mLoader, HeaderFields) {
    S3mSong song = OnePattern();
    song.Title = "S3M title of 28 characters!";  // 27 characters and one more below
    song.Title += '#';
    song.GlobalVolume = 0x2A;
    song.InitialSpeed = 0xFE;
    song.InitialTempo = 0x91;
    song.Flags = 0x10;  // Amiga limits
    song.TrackerVersion = 0x1301;
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteS3m(song)), 0);
    const player::Song& s = rig.Song();
    EXPECT_EQ(s.FormatKind, player::kFormatS3m);
    EXPECT_STREQ(s.Title.data(), "S3M title of 28 characters!#");
    EXPECT_EQ(s.InitialGlobalVolume, 0x2A);
    EXPECT_EQ(s.InitialSpeed, 0xFE);
    EXPECT_EQ(s.InitialTempo, 0x91);
    EXPECT_EQ(s.PeriodMin, 453u);
    EXPECT_EQ(s.PeriodMax, 3424u);
    EXPECT_EQ(s.FastVolumeSlides, 0);
    EXPECT_EQ(s.TempoRule, 1);
    EXPECT_EQ(s.OffsetPastEndStops, 0);
    EXPECT_EQ(s.XmInstrumentRules, 0);
    EXPECT_EQ(s.LinearFrequencies, 0);
    EXPECT_EQ(s.RestartOrder, 0);
    EXPECT_EQ(s.StereoPanning, 1);
    EXPECT_EQ(s.PatternLastRow[0], 63);
    EXPECT_EQ(s.PatternLastRow[255], 63);
}

TEST(S3mLoader, TempoLimitsAndFastSlides) {
    struct Case {
        uint8_t tempo;
        uint16_t flags;
        uint16_t version;
        uint8_t wantTempo;
        uint32_t wantMin, wantMax;
        uint8_t wantFast;
    };
    const Case cases[] = {
        {0x20, 0x00, 0x1320, 127, 4, 27392, 0},   // 32 or less: 127
        {0x21, 0x00, 0x1320, 33, 4, 27392, 0},
        {0x00, 0x40, 0x1320, 127, 4, 27392, 1},   // fast slides by flag
        {0xFF, 0x00, 0x1300, 255, 4, 27392, 1},   // fast slides by tracker version 1300h
        {0x7D, 0x50, 0x1320, 125, 453, 3424, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.tempo));
        S3mSong song = OnePattern();
        song.InitialTempo = c.tempo;
        song.Flags = c.flags;
        song.TrackerVersion = c.version;
        LoaderRig rig;
        ASSERT_EQ(rig.Load(modwriter::WriteS3m(song)), 0);
        EXPECT_EQ(rig.Song().InitialTempo, c.wantTempo);
        EXPECT_EQ(rig.Song().PeriodMin, c.wantMin);
        EXPECT_EQ(rig.Song().PeriodMax, c.wantMax);
        EXPECT_EQ(rig.Song().FastVolumeSlides, c.wantFast);
    }
}

TEST(S3mLoader, ChannelMapAndPans) {
    S3mSong song = OnePattern();
    song.ChannelSettings.fill(0xFF);
    const uint8_t settings[] = {0, 8, 0xFF, 9, 1, 0x10 /* AdLib */, 0x1A /* AdLib */};
    std::memcpy(song.ChannelSettings.data(), settings, sizeof settings);
    for (uint8_t ch = 0; ch < 7; ++ch) song.Patterns[0].Rows[ch][ch] = {uint8_t(0x40 + ch), 1, 0xFF, 0, 0};

    LoaderRig stereo;
    ASSERT_EQ(stereo.Load(modwriter::WriteS3m(song)), 0);
    EXPECT_EQ(stereo.Song().FileChannels, 4);
    EXPECT_EQ(stereo.Song().UsedChannels, 4);
    EXPECT_EQ(std::vector<uint8_t>(stereo.Song().ChannelPan.begin(), stereo.Song().ChannelPan.begin() + 4),
              (std::vector<uint8_t>{0, 2, 2, 0}));
    const auto rows = stereo.Rows(0);
    EXPECT_EQ(rows[0][0].Note, 0x40);
    EXPECT_EQ(rows[1][1].Note, 0x41);
    EXPECT_TRUE(rows[2][2].Empty()) << "file channel 2 is unused: its cell is dropped";
    EXPECT_EQ(rows[3][2].Note, 0x43);
    EXPECT_EQ(rows[4][3].Note, 0x44);
    for (int r = 5; r < 7; ++r)
        for (int c = 0; c < 32; ++c) EXPECT_TRUE(rows[r][c].Empty()) << "AdLib row " << r;

    // Mono: every channel in the centre; explicit default pans win where their bit 5 is set.
    song.MasterVolume = 0x30;
    song.WriteDefaultPans = true;
    song.DefaultPans.fill(0);
    song.DefaultPans[1] = 0x2C;  // explicit position 12
    song.DefaultPans[2] = 0x25;  // unused channel: nothing to set
    song.DefaultPans[3] = 0x0F;  // bit 5 clear: ignored
    LoaderRig mono;
    ASSERT_EQ(mono.Load(modwriter::WriteS3m(song)), 0);
    EXPECT_EQ(mono.Song().StereoPanning, 0);
    EXPECT_EQ(std::vector<uint8_t>(mono.Song().ChannelPan.begin(), mono.Song().ChannelPan.begin() + 4),
              (std::vector<uint8_t>{1, 0x2C, 1, 1}));
}

TEST(S3mLoader, OrderListMarkers) {
    struct Case {
        std::vector<uint8_t> file;
        std::vector<uint8_t> orders;
        uint16_t patternCount;
    };
    const std::vector<Case> cases = {
        {{0, 1, 0xFE, 2, 0xFF, 3}, {0, 1, 2}, 3},
        {{0xFE, 0xFE, 4, 0xFE}, {4}, 5},
        {{0xFF, 1, 2}, {}, 0},
        {{7, 2, 7, 0}, {7, 2, 7, 0}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        S3mSong song;
        song.Orders = c.file;
        song.Patterns.resize(8);
        LoaderRig rig;
        ASSERT_EQ(rig.Load(modwriter::WriteS3m(song)), 0);
        EXPECT_EQ(rig.Song().OrderCount, c.orders.size());
        EXPECT_EQ(std::vector<uint8_t>(rig.Song().Orders.begin(), rig.Song().Orders.begin() + rig.Song().OrderCount),
                  c.orders);
        EXPECT_EQ(rig.Song().PatternCount, c.patternCount);
        EXPECT_EQ(rig.Song().FilePatternCount, 8);
    }
}

TEST(S3mLoader, PackedCells) {
    S3mSong song = OnePattern();
    auto& rows = song.Patterns[0].Rows;
    rows[0][0] = {0x40, 1, 0xFF, 0, 0};                  // C-4, instrument 1
    rows[0][1] = {0xFE, 0, 0xFF, 0, 0};                  // note cut, no instrument
    rows[0][2] = {0xFF, 0, 33, 0, 0};                    // volume only
    rows[0][3] = {0x7B, 99, 0, S3mCommand('A'), 0x03};   // B-7, instrument 99, volume 0, speed 3
    rows[1][3] = {0xFF, 5, 0xFF, 0, 0};                  // instrument without a note
    rows[63][0] = {0x2C, 1, 0xFF, 0, 0};                 // semitone 12: no such note
    rows[63][1] = {0xFF, 0, 0xFF, S3mCommand('T'), 0x20};
    rows[63][2] = {0xFF, 0, 0x50, 0, 0};                 // volume 80: taken as 64
    rows[63][3] = {0xFF, 0, 0xFE, 0, 0};                 // volume FEh: taken as 64, not a command
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteS3m(song)), 0);
    const auto got = rig.Rows(0);
    EXPECT_EQ(got[0][0], Cell(0x40, 0, 0x7F, 0, 0xFF));
    EXPECT_EQ(got[0][1], Cell(0xFE, 0xFF, 0x7F, 0, 0xFF));
    EXPECT_EQ(got[0][2], Cell(0xFF, 0xFF, 0x7F, 0, 33));
    EXPECT_EQ(got[0][3], Cell(0x7B, 98, 0x0F, 3, 0));
    EXPECT_EQ(got[1][3], Cell(0xFF, 4, 0x7F, 0, 0xFF));
    EXPECT_EQ(got[63][0], Cell(0xFF, 0, 0x7F, 0, 0xFF));
    EXPECT_EQ(got[63][1], Cell(0xFF, 0xFF, 0x0E, 0x20, 0xFF));
    EXPECT_EQ(got[63][2], Cell(0xFF, 0xFF, 0x7F, 0, 64));
    EXPECT_EQ(got[63][3], Cell(0xFF, 0xFF, 0x7F, 0, 64));
    for (int r = 2; r < 63; ++r) EXPECT_TRUE(got[r][0].Empty() && got[r][3].Empty()) << r;
    EXPECT_EQ(rig.Song().UsedChannels, 4);
}

// Packed data that end early, lengths above the limit, and data that end inside an entry.
TEST(S3mLoader, PatternLimits) {
    const std::vector<uint8_t> oneRow = {0x20, 0x40, 1, 0};  // channel 0: C-4, instrument 1
    struct Case {
        const char* name;
        std::vector<uint8_t> packed;
        std::optional<uint16_t> lengthWord;
        bool stored;
        int notesSeen;  // rows with channel 0's note
    };
    std::vector<uint8_t> big(0x3040, 0);  // 64 empty rows and padding: exactly the limit
    for (int r = 0; r < 64; ++r) big[size_t(r) * 4] = 0x20, big[size_t(r) * 4 + 1] = 0x40, big[size_t(r) * 4 + 2] = 1,
                                 big[size_t(r) * 4 + 3] = 0;
    std::vector<uint8_t> tooBig(0x3041, 0);
    std::copy(big.begin(), big.end(), tooBig.begin());
    const std::vector<Case> cases = {
        {"one row of data: the rest empty", oneRow, std::nullopt, true, 1},
        {"no data at all", {}, std::nullopt, true, 0},
        {"an entry cut short by the end of the data", {0x20, 0x40, 1, 0, 0xA0, 0x40}, std::nullopt, true, 1},
        {"length at the limit", big, uint16_t(0x3040), true, 64},
        {"length above the limit", tooBig, uint16_t(0x3041), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S3mSong song = OnePattern();
        song.Patterns[0].Packed = c.packed;
        song.Patterns[0].LengthWord = c.lengthWord ? *c.lengthWord : uint16_t(c.packed.size());
        song.Samples.resize(1);
        song.Samples[0].Data = {0x80, 0x90};  // data after the pattern, so the length stays inside the file
        LoaderRig rig;
        ASSERT_EQ(rig.Load(modwriter::WriteS3m(song)), 0);
        EXPECT_EQ(rig.Song().Patterns[0] != 0, c.stored);
        int notes = 0;
        for (const auto& row : rig.Rows(0)) notes += row[0].Note == 0x40 ? 1 : 0;
        EXPECT_EQ(notes, c.notesSeen);
    }
}

TEST(S3mLoader, PatternLengthBeyondTheFileFailsTheRead) {
    S3mSong song = OnePattern();
    song.Patterns[0].LengthWord = 0x3000;
    LoaderRig rig;
    EXPECT_EQ(rig.Load(modwriter::WriteS3m(song)), 6);
}

TEST(S3mLoader, SampleRecordsAndUnsignedUpload) {
    S3mSong song = OnePattern();
    song.Samples.resize(4);
    auto& a = song.Samples[0];
    a.Name = "first sample, 28 characters";
    a.Data = {0x00, 0x7F, 0x80, 0xFF, 0x10};
    a.Volume = 0x2F;
    a.C4Rate = 0x1234 + 0x10000;  // only the low 16 bits count
    auto& b = song.Samples[1];      // loops; the loop end lies inside the data
    b.Data = std::vector<uint8_t>(300, 0x90);
    b.Flags = 1;
    b.LoopStart = 100;
    b.LoopEnd = 200;
    b.C4Rate = 0;
    song.Samples[2].Type = 2;  // AdLib: no sample
    auto& d = song.Samples[3];  // loop end beyond the data: plays the stored length
    d.Data = {0x81, 0x82, 0x83};
    d.Flags = 1;
    d.LoopEnd = 9;
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteS3m(song)), 0);
    ASSERT_EQ(rig.Song().InstrumentCount, 4);
    EXPECT_STREQ(rig.Instrument(0).Name.data(), "first sample, 28 characters");
    EXPECT_EQ(rig.Instrument(0).HasEnvelopes, 0);
    EXPECT_EQ(rig.Instrument(0).SampleCount, 1);
    EXPECT_EQ(rig.Instrument(2).SampleCount, 0);

    const player::Sample s0 = rig.Sample(0);
    EXPECT_EQ(s0.CardAddress, 0u);
    EXPECT_EQ(s0.StoredLength, 5u);
    EXPECT_EQ(s0.PlayLength, 5u);
    EXPECT_EQ(s0.Volume, 0x2F);
    EXPECT_EQ(s0.C4Rate, 0x1234);
    EXPECT_EQ(s0.PeriodFactor, 8363u * 4096u / 0x1234);
    EXPECT_EQ(s0.LoopType, 0);
    EXPECT_EQ(s0.Panning, 0x80);
    EXPECT_EQ(s0.RelativeNote, 0);
    EXPECT_EQ(s0.SampleFormat, 0);
    EXPECT_EQ(s0.Name[0], 0);
    // Bit 7 inverted on the way to the card: unsigned to signed.
    EXPECT_EQ(rig.CardBytes(0, 5), (std::vector<uint8_t>{0x80, 0xFF, 0x00, 0x7F, 0x90}));

    const player::Sample s1 = rig.Sample(1);
    EXPECT_EQ(s1.CardAddress, 6u);  // after the first sample and its end byte
    EXPECT_EQ(s1.StoredLength, 300u);
    EXPECT_EQ(s1.PlayLength, 200u);
    EXPECT_EQ(s1.LoopStart, 100u);
    EXPECT_EQ(s1.LoopType, 1);
    EXPECT_EQ(s1.PeriodFactor, 34254848u);
    EXPECT_EQ(rig.CardBytes(6, 200), std::vector<uint8_t>(200, 0x10));

    const player::Sample s3 = rig.Sample(3);
    EXPECT_EQ(s3.CardAddress, 6u + 201u);
    EXPECT_EQ(s3.PlayLength, 3u);
    EXPECT_EQ(rig.CardBytes(207, 3), (std::vector<uint8_t>{0x01, 0x02, 0x03}));
    EXPECT_EQ(rig.Song().BankUsed[0], 207u + 4u);
}

TEST(S3mLoader, LengthsUseTheirLow16Bits) {
    S3mSong song = OnePattern();
    song.Samples.resize(1);
    song.Samples[0].Data = std::vector<uint8_t>(40, 0x80);
    song.Samples[0].LengthField = 0x10000 + 40;
    song.Samples[0].LoopStart = 0x10000 + 4;
    song.Samples[0].LoopEnd = 0x10000 + 20;
    song.Samples[0].Flags = 1;
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteS3m(song)), 0);
    EXPECT_EQ(rig.Sample(0).StoredLength, 40u);
    EXPECT_EQ(rig.Sample(0).LoopStart, 4u);
    EXPECT_EQ(rig.Sample(0).PlayLength, 20u);
}

TEST(S3mLoader, SampleBeyondTheFileFailsTheRead) {
    S3mSong song = OnePattern();
    song.Samples.resize(1);
    song.Samples[0].Data = std::vector<uint8_t>(2000, 0x80);
    song.Samples[0].LengthField = 60000;
    LoaderRig rig;
    EXPECT_EQ(rig.Load(modwriter::WriteS3m(song)), 6);
}

// Counts beyond the song's tables: the first 128 instruments and 256 patterns are kept, and the
// pointer table is still walked by the file's counts.
TEST(S3mLoader, CountsBeyondTheTables) {
    S3mSong song;
    song.Orders = {0, 1};
    song.Samples.resize(130);
    for (auto& s : song.Samples) s.Type = 0;
    song.Samples[127].Type = 1;
    song.Samples[127].Data = {0x80, 0x81};
    song.Samples[127].Name = "the 128th";
    song.Patterns.resize(258);
    song.Patterns[1].Rows[0][0] = {0x51, 128, 0xFF, 0, 0};
    song.Patterns[257].Rows[0][0] = {0x52, 1, 0xFF, 0, 0};
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteS3m(song)), 0);
    EXPECT_EQ(rig.Song().InstrumentCount, 128);
    EXPECT_STREQ(rig.Instrument(127).Name.data(), "the 128th");
    EXPECT_EQ(rig.Song().FilePatternCount, 258);
    EXPECT_EQ(rig.Rows(1)[0][0], Cell(0x51, 127, 0x7F, 0, 0xFF));
}

TEST(S3mLoader, RealModulesLoad) {
    if (!std::filesystem::is_directory(loadertest::ModulesDir())) GTEST_SKIP() << kyvtest::NotFound(loadertest::ModulesDir());
    const std::vector<std::filesystem::path> modules = loadertest::SharedModules({".s3m"});
    if (modules.empty()) GTEST_SKIP() << "no S3M module in the folder";
    for (const auto& path : modules) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> bytes = loadertest::ReadWholeFile(path);
        LoaderRig rig;
        EXPECT_EQ(rig.Load(bytes, "module.s3m"), 0);
        EXPECT_EQ(rig.Song().FormatKind, player::kFormatS3m);
        EXPECT_GT(rig.Song().OrderCount, 0);
        EXPECT_GT(rig.Song().UsedChannels, 0);
        EXPECT_GT(rig.Song().ModuleBytes, 0u);
        EXPECT_LE(rig.Song().ModuleBytes, bytes.size());
    }
}

}  // namespace
