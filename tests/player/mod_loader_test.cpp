/*
 * Checks how a MOD file becomes a song in memory: signature, cell conversion, header and sample
 * fields, size limits, and the status returned when a load fails. Two tests feed tables of cases
 * straight to the conversion functions; the others load a generated file and compare the song's
 * fields, the sample records and the bytes in card memory. The file holds header, patterns and
 * samples in that order, so a wrong size for one part makes the next one start at the wrong place.
 * The last test covers only the recognition of two other formats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "player/loaders.h"
#include "rig.h"

namespace {

using player::RowCell;
using player_test::PlayerRig;
using player_test::SimpleSong;

// The channel count follows the digits where the signature has them: 6CHN gives 6 and 16CH gives
// 16. FLT8 is refused although FLT4 is accepted.
TEST(ModSignature, KnownFormsAndTheirChannels) {
    struct Case {
        const char* sig;
        bool known;
        uint8_t channels;
    };
    const Case cases[] = {
        {"M.K.", true, 4}, {"M!K!", true, 4}, {"FLT4", true, 4}, {"OCTA", true, 8}, {"6CHN", true, 6},
        {"8CHN", true, 8}, {"16CH", true, 16}, {"32CH", true, 32}, {"FLT8", false, 0}, {"M&K!", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sig);
        const auto* sig = reinterpret_cast<const uint8_t*>(c.sig);
        EXPECT_EQ(player::IsModSignature(sig), c.known);
        // A refused signature has no channel count to compare, so the 0 in its table row is not
        // used.
        if (c.known) {
            EXPECT_EQ(player::ModSignatureChannels(sig), c.channels);
        }
    }
}

// In the four file bytes the period is the low 12 bits of the first two, and the instrument number
// is split over the high halves of bytes 0 and 2: 1 and Fh make 1Fh = 31, stored counting from
// zero as 1Eh.
TEST(ModCell, ConversionTable) {
    // The expected cell lists note, instrument, effect, parameter and volume; FFh means no note,
    // instrument or volume, and 7Fh no effect. A note has its octave in the high four bits and its
    // semitone in the low four. Period 428 is 40h, and two doublings to 1712 take off two octaves,
    // giving 20h. Period 113 is 5Bh, semitone 11 of octave 5.
    struct Case {
        const char* name;
        uint8_t b[4];
        uint8_t speedOnly;
        RowCell cell;
    };
    // C moves to the volume field, limited to 64. D is read as decimal digits, so D15 is 15 = 0Fh.
    // 5 and 6 with parameter 0 become plain 3 and 4. F with 20h or more becomes effect 0Eh unless
    // speedOnly is set. E62 becomes effect 16h with parameter 2, and ED also sets bit 7 of its
    // parameter. E8 becomes a pan: 4 * 11h = 44h.
    const Case cases[] = {
        {"empty", {0, 0, 0, 0}, 1, RowCell{}},
        {"period 1712 halves to octave 2 C", {0x06, 0xB0, 0x00, 0x00}, 0, {0x20, 0xFF, 0x7F, 0, 0xFF}},
        {"period 3424", {0x0D, 0x60, 0x00, 0x00}, 0, {0x10, 0xFF, 0x7F, 0, 0xFF}},
        {"period 428 with instrument 1", {0x01, 0xAC, 0x10, 0x00}, 0, {0x40, 0x00, 0x7F, 0, 0xFF}},
        {"period 113", {0x00, 0x71, 0x00, 0x00}, 0, {0x5B, 0xFF, 0x7F, 0, 0xFF}},
        {"period 0 with instrument 31", {0x10, 0x00, 0xF0, 0x00}, 0, {0xFF, 0x1E, 0x7F, 0, 0xFF}},
        {"arpeggio", {0, 0, 0x00, 0x37}, 0, {0xFF, 0xFF, 0x00, 0x37, 0xFF}},
        {"portamento up", {0, 0, 0x01, 0x10}, 0, {0xFF, 0xFF, 0x01, 0x10, 0xFF}},
        {"C40", {0, 0, 0x0C, 0x40}, 0, {0xFF, 0xFF, 0x7F, 0, 0x40}},
        {"C50 limited to 64", {0, 0, 0x0C, 0x50}, 0, {0xFF, 0xFF, 0x7F, 0, 0x40}},
        {"D15", {0, 0, 0x0D, 0x15}, 0, {0xFF, 0xFF, 0x0D, 0x0F, 0xFF}},
        {"F1F", {0, 0, 0x0F, 0x1F}, 0, {0xFF, 0xFF, 0x0F, 0x1F, 0xFF}},
        {"F20", {0, 0, 0x0F, 0x20}, 0, {0xFF, 0xFF, 0x0E, 0x20, 0xFF}},
        {"F20 speed only", {0, 0, 0x0F, 0x20}, 1, {0xFF, 0xFF, 0x0F, 0x20, 0xFF}},
        {"500", {0, 0, 0x05, 0x00}, 0, {0xFF, 0xFF, 0x03, 0x00, 0xFF}},
        {"502", {0, 0, 0x05, 0x02}, 0, {0xFF, 0xFF, 0x05, 0x02, 0xFF}},
        {"600", {0, 0, 0x06, 0x00}, 0, {0xFF, 0xFF, 0x04, 0x00, 0xFF}},
        {"880", {0, 0, 0x08, 0x80}, 0, {0xFF, 0xFF, 0x08, 0xFF, 0xFF}},
        {"840", {0, 0, 0x08, 0x40}, 0, {0xFF, 0xFF, 0x08, 0x7F, 0xFF}},
        {"8A4", {0, 0, 0x08, 0xA4}, 0, {0xFF, 0xFF, 0x08, 0x7F, 0xFF}},
        {"8C0", {0, 0, 0x08, 0xC0}, 0, {0xFF, 0xFF, 0x08, 0x00, 0xFF}},
        {"E84", {0, 0, 0x0E, 0x84}, 0, {0xFF, 0xFF, 0x08, 0x44, 0xFF}},
        {"ED3", {0, 0, 0x0E, 0xD3}, 0, {0xFF, 0xFF, 0x1D, 0x83, 0xFF}},
        {"E62", {0, 0, 0x0E, 0x62}, 0, {0xFF, 0xFF, 0x16, 0x02, 0xFF}},
        {"EE0", {0, 0, 0x0E, 0xE0}, 0, {0xFF, 0xFF, 0x1E, 0x00, 0xFF}},
        {"B07", {0, 0, 0x0B, 0x07}, 0, {0xFF, 0xFF, 0x0B, 0x07, 0xFF}},
    };
    // For effect 8 the file's pan range 0 to 80h is stretched to 0 to FFh: 40h * 255 / 128 = 127 =
    // 7Fh. A4h gives the middle as well, and C0h, beyond the range, gives 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(player::ConvertModCell(c.b, c.speedOnly), c.cell);
    }
}

TEST(LoadMod, HeaderFieldsOrdersAndPatterns) {
    PlayerRig rig;
    // Orders 0, 3, 1 differ from their positions, so mixing up an order position and a pattern
    // number would show.
    auto song = SimpleSong({0, 3, 1}, 4);
    // Twenty characters fill the title field of the file and leave no room for a terminator, so
    // the loader has to supply the one that the string comparison below relies on.
    song.Title = "A title of twenty ch";
    song.Restart = 5;
    // Packed into 4 bytes: flags, note, instrument and volume, as C20 leaves no effect behind.
    song.Patterns[3].At(0, 2) = {428, 1, 0xC, 0x20};
    // Packed into 3 bytes: flags, effect and parameter. With one end byte for each of the 4 * 64
    // rows, the patterns take 256 + 4 + 3 = 263 bytes.
    song.Patterns[1].At(63, 3) = {0, 0, 0xF, 0x07};
    ASSERT_EQ(rig.Load(song), 0);
    const player::Song& s = rig.P.Song;
    EXPECT_EQ(s.FormatKind, player::kFormatMod);
    EXPECT_EQ(std::string(s.Title.data()), "A title of twenty ch");
    EXPECT_EQ(s.OrderCount, 3);
    EXPECT_EQ(s.RestartOrder, 5);
    EXPECT_EQ(s.PatternCount, 4);
    EXPECT_EQ(s.FileChannels, 4);
    EXPECT_EQ(s.UsedChannels, 4) << "channel 3 holds an entry";
    EXPECT_EQ(s.InstrumentCount, 31);
    EXPECT_EQ(s.InitialTempo, 125);
    EXPECT_EQ(s.ChannelPan[0], 0);
    EXPECT_EQ(s.ChannelPan[1], 2);
    EXPECT_EQ(s.ChannelPan[3], 0);
    // Patterns: 3 empty + row 0 entry; every pattern is 64 rows.
    EXPECT_EQ(s.PatternBytes, 64u * 4 + 4 + 3);
    // A pattern in the file takes 64 rows * 4 channels * 4 bytes = 1024 bytes, whatever its packed
    // size.
    EXPECT_EQ(s.ModuleBytes, 1084u + 4 * 1024 + 2000);
    // Linear address 90000h is segment 9000h, which pattern data must stay below.
    EXPECT_LT(s.Patterns[3] + 64, 0x90000u);
    // The pattern block begins right behind the instrument records.
    EXPECT_GE(s.Patterns[0], s.Instruments[30]);
    // ReadRow takes its position from these engine fields, set by hand because playback is not
    // running. Order 1 is pattern 3, whose row 0 has the entry on channel 2.
    rig.P.Engine.CurrentOrder = 1;
    rig.P.Engine.RowToRead = 0;
    player::ReadRow(rig.P, rig.Machine);
    EXPECT_EQ(s.Rows[2], (RowCell{0x40, 0x00, 0x7F, 0, 0x20}));
}

TEST(LoadMod, SamplesAndTheirHeaders) {
    PlayerRig rig;
    auto song = SimpleSong({0}, 1);
    song.Samples[0].Finetune = 0x08;  // -8
    song.Samples[0].Volume = 70;      // kept as stored
    // In bytes the loop starts at 200 and runs for 400, so it ends at 600 of the 2000 stored
    // bytes.
    song.Samples[0].LoopStartWords = 100;
    song.Samples[0].LoopLengthWords = 200;
    modwriter::ModSample tiny;
    tiny.Data = {1, 2};  // one word: no sample, its bytes skipped
    song.Samples.push_back(tiny);
    modwriter::ModSample third;
    third.Data = std::vector<int8_t>(600, 9);
    // A loop length of one word means that the sample does not loop.
    third.LoopLengthWords = 1;
    song.Samples.push_back(third);
    ASSERT_EQ(rig.Load(song, 0), 0);
    const player::Sample a = player::GetSample(rig.P, rig.Machine, 0, 0);
    EXPECT_EQ(a.StoredLength, 2000u);
    EXPECT_EQ(a.LoopStart, 200u);
    EXPECT_EQ(a.PlayLength, 600u) << "loop end within the data";
    EXPECT_EQ(a.LoopType, 1);
    // Finetune -8 is one semitone down: 8363 / 2^(1/12) = 7894, rounded.
    EXPECT_EQ(a.C4Rate, 7894);
    // The division drops the fraction and gives 4339; a sample at rate 8363 would have 4096.
    EXPECT_EQ(a.PeriodFactor, 8363u * 4096 / 7894);
    EXPECT_EQ(a.Volume, 70);
    EXPECT_EQ(a.CardAddress, 0u);
    EXPECT_EQ(player::GetSampleCount(rig.P, rig.Machine, 1), 0);
    const player::Sample c = player::GetSample(rig.P, rig.Machine, 2, 0);
    EXPECT_EQ(c.LoopType, 0);
    // The first sample takes 601 bytes on the card, its 600 played bytes plus one, not its stored
    // 2000. The one-word sample takes none.
    EXPECT_EQ(c.CardAddress, 601u);
    EXPECT_EQ(rig.P.Song.BankUsed[0], 601u + 601u);
    // The third sample's data came from the right place in the file.
    EXPECT_EQ(gus::PeekDram(rig.P.Card, rig.Machine, c.CardAddress), 9);
    EXPECT_EQ(gus::PeekDram(rig.P.Card, rig.Machine, c.CardAddress + 599), 9);
}

// Status 1 is a file that cannot be opened, 4 an unrecognised format and 6 a read that fails later
// on. ModuleBytes stays 0 after a failed load.
TEST(LoadMod, StatusOfBrokenFiles) {
    {
        SCOPED_TRACE("missing file");
        PlayerRig rig;
        EXPECT_EQ(player::LoadModule(rig.P, rig.Machine, "absent.mod", 0, 1), 1);
    }
    {
        SCOPED_TRACE("no signature");
        PlayerRig rig;
        std::vector<uint8_t> bytes(2000, 0);
        EXPECT_EQ(rig.LoadBytes(bytes), 4);
        EXPECT_EQ(rig.P.Song.ModuleBytes, 0u);
        EXPECT_EQ(rig.P.InstrumentBlock, 0);
    }
    {
        SCOPED_TRACE("file ends inside the sample data");
        PlayerRig rig;
        auto song = SimpleSong({0}, 1);
        // Cutting only the last 100 bytes leaves header and patterns whole, so the load fails
        // after the memory blocks are claimed. The caller then has to release them with
        // FreeModule.
        song.TruncateBy = 100;
        EXPECT_EQ(rig.Load(song), 6);
        EXPECT_EQ(rig.P.Song.ModuleBytes, 0u);
        EXPECT_NE(rig.P.PatternBlock, 0) << "the blocks stay claimed after a read failure";
        player::FreeModule(rig.P, rig.Machine);
        EXPECT_EQ(rig.P.PatternBlock, 0);
    }
    {
        SCOPED_TRACE("header shorter than 1084 bytes");
        PlayerRig rig;
        EXPECT_EQ(rig.LoadBytes(std::vector<uint8_t>(500, 0)), 4);
    }
}

// The byte is not compared with the song length: 119 is kept although the song has one order.
TEST(LoadMod, RestartByteAtOrAbove120MeansTheStart) {
    for (uint8_t restart : {119, 120, 127}) {
        SCOPED_TRACE(int(restart));
        PlayerRig rig;
        auto song = SimpleSong({0}, 1);
        song.Restart = restart;
        ASSERT_EQ(rig.Load(song), 0);
        EXPECT_EQ(rig.P.Song.RestartOrder, restart >= 120 ? 0 : restart);
    }
}

// The samples lie behind all ten patterns. Counting only orders 0 and 1 would give two patterns
// and look for the sample data 8 * 1024 bytes too early.
TEST(LoadMod, PatternCountFollowsAllOrderEntries) {
    PlayerRig rig;
    auto song = SimpleSong({0, 1}, 10);
    song.Orders.resize(128, 0);
    song.Orders[100] = 9;  // beyond the song length, still counted
    song.SongLength = 2;
    ASSERT_EQ(rig.Load(song), 0);
    EXPECT_EQ(rig.P.Song.PatternCount, 10);
    EXPECT_EQ(rig.P.Song.OrderCount, 2);
}

TEST(LoadMod, UsedChannelsIsTheHighestChannelWithAnEntry) {
    PlayerRig rig;
    auto song = SimpleSong({0}, 1);
    song.Signature = "8CHN";
    song.Channels = 8;
    song.Patterns[0] = modwriter::ModPattern(8);
    // An effect without a note is enough to make a channel count as used; index 5 gives 5 + 1 = 6.
    song.Patterns[0].At(10, 5) = {0, 0, 0xA, 0x01};
    ASSERT_EQ(rig.Load(song), 0);
    EXPECT_EQ(rig.P.Song.FileChannels, 8);
    EXPECT_EQ(rig.P.Song.UsedChannels, 6);
}

TEST(LoadMod, MoreThan32ChannelsReadsThePatternsAndPlays32) {
    PlayerRig rig;
    auto song = SimpleSong({0, 1}, 2);
    song.Signature = "40CH";
    song.Channels = 40;
    song.Patterns[0] = modwriter::ModPattern(40);
    song.Patterns[1] = modwriter::ModPattern(40);
    // Channel index 39 is beyond the 32 that are played, while index 31 in the next line is the
    // last one kept.
    song.Patterns[1].At(1, 39) = {428, 1, 0, 0};
    song.Patterns[1].At(2, 31) = {428, 1, 0, 0};
    ASSERT_EQ(rig.Load(song), 0);
    EXPECT_EQ(rig.P.Song.FileChannels, 40);
    EXPECT_EQ(rig.P.Song.UsedChannels, 32);
    EXPECT_EQ(player::GetSample(rig.P, rig.Machine, 0, 0).StoredLength, 2000u) << "sample data found behind 40-channel patterns";
}

TEST(LoadMod, SamplesOf64KBOrMoreKeepTheirFirstBytesAndTheNextSampleIntact) {
    PlayerRig rig;
    auto song = SimpleSong({0}, 1);
    // FFFEh = 65534 bytes are kept, so the loader has to skip the other 4466 in the file to reach
    // the next sample.
    song.Samples[0].Data = std::vector<int8_t>(70000, 3);
    // 40000 words are byte 80000, past even the full 70000 bytes.
    song.Samples[0].LoopStartWords = 40000;  // beyond the kept part
    song.Samples[0].LoopLengthWords = 100;
    modwriter::ModSample next;
    next.Data = std::vector<int8_t>(100, 7);
    song.Samples.push_back(next);
    ASSERT_EQ(rig.Load(song, 0), 0);
    const player::Sample big = player::GetSample(rig.P, rig.Machine, 0, 0);
    EXPECT_EQ(big.StoredLength, 0xFFFEu);
    EXPECT_EQ(big.PlayLength, 0xFFFEu);
    EXPECT_EQ(big.LoopType, 0) << "a loop beyond the data plays once";
    const player::Sample small = player::GetSample(rig.P, rig.Machine, 1, 0);
    // The value 7 belongs to the second sample; 3 would mean that data of the first was read in
    // its place.
    EXPECT_EQ(gus::PeekDram(rig.P.Card, rig.Machine, small.CardAddress), 7);
}

TEST(LoadMod, NoSamplesLoadKeepsOrdersAndPatterns) {
    PlayerRig rig;
    auto song = SimpleSong({0, 1}, 2);
    modwriter::SaveFile((rig.Dir / "n.mod").string(), modwriter::WriteMod(song));
    EXPECT_EQ(player::LoadModuleNoSamples(rig.P, rig.Machine, "n.mod", 0, 1), 0);
    // Only the header counts here, although the file also holds patterns and a sample.
    EXPECT_EQ(rig.P.Song.ModuleBytes, 1084u);
    EXPECT_EQ(rig.P.Song.OrderCount, 2);
    // Two empty patterns pack to one end byte per row: 2 * 64 = 128.
    EXPECT_EQ(rig.P.Song.PatternBytes, 128u);
    EXPECT_EQ(player::GetCardMemoryUsed(rig.P), 0u);
}

TEST(LoadMod, ModuleMayStartInsideALargerFile) {
    PlayerRig rig;
    auto bytes = modwriter::WriteMod(SimpleSong({0}, 1));
    // The filler AAh matches no part of a module, so a position taken from the start of the file
    // instead of from 777 would break the load.
    std::vector<uint8_t> file(777 + bytes.size(), 0xAA);
    std::copy(bytes.begin(), bytes.end(), file.begin() + 777);
    modwriter::SaveFile((rig.Dir / "big.dat").string(), file);
    EXPECT_EQ(player::LoadModule(rig.P, rig.Machine, "big.dat", 777, 1), 0);
    EXPECT_EQ(rig.P.Song.ModuleBytes, bytes.size());
}

TEST(LoadMod, PatternsReachingSegment9000hEndWithStatus3) {
    PlayerRig rig;
    // Only 8 KB of conventional memory lie below the LoadBuffer.
    rig.Machine.DosServices.SetFirstFreeSegment(0x8E00);
    auto song = SimpleSong({0, 1, 2, 3, 4, 5, 6, 7}, 8);
    // A full cell packs to 5 bytes: flags, note, instrument, effect and parameter. A row is 4 * 5
    // + 1 = 21 bytes and a pattern 64 * 21 = 1344, so eight need 10752 bytes, more than the 8192
    // between segments 8E00h and 9000h.
    for (auto& pat : song.Patterns)
        for (int row = 0; row < 64; ++row)
            for (int c = 0; c < 4; ++c) pat.At(row, c) = {428, 1, 0xA, 0x12};
    EXPECT_EQ(rig.Load(song), 3);
    EXPECT_EQ(rig.P.PatternBlock, 0) << "released by the error path";
    EXPECT_EQ(rig.P.InstrumentBlock, 0);
    // Everything from the first free segment up to A000h is one block again, so this failure,
    // unlike status 6, leaves nothing for the caller to release.
    EXPECT_EQ(rig.Machine.DosServices.LargestFreeBlock(), 0xA000 - 0x8E00);
}

// The files hold a signature and zeros, not a playable song, so the status of the load is ignored
// and only the detected format is checked.
TEST(DetectFormat, S3mAndXmAreRecognised) {
    {
        SCOPED_TRACE("S3M");
        PlayerRig rig;
        std::vector<uint8_t> bytes(2000, 0);
        std::memcpy(bytes.data() + 44, "SCRM", 4);
        rig.LoadBytes(bytes);
        EXPECT_EQ(rig.P.Song.FormatKind, player::kFormatS3m);
    }
    {
        SCOPED_TRACE("XM");
        PlayerRig rig;
        std::vector<uint8_t> bytes(2000, 0);
        std::memcpy(bytes.data(), "Extended Module:", 16);
        rig.LoadBytes(bytes);
        EXPECT_EQ(rig.P.Song.FormatKind, player::kFormatXm);
    }
}

}  // namespace
