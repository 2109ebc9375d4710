#include <gtest/gtest.h>

#include <cmath>

#include "pc/pc.h"
#include "player/engine.h"
#include "player/player.h"

namespace {

using player::RowCell;

struct PackRig {
    pc::Memory Mem;
    player::Song Song;
    static constexpr uint32_t kStore = 0x20000;
    PackRig() {
        Song.PatternWritePos = kStore;
        Song.PatternStoreStart = kStore;
    }
    std::vector<uint8_t> Packed() const {
        return std::vector<uint8_t>(Mem.Bytes.begin() + kStore, Mem.Bytes.begin() + Song.PatternWritePos);
    }
};

TEST(PackRow, EntriesTakeOnlyWhatTheCellHolds) {
    struct Case {
        const char* name;
        int channel;
        RowCell cell;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty row", 0, RowCell{}, {0x00}},
        {"volume only", 3, RowCell{0xFF, 0xFF, 0x7F, 0, 0x20}, {0x83, 0x20, 0x00}},
        {"effect with parameter 0", 1, RowCell{0xFF, 0xFF, 0x0A, 0, 0xFF}, {0x41, 0x0A, 0x00}},
        {"effect with parameter 1", 1, RowCell{0xFF, 0xFF, 0x0A, 1, 0xFF}, {0x41, 0x8A, 0x01, 0x00}},
        {"note without instrument", 31, RowCell{0x40, 0xFF, 0x7F, 0, 0xFF}, {0x3F, 0x40, 0xFF, 0x00}},
        {"no effect with a parameter", 2, RowCell{0xFF, 0xFF, 0x7F, 5, 0xFF}, {0x42, 0xFF, 0x05, 0x00}},
        {"everything", 5, RowCell{0x3B, 0x1E, 0x0F, 0x1F, 0x40}, {0xE5, 0x3B, 0x1E, 0x8F, 0x1F, 0x40, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackRig rig;
        rig.Song.Rows[c.channel] = c.cell;
        ASSERT_TRUE(player::PackRow(rig.Song, rig.Mem));
        EXPECT_EQ(rig.Packed(), c.bytes);
        EXPECT_EQ(rig.Song.PatternBytes, c.bytes.size());
        EXPECT_EQ(rig.Song.UsedChannels, c.cell.Empty() ? 0 : c.channel + 1);
        EXPECT_TRUE(rig.Song.Rows[c.channel].Empty());
    }
}

TEST(PackRow, SixtyFourEmptyRowsAreSixtyFourZeroBytes) {
    PackRig rig;
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(player::PackRow(rig.Song, rig.Mem));
    EXPECT_EQ(rig.Packed(), std::vector<uint8_t>(64, 0));
}

TEST(PackRow, StopsAtTheStoreLimit) {
    PackRig rig;
    rig.Song.PatternStoreLimit = PackRig::kStore + 4;
    rig.Song.Rows[0] = RowCell{0x40, 0x00, 0x0F, 0x06, 0x20};  // 7 bytes with the end byte
    EXPECT_FALSE(player::PackRow(rig.Song, rig.Mem));
    EXPECT_EQ(rig.Song.PatternBytes, 0u);
    EXPECT_EQ(rig.Mem.Bytes[PackRig::kStore], 0);
}

// Rows packed and read back by the engine's row reader, including a skip over earlier rows.
TEST(ReadRow, UnpacksTheRowItWasAskedFor) {
    pc::Pc machine;
    player::Player p;
    p.Song.PatternWritePos = p.Song.PatternStoreStart = 0x30000;
    p.Song.OrderCount = 1;
    p.Song.Orders[0] = 2;
    p.Song.PatternLastRow[2] = 3;
    p.Song.Patterns[2] = 0x30000;
    const RowCell a{0x30, 0x00, 0x0C, 0x20, 0xFF};
    const RowCell b{0xFE, 0xFF, 0x7F, 0, 0x10};
    const RowCell c{0xFF, 0x05, 0x1D, 0x83, 0xE4};
    p.Song.Rows[0] = a;
    p.Song.Rows[7] = b;
    ASSERT_TRUE(player::PackRow(p.Song, machine.Mem));  // row 0
    ASSERT_TRUE(player::PackRow(p.Song, machine.Mem));  // row 1 empty
    p.Song.Rows[3] = c;
    p.Song.Rows[31] = a;  // beyond the used channels at read time
    ASSERT_TRUE(player::PackRow(p.Song, machine.Mem));  // row 2
    ASSERT_TRUE(player::PackRow(p.Song, machine.Mem));  // row 3
    p.Song.UsedChannels = 8;

    p.Engine.RowToRead = 2;
    player::ReadRow(p, machine);
    EXPECT_EQ(p.Engine.CurrentRow, 2);
    EXPECT_EQ(p.Engine.RowCounter, 2);
    EXPECT_EQ(p.Song.Rows[3], c);
    EXPECT_TRUE(p.Song.Rows[0].Empty());
    EXPECT_TRUE(p.Song.Rows[31].Empty()) << "channel 31 lies beyond UsedChannels";

    p.Engine.RowToRead = 0;
    player::ReadRow(p, machine);
    EXPECT_EQ(p.Song.Rows[0], a);
    EXPECT_EQ(p.Song.Rows[7], b);
    EXPECT_TRUE(p.Song.Rows[3].Empty());
}

TEST(ReadRow, ARowBeyondThePatternReadsEmptyAndStaysInTheStore) {
    pc::Pc machine;
    player::Player p;
    p.Song.PatternWritePos = p.Song.PatternStoreStart = 0x30000;
    p.Song.OrderCount = 1;
    p.Song.PatternLastRow[0] = 1;
    p.Song.Patterns[0] = 0x30000;
    p.Song.Rows[0] = RowCell{0x30, 0x00, 0x7F, 0, 0xFF};
    ASSERT_TRUE(player::PackRow(p.Song, machine.Mem));
    ASSERT_TRUE(player::PackRow(p.Song, machine.Mem));
    p.Song.UsedChannels = 4;
    // Bytes after the store that look like entries must not be read.
    machine.Mem.Bytes[0x30000 + p.Song.PatternBytes] = 0x20;
    for (uint16_t row : {2, 63, 255}) {
        SCOPED_TRACE(row);
        p.Engine.RowToRead = row;
        player::ReadRow(p, machine);
        for (int c = 0; c < 4; ++c) EXPECT_TRUE(p.Song.Rows[c].Empty());
    }
}

// The reader keeps its place after the row it read: rows asked for in any order, across two
// patterns, read what was packed; a store packed anew at the same address and of the same size,
// with its rows at other places, is read afresh.
TEST(UnpackRow, RowsInAnyOrderAndAfterANewPackReadWhatWasPacked) {
    PackRig rig;
    // every filled cell takes six bytes: a store with another empty row is as long
    auto cellOf = [](int pattern, int row, int emptyRow) {
        return RowCell{uint8_t(0x10 + 16 * pattern + row), uint8_t(emptyRow), 0x0A, uint8_t(1 + pattern + row), 0x20};
    };
    auto pack = [&](int emptyRow) {
        rig.Song.PatternWritePos = PackRig::kStore;
        rig.Song.PatternBytes = 0;
        for (int pattern = 0; pattern < 2; ++pattern) {
            rig.Song.Patterns[pattern] = rig.Song.PatternWritePos;
            rig.Song.PatternLastRow[pattern] = 5;
            for (int row = 0; row < 6; ++row) {
                if (row != emptyRow) rig.Song.Rows[row % 4] = cellOf(pattern, row, emptyRow);
                ASSERT_TRUE(player::PackRow(rig.Song, rig.Mem));
            }
        }
        rig.Song.UsedChannels = 4;
    };
    auto expectRow = [&](int pattern, int row, int emptyRow) {
        SCOPED_TRACE(testing::Message() << "pattern " << pattern << " row " << row << " empty row " << emptyRow);
        player::RowBuffer out;
        player::UnpackRow(rig.Song, rig.Mem, uint8_t(pattern), uint16_t(row), 4, out);
        for (int c = 0; c < 4; ++c) {
            const bool filled = row != emptyRow && c == row % 4;
            EXPECT_EQ(out[c], filled ? cellOf(pattern, row, emptyRow) : RowCell{}) << "channel " << c;
        }
    };
    const std::pair<int, int> order[] = {{0, 0}, {0, 1}, {0, 3}, {0, 3}, {0, 1}, {1, 4}, {1, 5}, {0, 5}, {1, 0}, {0, 2}};
    pack(2);
    for (auto [pattern, row] : order) expectRow(pattern, row, 2);
    const uint32_t bytes = rig.Song.PatternBytes;
    pack(0);
    ASSERT_EQ(rig.Song.PatternBytes, bytes);
    // first the row read last, at another place now
    expectRow(0, 2, 0);
    for (auto [pattern, row] : order) expectRow(pattern, row, 0);
}

TEST(SongRecords, ASampleSoundsWithCardMemoryUnlessMuted) {
    struct Case {
        uint32_t cardAddress;
        uint8_t muted;
        bool sounds;
    };
    const Case cases[] = {
        {0x00000, 0, true}, {0xFFFFF, 0, true}, {0x12345, 1, false}, {player::kNoCardMemory, 0, false}, {0x40000, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cardAddress << " muted " << int(c.muted));
        pc::Memory mem;
        player::Sample s;
        s.CardAddress = c.cardAddress;
        s.Muted = c.muted;
        // the fields either side hold values that would read as the others'
        s.LoopStart = 0x100000;
        s.SampleFormat = 1;
        s.Panning = 1;
        player::WriteSample(mem, 0x2000, s);
        EXPECT_EQ(player::SampleSounds(mem, 0x2000), c.sounds);
    }
}

TEST(SongRecords, RoundTripThroughMemoryWithTheirSizes) {
    pc::Memory mem;
    player::Sample s;
    s.Name = {'l', 'e', 'a', 'd'};
    s.CardAddress = 0x12345;
    s.PlayLength = 0x10203;
    s.StoredLength = 0x20304;
    s.LoopStart = 0x30405;
    s.Volume = 0x33;
    s.C4Rate = 0xABCD;
    s.PeriodFactor = 0x01020304;
    s.LoopType = 2;
    s.SampleFormat = 1;
    s.Muted = 1;
    s.Panning = 0x44;
    s.RelativeNote = 0xF5;
    player::EnvelopeBlock env;
    env.SampleMap[0] = 0x21;
    env.Volume.Points = 3;
    env.Volume.X[11] = 0xBEEF;
    env.Pan.Y[11] = 0x3F;
    env.Fadeout = 0x1234;
    player::WriteEnvelopeBlock(mem, 0x1000, env);
    player::WriteSample(mem, 0x1000 + player::kEnvelopeBlockBytes, s);
    EXPECT_EQ(mem.Bytes[0x1000 + player::kEnvelopeBlockBytes - 2], 0x34) << "fadeout is the last field";
    const player::Sample r = player::ReadSample(mem, 0x1000 + player::kEnvelopeBlockBytes);
    EXPECT_EQ(r.CardAddress, s.CardAddress);
    EXPECT_EQ(r.PlayLength, s.PlayLength);
    EXPECT_EQ(r.StoredLength, s.StoredLength);
    EXPECT_EQ(r.LoopStart, s.LoopStart);
    EXPECT_EQ(r.C4Rate, s.C4Rate);
    EXPECT_EQ(r.PeriodFactor, s.PeriodFactor);
    EXPECT_EQ(r.RelativeNote, s.RelativeNote);
    EXPECT_EQ(r.Muted, 1);
    EXPECT_EQ(std::string(r.Name.data()), "lead");
    EXPECT_EQ(mem.Bytes[0x1000 + player::kEnvelopeBlockBytes + player::kSampleRecordBytes - 1], 0xF5);
    const player::EnvelopeBlock e = player::ReadEnvelopeBlock(mem, 0x1000);
    EXPECT_EQ(e.Volume.X[11], 0xBEEF);
    EXPECT_EQ(e.Pan.Y[11], 0x3F);
    EXPECT_EQ(e.Fadeout, 0x1234);
    EXPECT_EQ(e.SampleForNote(0), 1);
    EXPECT_EQ(e.SampleForNote(1), 2);
}

// The tables are made at compile time without the maths library: every entry must be what the
// library's pow and sin give, rounded as lround rounds.
TEST(PeriodModel, TablesAreTheirFormulasAsTheLibraryComputesThem) {
    for (int k = 0; k < 768; ++k)
        ASSERT_EQ(player::PeriodTable[size_t(k)], std::lround(1712.0 * std::pow(2.0, -k / 768.0))) << "k " << k;
    for (int f = -128; f < 128; ++f)
        ASSERT_EQ(player::FinetuneRateTable[size_t(f + 128)], std::lround(8363.0 * std::pow(2.0, f / 1536.0)))
            << "f " << f;
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(player::SineWave[size_t(i)], std::lround(256.0 * std::sin(2.0 * M_PI * i / 256.0))) << "i " << i;
}

TEST(PeriodModel, TablesAndThePeriodOfANote) {
    EXPECT_EQ(player::PeriodTable[0], 1712);
    EXPECT_EQ(player::PeriodTable[64], 1616);
    EXPECT_EQ(player::PeriodTable[128], 1525);
    EXPECT_EQ(player::PeriodTable[192], 1440);
    EXPECT_EQ(player::PeriodTable[767], 857);
    EXPECT_EQ(player::PeriodTable[768], 856);
    EXPECT_EQ(player::FinetuneRateTable[0], 7894);
    EXPECT_EQ(player::FinetuneRateTable[128], 8363);
    EXPECT_EQ(player::FinetuneRateTable[255], 8856);
    struct Case {
        uint32_t factor;
        unsigned semitone, octave;
        uint32_t period;
    };
    const Case cases[] = {
        {4096, 0, 3, 3424},   // four times the MOD period 856
        {4096, 0, 4, 1712},   // octave 4 C of an 8363 Hz sample
        {4096, 0, 1, 13696},  // the default period of a fresh channel
        {4096, 1, 4, 1616},   // semitone 1 is table entry 64
        // finetune -8: factor 34254848 / 7894 = 4339; 1712 x 4339 = 7428368, / 256 = 29017
        // (truncated), shifted by octave 4: 1813
        {4339, 0, 4, 1813},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        EXPECT_EQ(player::NotePeriod(c.factor, c.semitone, c.octave, 0), c.period);
    }
    EXPECT_EQ(34254848u / player::FinetuneRateTable[0], 4339u);
}

TEST(PeriodModel, FrequencyValueNeverDividesByZeroAndHoldsAtTheCardsHighest) {
    player::Player p;
    p.Card.FrequencyConstant = 332528;  // 14 voices
    EXPECT_EQ(player::FrequencyValue(p, 3424), 97);
    EXPECT_EQ(player::FrequencyValue(p, 0), 0);
    EXPECT_EQ(player::FrequencyValue(p, 6), 55421);
    EXPECT_EQ(player::FrequencyValue(p, 5), 0xFFFF);  // 66505 does not fit the register
    EXPECT_EQ(player::FrequencyValue(p, 4), 0xFFFF);
    p.Card.FrequencyConstant = 759819;  // 32 voices
    EXPECT_EQ(player::FrequencyValue(p, 12), 63318);
    EXPECT_EQ(player::FrequencyValue(p, 11), 0xFFFF);
}

TEST(PeriodModel, NoteFromPeriodFollowsThePeriod) {
    player::Player p;
    player::Channel ch;
    ch.PitchFactor = 4096;
    struct Case {
        uint32_t period;
        uint8_t semitone, octave;
    };
    const Case cases[] = {{3424, 0, 3}, {1712, 0, 4}, {1616, 1, 4}, {1615, 2, 4}, {13696, 0, 1}, {27392, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        ch.Period = c.period;
        player::NoteFromPeriod(p, ch);
        EXPECT_EQ(ch.EffSemitone, c.semitone);
        EXPECT_EQ(ch.EffOctave, c.octave);
    }
    // A period near the top with a small factor would step below octave 0: held at 0.
    ch.PitchFactor = 1024;
    ch.Period = 27392;
    player::NoteFromPeriod(p, ch);
    EXPECT_EQ(ch.EffOctave, 0);
    // With a relative note the written note is the effective one minus it.
    ch.PitchFactor = 4096;
    ch.Period = 3424;
    ch.RelSemitone = 11;
    ch.RelOctave = -1;
    player::NoteFromPeriod(p, ch);
    EXPECT_EQ(ch.Semitone, 1);
    EXPECT_EQ(ch.Octave, 3);
}

}  // namespace
