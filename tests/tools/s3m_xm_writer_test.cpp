/*
 * Builds small songs in memory, has the S3M and XM writers turn them into file images, and
 * compares bytes at fixed offsets with the expected values. The layout each writer fills in says
 * where it put its blocks, and the tests check it against the pointers and sizes stored in the
 * image itself. The delta coder and the pattern packer are also called on their own, against byte
 * lists worked out by hand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "file_fields.h"
#include "modwriter/s3m_writer.h"
#include "modwriter/xm_writer.h"

namespace {

TEST(S3mWriter, PointersReachTheirBlocks) {
    modwriter::S3mSong song;
    song.Title = "pointer check";
    song.Orders = {0, 0xFE, 1, 0xFF};
    song.Samples.resize(2);
    song.Samples[0].Data = {0x80, 0x81, 0x82};
    song.Samples[1].Type = 0;
    song.Patterns.resize(2);
    song.Patterns[1].Rows[5][3] = {0x41, 2, 33, modwriter::S3mCommand('D'), 0x0F};
    modwriter::S3mLayout layout;
    const std::vector<uint8_t> f = modwriter::WriteS3m(song, layout);

    EXPECT_EQ(std::memcmp(&f[44], "SCRM", 4), 0);
    EXPECT_EQ(U16(f, 0x20), 4);
    EXPECT_EQ(U16(f, 0x22), 2);
    EXPECT_EQ(U16(f, 0x24), 2);
    // The 96-byte header and four orders put the sample pointers at 100 and 102 and the pattern
    // pointers at 104 and 106. They count units of 16 bytes.
    const size_t pointers = 96 + 4;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const uint32_t header = U16(f, pointers + 2 * i) * 16u;
        EXPECT_EQ(header, layout.SampleHeaderAt[i]);
        EXPECT_EQ(std::memcmp(&f[header + 0x4C], "SCRS", 4), 0);
        EXPECT_EQ(U16(f, header + 0x0E) * 16u, layout.SampleDataAt[i]);
        EXPECT_EQ(U16(f, pointers + 4 + 2 * i) * 16u, layout.PatternAt[i]);
    }
    EXPECT_EQ(U32(f, layout.SampleHeaderAt[0] + 0x10), 3u);
    EXPECT_EQ(f[layout.SampleDataAt[0] + 2], 0x82);
    // Pattern 0: 64 empty rows; pattern 1: one entry on row 5, the length word counts itself.
    EXPECT_EQ(U16(f, layout.PatternAt[0]), 66);
    EXPECT_EQ(U16(f, layout.PatternAt[1]), 66 + 6);
    // Skips the length word and the single zero bytes that stand for the empty rows 0 to 4.
    const size_t row5 = layout.PatternAt[1] + 2 + 5;
    const std::vector<uint8_t> entry(f.begin() + long(row5), f.begin() + long(row5) + 7);
    // 0xE3 is channel 3 plus the flags 0x20 (note and instrument), 0x40 (volume) and 0x80
    // (command); D is command 4, and the last 0 ends the row.
    EXPECT_EQ(entry, (std::vector<uint8_t>{0xE3, 0x41, 2, 33, 4, 0x0F, 0}));
}

TEST(XmWriter, DeltaCodingOfBothWidths) {
    EXPECT_EQ(modwriter::XmDeltaEncode({1, 2, 3, -1}, false),
              (std::vector<uint8_t>{1, 1, 1, 0xFC}));
    // Differences wrap at 16 bits, low byte first: -2 - 0x1234 is 0xEDCA, and 0x7FFF + 2 is
    // 0x8001.
    EXPECT_EQ(modwriter::XmDeltaEncode({0x1234, -2, 0x7FFF}, true),
              (std::vector<uint8_t>{0x34, 0x12, 0xCA, 0xED, 0x01, 0x80}));
}

TEST(XmWriter, CellsPackedAndFull) {
    modwriter::XmPattern p(2);
    p.Cells[0][0] = {49, 1, 0x50, 0x0F, 6};  // all fields: written full
    p.Cells[0][1] = {97, 0, 0, 0, 0};
    p.Cells[1][1] = {0, 0, 0, 0, 0x37};
    EXPECT_EQ(modwriter::PackXmPattern(p, 2),
              (std::vector<uint8_t>{49, 1, 0x50, 0x0F, 6, 0x81, 97, 0x80, 0x90, 0x37}));
    p.Form = modwriter::XmCellForm::Full;
    EXPECT_EQ(modwriter::PackXmPattern(p, 2).size(), 2u * 2u * 5u);
    // A pattern with no notes at all packs to no bytes, not to 64 empty-cell masks.
    EXPECT_TRUE(modwriter::PackXmPattern(modwriter::XmPattern(16), 4).empty());
}

TEST(XmWriter, HeadersAtTheirSizes) {
    modwriter::XmSong song;
    song.Title = "size check";
    song.Orders = {0};
    song.Patterns.emplace_back(32);
    song.Patterns[0].Cells[3][2].Note = 49;
    song.Instruments.resize(2);
    song.Instruments[0].Samples.resize(2);
    song.Instruments[0].Samples[0].Pcm = {5, 6};
    song.Instruments[0].Samples[1].Is16Bit = true;
    song.Instruments[0].Samples[1].Pcm = {-1};
    modwriter::XmLayout layout;
    const std::vector<uint8_t> f = modwriter::WriteXm(song, layout);

    EXPECT_EQ(std::memcmp(f.data(), "Extended Module: ", 17), 0);
    EXPECT_EQ(U16(f, 58), 0x0104);
    // The header size stored at offset 60 counts from its own field.
    EXPECT_EQ(60 + U32(f, 60), layout.PatternAt[0]);
    EXPECT_EQ(U16(f, layout.PatternAt[0] + 5), 32);
    EXPECT_EQ(layout.InstrumentAt[0], layout.PatternAt[0] + 9 + U16(f, layout.PatternAt[0] + 7));
    EXPECT_EQ(U32(f, layout.InstrumentAt[0]), 263u);
    EXPECT_EQ(layout.SampleHeaderAt[0][0], layout.InstrumentAt[0] + 263);
    // Both 40-byte sample headers come before the first sample's data.
    EXPECT_EQ(layout.SampleDataAt[0][0], layout.SampleHeaderAt[0][1] + 40);
    EXPECT_EQ(f[layout.SampleHeaderAt[0][1] + 14], 0x10);
    EXPECT_EQ(U32(f, layout.SampleHeaderAt[0][1]), 2u);
    EXPECT_EQ(layout.InstrumentAt[1], layout.SampleDataAt[0][1] + 2);
    // Without samples an instrument header is 29 bytes instead of 263, and nothing follows it.
    EXPECT_EQ(U32(f, layout.InstrumentAt[1]), 29u);
    EXPECT_EQ(f.size(), layout.InstrumentAt[1] + 29);
}

}  // namespace
