// The parts of a song the options pick, and how a length reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "modplay/song_parts.h"
#include "modwriter/mod_writer.h"
#include "pc/pc.h"

namespace {

// Three subsongs: from order 0 (order 1 jumps back at once), from 2 (order 3 jumps over 4 and
// 5 to order 6, which jumps back) and from 4 (a break into 5, which jumps back).
struct ThreeSubsongs {
    pc::Pc Machine;
    player::Player P;
    // Builds the module in memory, saves it, then loads it back through the machine. The file and
    // the current directory must be in place before LoadModule, which is given only the bare name
    // three.mod.
    ThreeSubsongs() {
        modwriter::ModSong s;
        s.Orders = {0, 1, 2, 3, 4, 5, 6};
        modwriter::ModSample smp;
        smp.Data = modwriter::SquareWaveSample(200, 20, 50);
        s.Samples.push_back(smp);
        // Pattern numbers equal order numbers here, so an effect put in Patterns[n] acts at order
        // n. At takes the row first and the channel second.
        for (int i = 0; i < 7; ++i) s.Patterns.emplace_back(4);
        // Effect B jumps to the order in its parameter. This one stands on row 0, so the first
        // subsong is the 64 rows of order 0 and a single row of order 1.
        s.Patterns[1].At(0, 0) = {0, 0, 0xB, 0};
        s.Patterns[3].At(16, 1) = {0, 0, 0xB, 6};
        s.Patterns[6].At(1, 0) = {0, 0, 0xB, 5};
        // Effect D ends the pattern and goes on in the next order, here from order 4 to row 0 of
        // order 5.
        s.Patterns[4].At(0, 2) = {0, 0, 0xD, 0};
        s.Patterns[5].At(0, 2) = {0, 0, 0xB, 4};
        const auto dir = std::filesystem::path(KYV_BINARY_DIR) / "test_fixtures" / "apps" / "parts";
        std::filesystem::create_directories(dir);
        modwriter::SaveFile((dir / "three.mod").string(), modwriter::WriteMod(s));
        Machine.DosServices.SetCurrentDirectory(dir);
        player::SetCardPort(P, 0x220);
        player::SetCardIrq(P, 11);
        player::SetCardDma(P, 1);
        // ASSERT_EQ returns from the function on failure and does not compile in a constructor, so
        // a failed load is only recorded here and the test runs on.
        EXPECT_EQ(player::LoadModule(P, Machine, "three.mod", 0, 1), 0);
    }
};

TEST(SongParts, TheOptionsPickThePartsToPlay) {
    ThreeSubsongs song;
    struct Case {
        const char* name;
        modplay::Options o;
        std::vector<int> subsongs;  // the parts' subsong numbers (0: from --order)
        std::vector<int> starts;
        std::string error;
    };
    modplay::Options first, second, third, fourth, all, order;
    second.Subsong = 2;
    third.Subsong = 3;
    fourth.Subsong = 4;
    all.AllSubsongs = true;
    order.Order = 5;
    const Case cases[] = {
        {"the first by default", first, {1}, {0}, ""},
        {"--subsong 2", second, {2}, {2}, ""},
        {"--subsong 3", third, {3}, {4}, ""},
        {"--subsong past the last", fourth, {}, {}, "3 subsongs"},
        {"--all-subsongs", all, {1, 2, 3}, {0, 2, 4}, ""},
        {"--order", order, {0}, {5}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<modplay::SongPart> parts;
        std::string error;
        // The return value must be true exactly when the case expects no error text.
        EXPECT_EQ(modplay::PickParts(c.o, song.P, song.Machine, parts, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        std::vector<int> subsongs, starts;
        for (const auto& part : parts) {
            subsongs.push_back(part.Subsong);
            starts.push_back(part.StartOrder);
            EXPECT_EQ(part.SubsongCount, 3);
            // A part that starts at order 0 needs no jump; a part with any other start does.
            EXPECT_EQ(part.Jump, part.StartOrder != 0);
            EXPECT_EQ(part.Scan.End, player::ScanEnd::Wrap);
        }
        EXPECT_EQ(subsongs, c.subsongs);
        EXPECT_EQ(starts, c.starts);
    }
    // The first subsong: 65 rows of 6 ticks, the wrap on the 66th row step (1 + 25 x 6 x 66
    // interrupts of 0.8 ms).
    std::vector<modplay::SongPart> parts;
    std::string error;
    ASSERT_TRUE(modplay::PickParts(first, song.P, song.Machine, parts, error));
    EXPECT_EQ(parts[0].Scan.Interrupts, uint64_t(1 + 25 * 6 * 66));
    // 9901 interrupts of 0.8 ms are 7.9208 s, cut to 0:07.9.
    EXPECT_EQ(modplay::LengthText(parts[0]), "0:07.9");
}

TEST(SongParts, LengthsReadAsMinutesSecondsAndTenths) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Lengths are cut to tenths, not rounded: 3599.95 must not become 60:00.0. The value 0.3 is
    // stored slightly below three tenths, so a bare cut of the stored number would read 0:00.2.
    // Minutes run on past 59, and negative lengths read as zero.
    const Case cases[] = {{0, "0:00.0"},     {-3, "0:00.0"},     {7.92, "0:07.9"},   {59.99, "0:59.9"},
                          {60, "1:00.0"},    {98.0408, "1:38.0"}, {600, "10:00.0"},  {3599.95, "59:59.9"},
                          {0.3, "0:00.3"},   {2.7, "0:02.7"}};
    for (const Case& c : cases) EXPECT_EQ(modplay::FormatLength(c.seconds), c.text) << c.seconds;
    modplay::SongPart part;
    part.Scan.Seconds = 600;
    part.Scan.End = player::ScanEnd::Limit;
    EXPECT_EQ(modplay::LengthText(part), "10:00.0 or more");
    part.Scan.Seconds = 12.41;
    part.Scan.End = player::ScanEnd::Stop;
    // The scan time alone would read 0:12.4; after a stop the text is one second later, 13.41 cut
    // to 13.4.
    EXPECT_EQ(modplay::LengthText(part), "0:13.4") << "the stop, and the last row sounding on";
}

}  // namespace
