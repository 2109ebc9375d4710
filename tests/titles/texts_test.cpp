// The words of the story, the credits and the scroller, whole, and where they go on the screen.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "rig.h"

using titles_test::FrameProbe;
using titles_test::Rig;

namespace {

struct Line {
    uint16_t X, Y;
    const char* Text;
};
using Page = std::vector<Line>;

const std::vector<Page> kStory = {
    {{55, 10, "THE WORLD WAS"}, {0, 40, "NEVER LIKE IT BEFORE"}, {0, 70, "THE GOOD GUYS WERE"},
     {120, 100, "GONE"}, {35, 130, "THE PEOPLE ACTED"}, {50, 160, "VERY STRANGE"}},
    {{75, 10, "BUT WHY ?"}, {20, 40, "SOME EVIL POWER ?"}, {75, 70, "NO FOOD ?"}, {60, 100, "NO RIGHTS ?"},
     {110, 130, "WAR ?"}},
    {{65, 10, "TOO COLD ?"}, {70, 40, "TOO HOT ?"}, {50, 70, "NO FREEDOM ?"}, {50, 100, "NO FRIENDS ?"},
     {40, 130, "NO COMPUTERS ?"}},
    {{65, 70, "NO !!!!!!!"}, {60, 100, "NOT THAT !!"}, {10, 130, "THE PEOPLE HAD..."}},
};
const Page kCredits = {{80, 10, "CREDITS :"},          {0, 40, "CODE    : VARNO"}, {0, 70, "MUSIC   : KELDRIMM"},
                       {0, 100, "ART     : KELDRIMM"}, {0, 130, "DESIGN  : VARNO"}, {75, 170, "QUILLSTAR"}};

// The picture a page of lines gives on a cleared screen, drawn with the font.
std::array<uint8_t, 64000> Drawn(const Page& page) {
    Rig rig;
    titles::GlyphTable table{};
    EXPECT_TRUE(titles::LoadGlyphSet(table, rig.Pc, titles::FontGlyphSet()));
    for (const Line& l : page) titles::DrawText(table, rig.Pc, l.X, l.Y, l.Text);
    std::array<uint8_t, 64000> picture;
    std::copy_n(rig.Pc.Mem.Linear(pc::kVgaWindow), 64000, picture.begin());
    titles::FreeGlyphSet(table, rig.Pc);
    return picture;
}

// The distinct pictures a routine shows, blank screens left out.
template <typename Run>
std::vector<std::array<uint8_t, 64000>> PicturesShown(Rig& rig, Run run) {
    std::vector<std::array<uint8_t, 64000>> pictures;
    FrameProbe probe([&](const pc::Frame& f) {
        if (std::all_of(f.Window, f.Window + 64000, [](uint8_t b) { return b == 0; })) return;
        if (pictures.empty() || !std::equal(f.Window, f.Window + 64000, pictures.back().begin())) {
            pictures.emplace_back();
            std::copy_n(f.Window, 64000, pictures.back().begin());
        }
    });
    rig.Pc.Video.Sink = &probe;
    run();
    rig.Pc.Video.Sink = nullptr;
    return pictures;
}

int FirstDifference(const std::array<uint8_t, 64000>& a, const std::array<uint8_t, 64000>& b) {
    for (int i = 0; i < 64000; ++i)
        if (a[i] != b[i]) return i;
    return -1;
}

}  // namespace

TEST(Texts, TheStoryPagesShowTheirWholeText) {
    Rig rig;
    const auto pages = PicturesShown(rig, [&] { titles::ShowStory(rig.Titles, rig.Scr, rig.Pc); });
    ASSERT_EQ(pages.size(), kStory.size());
    for (size_t p = 0; p < kStory.size(); ++p) {
        const int at = FirstDifference(pages[p], Drawn(kStory[p]));
        EXPECT_EQ(at, -1) << "page " << p + 1 << " differs first at x " << at % 320 << ", y " << at / 320;
    }
}

TEST(Texts, TheCreditsShowTheirWholeText) {
    Rig rig;
    const auto pages = PicturesShown(rig, [&] { titles::ShowCredits(rig.Titles, rig.Pc); });
    ASSERT_EQ(pages.size(), 1u);
    const int at = FirstDifference(pages[0], Drawn(kCredits));
    EXPECT_EQ(at, -1) << "differs first at x " << at % 320 << ", y " << at / 320;
}

TEST(Texts, TheScrollerTextsWhole) {
    const std::string tail(107, ' ');
    EXPECT_EQ(titles::ScrollTextFor("cubes"),
              "NOW SOME TEXTURE CUBES AND GOURAOUD SHADED CUBES WITH SOME COOL EFFECTS HEHE   ....." + tail);
    EXPECT_EQ(titles::ScrollTextFor("dots"),
              "AND NOW SOME DOTS WITH SOME GOOOOOOOOD OLD STYLE EFFECTS AND PLASMA . HOLD ON ....." + tail);
    EXPECT_EQ(titles::ScrollTextFor("greeting"),
              "THE END . GREETINGS GOES TO THESE DEMO GROUPS AND PEOPLE WHO WE ADMIRE ALOT   ....." + tail);
}

// Between the pages the screen is cleared through the console, in text colour 0.
TEST(Texts, NextStoryPageFadesOutAndClearsTheScreen) {
    Rig rig;
    std::fill_n(rig.Pc.Mem.Linear(pc::kVgaWindow), 0x10000, uint8_t(9));
    titles::NextStoryPage(rig.Pc);
    const uint8_t* window = rig.Pc.Mem.Linear(pc::kVgaWindow);
    EXPECT_TRUE(std::all_of(window, window + 0x10000, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(rig.Pc.Video.Dac.begin(), rig.Pc.Video.Dac.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(rig.Pc.Screen.TextAttr & 0x0F, 0);
}

// The band's top follows the wave forward, one entry a frame: the frame shown while the n-th
// frame of the run waits for its retrace holds the band of frame n - 1, at phase n - 2.
TEST(Scroller, TheBandSwingsThroughTheWaveForwards) {
    Rig rig;
    titles::Titles& t = rig.Titles;
    titles::BuildScrollWave(t);
    const auto wave = t.ScrollWave;
    int n = 0, checked = 0;
    FrameProbe probe([&](const pc::Frame& f) {
        ++n;
        int top = -1, bottom = -1;
        for (int y = 0; y < 200; ++y)
            if (std::any_of(f.Window + 320 * y, f.Window + 320 * y + 320, [](uint8_t b) { return b != 0; })) {
                if (top < 0) top = y;
                bottom = y;
            }
        if (top < 0 || bottom - top != 15) return;  // a blank band, or a letter without ink in its top or bottom row
        ++checked;
        ASSERT_GE(n, 2);
        EXPECT_EQ(top, wave[(n - 2) % 62] + 22) << "frame " << n;
    });
    rig.Pc.Video.Sink = &probe;
    titles::RunScroller(t, rig.Pc, "cubes");
    rig.Pc.Video.Sink = nullptr;
    EXPECT_GT(checked, 500);
}
