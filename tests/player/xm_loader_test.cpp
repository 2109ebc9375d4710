// The XM loader: header fields and the version test, the order list, patterns (packed and full
// cells, empty patterns, row counts, unused patterns, wide songs), bad sizes, and the real modules.
#include <gtest/gtest.h>

#include <filesystem>

#include "loader_rig.h"
#include "modwriter/xm_writer.h"

namespace {

using loadertest::Cell;
using loadertest::LoaderRig;
using modwriter::XmSong;

XmSong OnePattern(uint16_t rows = 64) {
    XmSong song;
    song.Orders = {0};
    song.Patterns.emplace_back(rows);
    return song;
}

void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
}

TEST(XmLoader, HeaderFields) {
    XmSong song = OnePattern();
    song.Title = "XM title, 20 chars!#";
    song.Orders = {0, 2, 1, 2, 0};
    song.Patterns.resize(3, modwriter::XmPattern(64));
    song.RestartOrder = 3;
    song.Channels = 6;
    song.Flags = 1;
    song.InitialSpeed = 0x0107;  // the low byte counts
    song.InitialTempo = 0x00A5;
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song)), 0);
    const player::Song& s = rig.Song();
    EXPECT_EQ(s.FormatKind, player::kFormatXm);
    EXPECT_STREQ(s.Title.data(), "XM title, 20 chars!#");
    EXPECT_EQ(s.OrderCount, 5);
    EXPECT_EQ(std::vector<uint8_t>(s.Orders.begin(), s.Orders.begin() + 5), song.Orders);
    EXPECT_EQ(s.PatternCount, 3);
    EXPECT_EQ(s.FilePatternCount, 3);
    EXPECT_EQ(s.RestartOrder, 3);
    EXPECT_EQ(s.FileChannels, 6);
    EXPECT_EQ(s.LinearFrequencies, 1);
    EXPECT_EQ(s.InitialSpeed, 7);
    EXPECT_EQ(s.InitialTempo, 0xA5);
    EXPECT_EQ(s.InitialGlobalVolume, 64);
    EXPECT_EQ(s.StereoPanning, 1);
    EXPECT_EQ(s.XmInstrumentRules, 1);
    EXPECT_EQ(s.OffsetPastEndStops, 1);
    EXPECT_EQ(s.TempoRule, 0);
    EXPECT_EQ(s.FastVolumeSlides, 0);
    EXPECT_EQ(s.PeriodMin, 4u);
    EXPECT_EQ(s.PeriodMax, 27392u);
    EXPECT_EQ(std::vector<uint8_t>(s.ChannelPan.begin(), s.ChannelPan.begin() + 8),
              (std::vector<uint8_t>{0, 2, 2, 0, 0, 2, 2, 0}));

    song.Flags = 0;
    LoaderRig amiga;
    ASSERT_EQ(amiga.Load(modwriter::WriteXm(song)), 0);
    EXPECT_EQ(amiga.Song().LinearFrequencies, 0);
}

TEST(XmLoader, VersionBelow104IsRefused) {
    for (uint16_t version : {0x0102, 0x0103, 0x0000}) {
        SCOPED_TRACE(version);
        XmSong song = OnePattern();
        song.Version = version;
        song.Patterns[0].Cells[0][0].Note = 49;
        LoaderRig rig;
        EXPECT_EQ(rig.Load(modwriter::WriteXm(song)), 5);
        EXPECT_EQ(rig.Song().ModuleBytes, 0u);
        EXPECT_EQ(rig.Player.PatternBlock, 0) << "nothing loaded, no block kept";
    }
    XmSong later = OnePattern();
    later.Version = 0x0105;
    LoaderRig rig;
    EXPECT_EQ(rig.Load(modwriter::WriteXm(later)), 0);
}

TEST(XmLoader, PatternsPackedFullAndEmpty) {
    XmSong song;
    song.Channels = 3;
    song.Orders = {0, 1, 2, 3};
    song.Patterns.resize(5, modwriter::XmPattern(64));
    song.Patterns[0] = modwriter::XmPattern(16);
    song.Patterns[0].Cells[0][0] = {49, 1, 0x50, 0x0F, 0x06};  // written as a full cell
    song.Patterns[0].Cells[0][2] = {97, 2, 0, 0, 0};           // packed
    song.Patterns[0].Cells[15][1] = {0, 0, 0, 0, 0x37};
    song.Patterns[1] = modwriter::XmPattern(256);
    song.Patterns[1].Form = modwriter::XmCellForm::Full;
    song.Patterns[1].Cells[255][2] = {61, 3, 0, 0x0E, 0xD3};
    song.Patterns[2] = modwriter::XmPattern(1);  // all empty: written with packed size 0
    song.Patterns[3] = modwriter::XmPattern(64);
    song.Patterns[3].EmptyAsZero = false;  // empty cells written as 80h bytes
    song.Patterns[4].Cells[0][0].Note = 50;  // no order names pattern 4
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song)), 0);
    const player::Song& s = rig.Song();
    EXPECT_EQ(s.PatternLastRow[0], 15);
    EXPECT_EQ(s.PatternLastRow[1], 255);
    EXPECT_EQ(s.PatternLastRow[2], 0);
    EXPECT_EQ(s.PatternLastRow[3], 63);

    const auto p0 = rig.Rows(0);
    EXPECT_EQ(p0[0][0], Cell(0x40, 0, 0x0F, 6, 0x40));
    EXPECT_EQ(p0[0][2], Cell(0xFE, 1, 0x7F, 0, 0xFF));
    EXPECT_EQ(p0[15][1], Cell(0xFF, 0xFF, 0x00, 0x37, 0xFF));
    const auto p1 = rig.Rows(1);
    EXPECT_EQ(p1[255][2], Cell(0x50, 2, 0x1D, 3, 0xFF));
    // A full cell of zeros is an empty cell: no note, instrument, volume or command.
    EXPECT_TRUE(p1[0][0].Empty());
    EXPECT_EQ(s.Patterns[2], 0u) << "packed size 0: a null pattern";
    ASSERT_NE(s.Patterns[3], 0u);
    for (const auto& row : rig.Rows(3))
        for (const auto& cell : row) EXPECT_TRUE(cell.Empty());
    EXPECT_EQ(s.Patterns[4], 0u) << "a pattern no order names is not stored";
    EXPECT_EQ(s.UsedChannels, 3);
}

// Row counts the song model cannot hold, and patterns the orders name but the file lacks.
TEST(XmLoader, RowCountsAndMissingPatterns) {
    XmSong song;
    song.Orders = {0, 1, 2, 5};
    song.Patterns.resize(3, modwriter::XmPattern(4));
    song.Patterns[0].RowCountField = 300;  // more rows than a pattern holds
    song.Patterns[0].Cells[3][0].Note = 49;
    song.Patterns[1].RowCountField = 0;
    song.Patterns[1].Cells[0][1].Note = 50;
    song.Patterns[2].Cells[3][3].Note = 51;
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song)), 0);
    const player::Song& s = rig.Song();
    EXPECT_EQ(s.PatternLastRow[0], 255);
    EXPECT_EQ(rig.Rows(0)[3][0].Note, 0x40);
    EXPECT_EQ(s.PatternLastRow[1], 255) << "0 rows: the count minus 1 in 8 bits";
    EXPECT_EQ(rig.Rows(1)[0][1].Note, 0x41);
    EXPECT_EQ(rig.Rows(2)[3][3].Note, 0x42);
    EXPECT_EQ(s.PatternCount, 6);
    EXPECT_EQ(s.Patterns[5], 0u);
    EXPECT_EQ(s.PatternLastRow[5], 63) << "a pattern the file lacks plays as 64 empty rows";
}

TEST(XmLoader, ChannelsBeyond32AreDropped) {
    XmSong song = OnePattern(2);
    song.Channels = 40;
    song.Patterns[0].Cells[0][31] = {49, 1, 0, 0, 0};
    // The writer holds 32 channels and writes channels 32..39 as empty cells (80h); a note for
    // channel 32 is put in by hand. Row 0: 31 empty cells, the cell 83h 49 1, then 8 empty cells.
    std::vector<uint8_t> packed = modwriter::PackXmPattern(song.Patterns[0], 40);
    ASSERT_EQ(packed[31], 0x83);
    packed[34] = 0x81;  // channel 32: a note
    packed.insert(packed.begin() + 35, 60);
    song.Patterns[0].Packed = packed;
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song)), 0);
    EXPECT_EQ(rig.Song().FileChannels, 40);
    EXPECT_EQ(rig.Song().UsedChannels, 32);
    const auto rows = rig.Rows(0);
    EXPECT_EQ(rows[0][31].Note, 0x40);
    for (int c = 0; c < 31; ++c) EXPECT_TRUE(rows[0][c].Empty());
    EXPECT_TRUE(rows[1][0].Empty()) << "row 1 starts after the 40 cells of row 0";
}

TEST(XmLoader, PackedDataEndingEarly) {
    XmSong song = OnePattern(8);
    song.Channels = 2;
    // Row 0 complete, row 1 with only its first cell, and that cut short.
    song.Patterns[0].Packed = std::vector<uint8_t>{0x81, 49, 0x81, 50, 0x83, 51};
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song)), 0);
    const auto rows = rig.Rows(0);
    EXPECT_EQ(rows[0][0].Note, 0x40);
    EXPECT_EQ(rows[0][1].Note, 0x41);
    for (size_t r = 1; r < rows.size(); ++r)
        for (const auto& cell : rows[r]) EXPECT_TRUE(cell.Empty()) << r;
}

TEST(XmLoader, LongerPatternHeaderIsSkipped) {
    XmSong song = OnePattern(2);
    song.Patterns[0].HeaderLength = 20;
    song.Patterns[0].Cells[1][0].Note = 49;
    song.Instruments.resize(1);
    song.Instruments[0].Name = "after the pattern";
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song)), 0);
    EXPECT_EQ(rig.Rows(0)[1][0].Note, 0x40);
    EXPECT_STREQ(rig.Instrument(0).Name.data(), "after the pattern");
}

// Sizes that point past the end of the file give the read failure, status 6. The sizes are
// patched into a good file, so that nothing but the size is wrong.
TEST(XmLoader, SizesBeyondTheFile) {
    struct Case {
        const char* name;
        size_t (*at)(const modwriter::XmLayout&);
        uint32_t value;
        int width;
    };
    const Case cases[] = {
        {"header size", [](const modwriter::XmLayout&) -> size_t { return 60; }, 100000, 32},
        {"header size with a wrap", [](const modwriter::XmLayout&) -> size_t { return 60; }, 0xFFFFFFF0u, 32},
        {"header size past a signed seek", [](const modwriter::XmLayout&) -> size_t { return 60; }, 0x80000000u, 32},
        {"pattern header length", [](const modwriter::XmLayout& l) -> size_t { return l.PatternAt[0]; }, 0x7FFF0000,
         32},
        {"pattern header length past a signed seek",
         [](const modwriter::XmLayout& l) -> size_t { return l.PatternAt[0]; }, 0xFFFFFF00u, 32},
        {"packed size", [](const modwriter::XmLayout& l) -> size_t { return l.PatternAt[0] + 7; }, 60000, 16},
        {"instrument header size", [](const modwriter::XmLayout& l) -> size_t { return l.InstrumentAt[0]; }, 90000,
         32},
        {"instrument header size past a signed seek",
         [](const modwriter::XmLayout& l) -> size_t { return l.InstrumentAt[0]; }, 0xFFFFFFF0u, 32},
        {"sample header size", [](const modwriter::XmLayout& l) -> size_t { return l.InstrumentAt[0] + 29; }, 50000,
         16},
        {"sample length", [](const modwriter::XmLayout& l) -> size_t { return l.SampleHeaderAt[0][0]; }, 2000000,
         32},
        {"pattern count", [](const modwriter::XmLayout&) -> size_t { return 70; }, 40, 16},
        {"instrument count", [](const modwriter::XmLayout&) -> size_t { return 72; }, 9, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmSong song = OnePattern(4);
        song.Patterns[0].Cells[1][1].Note = 49;
        song.Instruments.resize(1);
        song.Instruments[0].Samples.resize(1);
        song.Instruments[0].Samples[0].Pcm = std::vector<int32_t>(3000, 5);
        modwriter::XmLayout layout;
        std::vector<uint8_t> f = modwriter::WriteXm(song, layout);
        const size_t at = c.at(layout);
        Put16(f, at, uint16_t(c.value));
        if (c.width == 32) Put16(f, at + 2, uint16_t(c.value >> 16));
        LoaderRig rig;
        EXPECT_EQ(rig.Load(f), 6);
        EXPECT_EQ(rig.Song().ModuleBytes, 0u);
    }
}

// More orders, instruments and patterns than the song holds: cut at 256, 128 and 256.
TEST(XmLoader, CountsBeyondTheTables) {
    XmSong song;
    song.Orders.assign(256, 0);
    song.Orders[255] = 2;
    song.Patterns.resize(300, modwriter::XmPattern(1));
    song.Patterns[2].Cells[0][0].Note = 49;
    song.Patterns[299].Cells[0][0].Note = 50;
    song.Instruments.resize(130);
    song.Instruments[127].Name = "the 128th";
    song.Instruments[129].Samples.resize(1);
    song.Instruments[129].Samples[0].Pcm = {1, 2, 3};
    std::vector<uint8_t> f = modwriter::WriteXm(song);
    Put16(f, 64, 300);  // song length above the 256-entry table
    LoaderRig rig;
    ASSERT_EQ(rig.Load(f), 0);
    EXPECT_EQ(rig.Song().OrderCount, 256);
    EXPECT_EQ(rig.Song().PatternCount, 3);
    EXPECT_EQ(rig.Song().FilePatternCount, 300);
    EXPECT_EQ(rig.Rows(2)[0][0].Note, 0x40);
    EXPECT_EQ(rig.Song().InstrumentCount, 128);
    EXPECT_STREQ(rig.Instrument(127).Name.data(), "the 128th");
}

TEST(XmLoader, RealModulesLoad) {
    if (!std::filesystem::is_directory(loadertest::ModulesDir())) GTEST_SKIP() << kyvtest::NotFound(loadertest::ModulesDir());
    const std::vector<std::filesystem::path> modules = loadertest::SharedModules({".xm"});
    if (modules.empty()) GTEST_SKIP() << "no XM module in the folder";
    for (const auto& path : modules) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> bytes = loadertest::ReadWholeFile(path);
        LoaderRig rig;
        EXPECT_EQ(rig.Load(bytes, "module.xm"), 0);
        EXPECT_EQ(rig.Song().FormatKind, player::kFormatXm);
        EXPECT_GT(rig.Song().OrderCount, 0);
        EXPECT_GT(rig.Song().UsedChannels, 0);
        // Some trackers append chunks of their own behind the last sample; those are not read.
        EXPECT_GT(rig.Song().ModuleBytes, 0u);
        EXPECT_LE(rig.Song().ModuleBytes, bytes.size());
    }
}

}  // namespace
