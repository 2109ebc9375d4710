/*
 * Tests the scroller from its single steps up to whole runs. Text enters glyph column by glyph
 * column at the right of an off-screen band of 60 rows, the band moves left, and it is copied to
 * the screen at a height taken from a wave table. Position and Column, both counted from 1, say
 * which glyph column is fed next. The first tests call the steps directly, and the later ones let
 * RunScroller go through its 1051 frames and watch it with a probe on each frame.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "rig.h"

using titles_test::FrameProbe;
using titles_test::Rig;

TEST(Scroller, WaveTable) {
    titles::Titles t;
    titles::BuildScrollWave(t);
    // The wave starts at its middle, 70, and swings 45 rows each way. With a band of 60 rows the
    // lowest row is 115 + 59 = 174, so the band stays inside the 200 rows of the screen.
    const uint8_t start[] = {70, 75, 79, 83, 88, 92, 96, 99, 103};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(t.ScrollWave[i], start[i]) << i;
    EXPECT_EQ(t.ScrollWave[15], 115);
    EXPECT_EQ(t.ScrollWave[16], 115);
    EXPECT_EQ(t.ScrollWave[31], 70);
    EXPECT_EQ(t.ScrollWave[46], 25);
    EXPECT_EQ(t.ScrollWave[47], 25);
    EXPECT_EQ(*std::max_element(t.ScrollWave.begin(), t.ScrollWave.end()), 115);
    EXPECT_EQ(*std::min_element(t.ScrollWave.begin(), t.ScrollWave.end()), 25);
    // A jump of more than 5 rows between neighbours would make the text jerk.
    for (int i = 1; i < 62; ++i) EXPECT_LE(std::abs(t.ScrollWave[i] - t.ScrollWave[i - 1]), 5) << i;
}

TEST(Scroller, TextsAndTheirLengths) {
    struct Case {
        const char* name;
        size_t length;
        const char* starts;
    };
    const Case cases[] = {
        {"cubes", 191, "NOW SOME TEXTURE CUBES"},
        {"dots", 190, "AND NOW SOME DOTS"},
        {"greeting", 190, "THE END . GREETINGS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = titles::ScrollTextFor(c.name);
        EXPECT_EQ(text.size(), c.length);
        EXPECT_EQ(text.rfind(c.starts, 0), 0u);
        // The tail is five dots, five blanks and 102 more blanks, 112 characters in all. The
        // blanks push the last letters off the screen before a run ends.
        EXPECT_EQ(text.substr(text.size() - 112), ".....     " + std::string(102, ' '));
    }
    // Names match by case, and an unknown one gives an empty text, not an error.
    EXPECT_TRUE(titles::ScrollTextFor("Cubes").empty());
    EXPECT_TRUE(titles::ScrollTextFor("").empty());
}

TEST(Scroller, ShiftBandLeftMovesTheBlockTwoBytes) {
    titles::Titles t;
    // Bytes next to each other differ by 13 or 14, so a shift by one byte or by three would not
    // pass for a shift by two.
    for (int i = 0; i < titles::kBandBytes; ++i) t.ScrollBand[i] = uint8_t(i * 13 + i / 320);
    auto before = t.ScrollBand;
    titles::ShiftBandLeft(t);
    // The last two bytes have no source two places further on, so they are left out.
    for (int i = 0; i < titles::kBandBytes - 2; ++i) ASSERT_EQ(t.ScrollBand[i], before[i + 2]) << i;
    // the rightmost two columns of row 0 receive the leftmost two of row 1
    EXPECT_EQ(t.ScrollBand[318], before[320]);
    EXPECT_EQ(t.ScrollBand[319], before[321]);
}

TEST(Scroller, DrawBandColumnFeedsOneGlyphColumnCentredAndOpaque) {
    Rig rig;
    titles::Titles& t = rig.Titles;
    ASSERT_TRUE(titles::LoadGlyphSet(t.Text.Table, rig.Pc, titles::FontGlyphSet()));
    const titles::GlyphEntry& a = titles::EntryOf(t.Text.Table, 'A');
    const uint8_t* pixels = rig.Pc.Mem.Linear(a.Pixels.Linear());
    struct Case {
        const char* name;
        uint8_t code;
        uint16_t column;
        bool copies;
    };
    // Columns count from 1, and the one after the glyph's 15 is the gap. The last two cases have
    // no pixels to copy and must still write blanks.
    const Case cases[] = {
        {"first column", 'A', 1, true},
        {"middle column", 'A', 8, true},
        {"last column", 'A', 15, true},
        {"the gap after the glyph", 'A', 16, false},
        {"a code without a glyph", '"', 3, false},
        {"a code outside the table", 'a', 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fill value shows what was written: a blank has to appear as a stored 0, and a byte
        // left at EEh was not touched.
        t.ScrollBand.fill(0xEE);
        titles::DrawBandColumn(t, rig.Pc, c.code, c.column, 318);
        for (int r = 0; r < 60; ++r) {
            uint8_t expected = 0;
            // The 16 glyph rows are centred in 60, so they start at (60 - 16) / 2 = 22. Row 23 of
            // column 8 reads pixel 1 * 15 + 7 = 22.
            if (c.copies && r >= 22 && r < 38) expected = pixels[(r - 22) * 15 + c.column - 1];
            ASSERT_EQ(t.ScrollBand[r * 320 + 318], expected) << "row " << r;
            ASSERT_EQ(t.ScrollBand[r * 320 + 319], 0xEE) << "row " << r;  // only column 318
        }
    }
    titles::FreeGlyphSet(t.Text.Table, rig.Pc);
}

TEST(Scroller, AdvanceScrollColumnStepsThroughGlyphsGapsAndWraps) {
    Rig rig;
    titles::Titles& t = rig.Titles;
    ASSERT_TRUE(titles::LoadGlyphSet(t.Text.Table, rig.Pc, titles::FontGlyphSet()));
    t.ScrollText = "AB";
    t.Column = 1;
    t.Position = 1;
    std::vector<std::pair<int, int>> seen;
    // Entry i holds the state after i + 1 steps. Each letter takes 15 columns and a gap, so two
    // letters take 32 steps, and the 33rd shows the text starting over.
    for (int i = 0; i < 33; ++i) {
        titles::AdvanceScrollColumn(t);
        seen.push_back({t.Position, t.Column});
    }
    EXPECT_EQ(seen[14], (std::pair<int, int>{1, 16}));  // the gap after "A"
    EXPECT_EQ(seen[15], (std::pair<int, int>{2, 1}));
    EXPECT_EQ(seen[30], (std::pair<int, int>{2, 16}));
    EXPECT_EQ(seen[31], (std::pair<int, int>{1, 1}));  // past the last character: back to 1
    EXPECT_EQ(seen[32], (std::pair<int, int>{1, 2}));
    // a character without a glyph takes one column, its gap
    t.ScrollText = "A\"B";
    // Begins on the gap after "A", so that the next step has to enter the character without a
    // glyph.
    t.Column = 16;
    t.Position = 1;
    titles::AdvanceScrollColumn(t);
    EXPECT_EQ(t.Position, 2);
    titles::AdvanceScrollColumn(t);
    EXPECT_EQ(t.Position, 3);
    EXPECT_EQ(t.Column, 1);
    // an empty text stays put
    t.ScrollText.clear();
    // With no characters there is nothing to step through, so the call has to leave both counters
    // alone instead of looking up a glyph.
    t.Column = t.Position = 1;
    titles::AdvanceScrollColumn(t);
    EXPECT_EQ(t.Position, 1);
    EXPECT_EQ(t.Column, 1);
    titles::FreeGlyphSet(t.Text.Table, rig.Pc);
}

TEST(Scroller, LongestTextPositionStaysInRange) {
    // 255 characters: the position must go back to 1, never past the text
    Rig rig;
    titles::Titles& t = rig.Titles;
    ASSERT_TRUE(titles::LoadGlyphSet(t.Text.Table, rig.Pc, titles::FontGlyphSet()));
    t.ScrollText = std::string(255, '"');  // no glyph: one column each
    t.Column = 1;
    // One short of the end, so that the two steps below land on the last character and then wrap.
    t.Position = 254;
    titles::AdvanceScrollColumn(t);
    EXPECT_EQ(t.Position, 255);
    titles::AdvanceScrollColumn(t);
    EXPECT_EQ(t.Position, 1);
    titles::FreeGlyphSet(t.Text.Table, rig.Pc);
}

namespace {

struct ScrollRun {
    uint64_t Frames = 0;
    int FramesWithText = 0;
    int RowsOutsideBandRange = 0;   // nonzero pixels outside screen rows 25..174
    int FramesOffTheWave = 0;       // text rows not 22..37 below a wave entry
    bool LastFrameBlank = false;
    double Seconds = 0;
    uint16_t Position = 0, Column = 0, FrameCounter = 0;
    // Stays -1 if no text is seen. Frames count from 1.
    int FirstTextFrame = -1;
};

// Runs one scroller from start to end and gathers what the frames show. It also checks for itself
// that the screen ends blank and that no font glyph is left loaded, so each caller gets these
// checks.
ScrollRun RunScroll(const char* name) {
    Rig rig;
    titles::Titles& t = rig.Titles;
    titles::BuildScrollWave(t);
    // A copy, so that the frames are measured against the table as built here, whatever the run
    // does to its own.
    const auto wave = t.ScrollWave;
    ScrollRun run;
    FrameProbe probe([&](const pc::Frame& f) {
        ++run.Frames;
        int top = -1, bottom = -1;
        for (int y = 0; y < 200; ++y) {
            const uint8_t* row = f.Window + 320 * y;
            if (std::any_of(row, row + 320, [](uint8_t b) { return b != 0; })) {
                if (top < 0) top = y;
                bottom = y;
                if (y < 25 || y > 174) ++run.RowsOutsideBandRange;
            }
        }
        // Overwritten at every frame, so the value that remains is that of the last one.
        run.LastFrameBlank = top < 0;
        // A blank frame has no text rows to place, and leaving here keeps it from being counted as
        // off the wave.
        if (top < 0) return;
        ++run.FramesWithText;
        if (run.FirstTextFrame < 0) run.FirstTextFrame = int(run.Frames);
        // the text's 16 rows sit at rows 22..37 of a band whose top is a wave entry
        bool onWave = false;
        // The bounds are loose, since letters may leave rows of their cell empty. For an entry of
        // 70 the text has to lie within rows 92..107.
        for (uint8_t w : wave)
            if (top >= w + 22 && bottom <= w + 37) onWave = true;
        if (!onWave) ++run.FramesOffTheWave;
    });
    rig.Pc.Video.Sink = &probe;
    const pc::VTime start = rig.Pc.Clock.Now();
    titles::RunScroller(t, rig.Pc, name);
    // The probe and the counters it refers to are local, so it is taken off the machine before the
    // function returns.
    rig.Pc.Video.Sink = nullptr;
    // This is the simulated machine's clock, so the result does not depend on the speed of the
    // host.
    run.Seconds = double(rig.Pc.Clock.Now() - start) / pc::kNanosPerSecond;
    run.Position = t.Position;
    run.Column = t.Column;
    run.FrameCounter = t.FrameCounter;
    // after the run the last band copy is on screen and blank
    EXPECT_TRUE(std::all_of(rig.Pc.Mem.Linear(0xA0000), rig.Pc.Mem.Linear(0xA0000) + 64000,
                            [](uint8_t b) { return b == 0; }));
    for (const titles::GlyphEntry& e : t.Text.Table) EXPECT_EQ(e.Loaded, 0);
    return run;
}

}  // namespace

TEST(Scroller, ThreeRunsScrollTheirTextAndEndBlank) {
    for (const char* name : {"cubes", "dots", "greeting"}) {
        SCOPED_TRACE(name);
        ScrollRun run = RunScroll(name);
        EXPECT_EQ(run.FrameCounter, 1051);
        // 1051 frames at 70.086 a second are about 14.996 seconds. The tolerance is roughly two
        // frames.
        EXPECT_NEAR(run.Seconds, 1051 / 70.086, 0.03);
        // 1051 columns plus one more in each of the 99 fast frames of the five whole 201-frame
        // cycles and the 46 frames of the sixth: 1592 columns, 16 a character, from column 1
        EXPECT_EQ(run.Position, 100);
        // 1592 is 99 * 16 + 8, which leads from column 1 of character 1 to column 9 of character
        // 100. That lies in the blanks behind the text, so the run can end blank.
        EXPECT_EQ(run.Column, 9);
        EXPECT_GT(run.FramesWithText, 700);
        EXPECT_LT(run.FirstTextFrame, 5);  // the first letter enters at once
        EXPECT_EQ(run.RowsOutsideBandRange, 0);
        EXPECT_EQ(run.FramesOffTheWave, 0);
        EXPECT_TRUE(run.LastFrameBlank);
    }
}

TEST(Scroller, AnUnknownNameScrollsNothing) {
    // No text belongs to this name, yet the run keeps its full length, so the sequence around it
    // would not change its timing.
    ScrollRun run = RunScroll("plasma");
    EXPECT_EQ(run.FrameCounter, 1051);
    EXPECT_EQ(run.FramesWithText, 0);
}

TEST(Scroller, SpeedCycleFeedsTwoColumnsThenOneAFrame) {
    // Each frame is shown during the run's retrace wait: read the feed position there.
    Rig rig;
    titles::Titles& t = rig.Titles;
    std::vector<int> fed;  // glyph columns fed so far, at each frame
    // Turns the two counters into one running number: position 2, column 1 gives 17. It holds
    // while the position does not wrap, and a run stops at 100.
    FrameProbe probe([&](const pc::Frame&) { fed.push_back((t.Position - 1) * 16 + t.Column); });
    rig.Pc.Video.Sink = &probe;
    titles::RunScroller(t, rig.Pc, "cubes");
    rig.Pc.Video.Sink = nullptr;
    ASSERT_EQ(fed.size(), 1051u);
    std::vector<int> perFrame(fed.size());
    // The counters start at position 1, column 1, which is 1 in this numbering, so the first frame
    // is measured from 1 and not from 0.
    for (size_t f = 0; f < fed.size(); ++f) perFrame[f] = fed[f] - (f ? fed[f - 1] : 1);
    // speed count 1..99: two columns; 100..201: one; then the cycle starts again
    for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE(cycle);
        // The second condition cuts the sixth cycle short: five cycles take 1005 frames, and the
        // 46 that remain are all fast ones.
        for (int k = 0; k < 201 && cycle * 201 + k < 1051; ++k)
            ASSERT_EQ(perFrame[cycle * 201 + k], k < 99 ? 2 : 1) << "frame " << cycle * 201 + k + 1;
    }
}

TEST(Scroller, AGlyphTallerThanTheBandIsCutToIt) {
    Rig rig;
    titles::Titles& t = rig.Titles;
    std::vector<uint8_t> column(70);
    // Each pixel holds its glyph row plus 1, so a value in the band tells which row it came from
    // and cannot be mistaken for a blank.
    for (int i = 0; i < 70; ++i) column[i] = uint8_t(i + 1);
    titles_test::BuiltSet set = titles_test::BuildSet({{'A', 1, 70, column}}, false);
    ASSERT_TRUE(titles::LoadGlyphSet(t.Text.Table, rig.Pc, set.Set()));
    titles::DrawBandColumn(t, rig.Pc, 'A', 1, 319);
    // top = (60 - 70) / 2 = -5: band rows 0..59 show glyph rows 5..64
    for (int r = 0; r < 60; ++r) ASSERT_EQ(t.ScrollBand[r * 320 + 319], r + 6) << r;
}

TEST(Scroller, CopyBandToScreenWrapsInTheVideoWindow) {
    Rig rig;
    titles::Titles& t = rig.Titles;
    // The values run from 1 to 251, so no band byte is 0 and an untouched screen byte can be told
    // apart. A period of 251 also differs from the row length.
    for (int i = 0; i < titles::kBandBytes; ++i) t.ScrollBand[i] = uint8_t(i % 251 + 1);
    titles::CopyBandToScreen(t, rig.Pc, 60000);
    pc::Segment vga = pc::Seg(rig.Pc, screen::kVgaSegment);
    EXPECT_EQ(vga[60000], t.ScrollBand[0]);
    // 65536 - 60000 = 5536 bytes fit before the end of the window. The offset then wraps to 0 and
    // the copy goes on there.
    EXPECT_EQ(vga[65535], t.ScrollBand[5535]);
    EXPECT_EQ(vga[0], t.ScrollBand[5536]);
    EXPECT_EQ(vga[19200 - 5536 - 1], t.ScrollBand[19199]);
    // The wrapped part is 19200 - 5536 = 13664 bytes long, so offset 13664 is the first one the
    // copy must not reach.
    EXPECT_EQ(vga[19200 - 5536], 0);
}
