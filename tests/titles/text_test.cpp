#include <gtest/gtest.h>

#include <array>
#include <map>

#include "rig.h"

using titles_test::BuildSet;
using titles_test::FrameProbe;
using titles_test::Rig;

namespace {

// Glyphs of distinct widths so a wrong advance shows: "A" 3 x 2, "B" 5 x 1, "!" 1 x 1.
titles_test::BuiltSet PenSet() {
    return BuildSet({{'A', 3, 2, {1, 0, 2, 3, 4, 5}}, {'B', 5, 1, {6, 6, 6, 6, 6}}, {'!', 1, 1, {9}}}, true);
}

}  // namespace

TEST(DrawText, PenRules) {
    struct Case {
        const char* name;
        std::string text;
        uint16_t pen;  // from x = 10
    };
    const Case cases[] = {
        {"glyph widths plus one", "AB", 10 + 4 + 6},
        {"a space takes the width of the next character", "A B", 10 + 4 + 6 + 6},
        {"a space before a narrow glyph", "B !", 10 + 6 + 2 + 2},
        {"characters above 93 are skipped", "^_`az{", 10},
        {"control characters are skipped", std::string("\x01\x1f", 2), 10},
        {"skipped characters do not move the pen", "A~B", 10 + 4 + 6},
        {"a character without a glyph advances by one", "ACB", 10 + 4 + 1 + 6},
        {"a space at the end takes its own width", "A ", 10 + 4 + 4},
        {"a space before a skipped character takes its own width", "A a", 10 + 4 + 4},
        {"empty text", "", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        titles_test::BuiltSet set = PenSet();
        titles::GlyphTable& table = rig.Titles.Text.Table;
        ASSERT_TRUE(titles::LoadGlyphSet(table, rig.Pc, set.Set()));
        EXPECT_EQ(titles::DrawText(table, rig.Pc, 10, 20, c.text), c.pen);
    }
}

TEST(DrawText, DrawsGlyphsWithTransparentZeroAndTopRowOnY) {
    Rig rig;
    titles_test::BuiltSet set = PenSet();
    titles::GlyphTable& table = rig.Titles.Text.Table;
    ASSERT_TRUE(titles::LoadGlyphSet(table, rig.Pc, set.Set()));
    screen::FillScreen(rig.Pc, 7, screen::kVgaSegment);
    titles::DrawText(table, rig.Pc, 10, 20, "A B^");
    // "A" at 10..12, rows 20..21; its 0 pixel leaves the screen's 7
    EXPECT_EQ(rig.Pixel(10, 20), 1);
    EXPECT_EQ(rig.Pixel(11, 20), 7);
    EXPECT_EQ(rig.Pixel(12, 20), 2);
    EXPECT_EQ(rig.Pixel(10, 21), 3);
    EXPECT_EQ(rig.Pixel(12, 21), 5);
    EXPECT_EQ(rig.Pixel(13, 20), 7);
    // the space (as wide as "A", blank) draws nothing; "B" starts at 10 + 4 + 6 = 20
    for (int x = 14; x < 20; ++x) EXPECT_EQ(rig.Pixel(x, 20), 7) << x;
    for (int x = 20; x < 25; ++x) EXPECT_EQ(rig.Pixel(x, 20), 6) << x;
    EXPECT_EQ(rig.Pixel(25, 20), 7);
    EXPECT_EQ(rig.Pixel(20, 21), 7);
    // only characters above 93: nothing drawn
    titles::DrawText(table, rig.Pc, 100, 100, "abc");
    for (int x = 95; x < 130; ++x) EXPECT_EQ(rig.Pixel(x, 100), 7);
}

TEST(DrawText, OffsetsWrapInTheVideoWindow) {
    Rig rig;
    titles_test::BuiltSet set = PenSet();
    titles::GlyphTable& table = rig.Titles.Text.Table;
    ASSERT_TRUE(titles::LoadGlyphSet(table, rig.Pc, set.Set()));
    titles::DrawText(table, rig.Pc, 0, 255, "B");  // 320 * 255 mod 65536 = 16064: row 50, column 64
    for (int x = 64; x < 69; ++x) EXPECT_EQ(rig.Pixel(x, 50), 6);
}

TEST(TitlePictures, DrawnInPlaceThenFadedUpAndOutToBlack) {
    struct Case {
        int picture;
        int x, y, width, height;
        int delayMs;
    };
    const Case cases[] = {
        {1, 60, 13, 196, 177, 4000},
        {2, 30, 7, 255, 187, 6000},
        {3, 50, 30, 202, 139, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        Rig rig;
        const uint16_t freeBefore = rig.FreeParagraphs();
        // the DAC as each frame showed it: bright at first, then the two fades
        bool sawPicturePalette = false;
        uint64_t frames = 0;
        titles_test::FrameProbe probe([&](const pc::Frame& f) {
            ++frames;
            if (!titles_test::DacBlackFrom1(f.Dac)) sawPicturePalette = true;
        });
        rig.Pc.Video.Sink = &probe;
        const pc::VTime start = rig.Pc.Clock.Now();
        titles::ShowTitlePicture(rig.Titles, rig.Pc, c.picture);
        rig.Pc.Video.Sink = nullptr;
        const double seconds = double(rig.Pc.Clock.Now() - start) / pc::kNanosPerSecond;

        EXPECT_TRUE(sawPicturePalette);
        EXPECT_TRUE(titles_test::DacBlackFrom1(rig.Pc.Video.Dac.data()));
        EXPECT_EQ(rig.Pc.Video.Dac[0] | rig.Pc.Video.Dac[1] | rig.Pc.Video.Dac[2], 0);
        // the delay, then 64 retraces of FadeUp and 128 of FadeOut at about 70 a second
        EXPECT_NEAR(seconds, c.delayMs / 1000.0 + 192 / 70.086, 0.05);
        EXPECT_NEAR(double(frames), (c.delayMs / 1000.0) * 70.086 + 192, 2);
        // the picture stays in the frame buffer, inside its rectangle only
        int inside = 0, outside = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                if (!rig.Pixel(x, y)) continue;
                bool in = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                ++(in ? inside : outside);
            }
        EXPECT_EQ(outside, 0);
        EXPECT_GT(inside, c.width * c.height / 3);
        EXPECT_EQ(rig.FreeParagraphs(), freeBefore);
        for (const titles::GlyphEntry& e : rig.Titles.Pictures[c.picture - 1].Table) EXPECT_EQ(e.Loaded, 0);
    }
}

TEST(Story, LaterPagesAreDrawnWhileThePaletteIsBlack) {
    Rig rig;
    const uint16_t freeBefore = rig.FreeParagraphs();
    // Each time the picture in the window changes, note whether the palette then shown was black.
    std::vector<std::pair<std::array<uint8_t, 64000>, bool>> pages;
    titles_test::FrameProbe probe([&](const pc::Frame& f) {
        bool blank = std::all_of(f.Window, f.Window + 64000, [](uint8_t b) { return b == 0; });
        if (blank) return;
        if (pages.empty() || !std::equal(f.Window, f.Window + 64000, pages.back().first.begin())) {
            pages.emplace_back();
            std::copy(f.Window, f.Window + 64000, pages.back().first.begin());
            pages.back().second = titles_test::DacBlackFrom1(f.Dac);
        }
    });
    rig.Pc.Video.Sink = &probe;
    const pc::VTime start = rig.Pc.Clock.Now();
    titles::ShowStory(rig.Titles, rig.Scr, rig.Pc);
    rig.Pc.Video.Sink = nullptr;
    const double seconds = double(rig.Pc.Clock.Now() - start) / pc::kNanosPerSecond;

    ASSERT_EQ(pages.size(), 4u);
    EXPECT_FALSE(pages[0].second);  // page 1 builds up visibly
    for (int p = 1; p < 4; ++p) EXPECT_TRUE(pages[p].second) << "page " << p + 1;
    // "NEVER LIKE IT BEFORE" at x = 0, row 40: 20 characters, the last glyph ending at 318
    auto inkInColumn = [&](const std::array<uint8_t, 64000>& w, int x) {
        for (int y = 40; y < 56; ++y)
            if (w[320 * y + x]) return true;
        return false;
    };
    EXPECT_TRUE(inkInColumn(pages[0].first, 0));
    EXPECT_TRUE(inkInColumn(pages[0].first, 318));
    EXPECT_FALSE(inkInColumn(pages[0].first, 319));
    // four holds of 5 s, three fade-ins of 64 retraces, four fade-outs of 128
    EXPECT_NEAR(seconds, 20.0 + (3 * 64 + 4 * 128) / 70.086, 0.1);
    EXPECT_TRUE(titles_test::DacBlackFrom1(rig.Pc.Video.Dac.data()));
    EXPECT_EQ(rig.FreeParagraphs(), freeBefore);
    // the console's text colour went to 0 for the page clears; no text followed it, so the
    // terminal was not told
    EXPECT_EQ(rig.Pc.Screen.TextAttr & 0x0F, 0);
    EXPECT_EQ(rig.Console.TextColor, 7);
}

TEST(Credits, ColonsLineUpAndTheScreenFadesOut) {
    Rig rig;
    const pc::VTime start = rig.Pc.Clock.Now();
    std::array<uint8_t, 64000> shown{};
    bool captured = false;
    titles_test::FrameProbe probe([&](const pc::Frame& f) {
        if (!captured) std::copy(f.Window, f.Window + 64000, shown.begin());
        captured = true;
    });
    rig.Pc.Video.Sink = &probe;
    titles::ShowCredits(rig.Titles, rig.Pc);
    rig.Pc.Video.Sink = nullptr;
    const double seconds = double(rig.Pc.Clock.Now() - start) / pc::kNanosPerSecond;
    EXPECT_NEAR(seconds, 5.0 + 128 / 70.086, 0.05);
    EXPECT_TRUE(titles_test::DacBlackFrom1(rig.Pc.Video.Dac.data()));
    // the colon of each of the four name lines sits at x = 128: ink in its dots' columns only
    for (int y : {40, 70, 100, 130}) {
        SCOPED_TRACE(y);
        auto ink = [&](int x, int row) { return shown[320 * row + x] != 0; };
        EXPECT_TRUE(ink(128 + 7, y + 5));
        EXPECT_TRUE(ink(128 + 7, y + 13));
        EXPECT_FALSE(ink(128 + 7, y + 9));
        EXPECT_FALSE(ink(128 + 2, y + 5));
    }
}
