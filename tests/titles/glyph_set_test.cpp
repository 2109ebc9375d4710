/*
 * Checks the glyph sets and their loader: first the built-in data byte by byte, then what loading,
 * freeing and refusing a set do to the machine's memory, and last the palette. A set is a 20-byte
 * header, then records of code, width, height and pixels, with a 768-byte palette behind the
 * stated size. Loading copies each record's pixels into DOS memory and marks a table entry, so the
 * tests compare free paragraphs before and after to prove that nothing is left behind. Small sets
 * built in code supply the broken cases.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rig.h"
#include "titles/glyph_sets.h"

using titles_test::BuildSet;
using titles_test::Record;
using titles_test::Rig;

namespace {

// The records start right behind these 20 bytes, which is where WalkRecords and the fixed offsets
// in the tests below begin.
constexpr uint8_t kHeader[20] = {0xFE, 'Z', 'O', 'R', 0xFE, '9', '4', 0xFE, 'N', 'O',
                                 'V',  'A', 'R', 'i', 'U', 'M', 0xFE, 0x00, 0x00, 0x07};

struct Walked {
    std::string Codes;
    std::vector<std::pair<int, int>> Sizes;
    bool ExactEnd = false;
};
// Walks the records by their own sizes, independently of the loader, so the data can be judged
// without trusting LoadGlyphSet.
Walked WalkRecords(const titles::GlyphSet& set) {
    Walked w;
    size_t pos = 20;
    // The three header bytes of a record must lie inside the set before they are read.
    while (pos + 3 <= set.Size) {
        w.Codes.push_back(char(set.Bytes[pos]));
        w.Sizes.push_back({set.Bytes[pos + 1], set.Bytes[pos + 2]});
        // A 15 by 16 font glyph takes 3 + 240 = 243 bytes. A last record with too many pixels
        // carries pos past Size, which ends the loop and leaves ExactEnd false.
        pos += 3 + size_t(set.Bytes[pos + 1]) * set.Bytes[pos + 2];
    }
    w.ExactEnd = pos == set.Size;
    return w;
}

}  // namespace

TEST(GlyphSets, BuiltInSetsHaveTheirFormatSizesAndBlackEntryZero) {
    struct Case {
        const char* name;
        titles::GlyphSet set;
        uint32_t size;
        std::string codes;
        int width, height;
    };
    // The sizes follow from the format. Title 1 is 20 + 3 + 196 * 177 = 34715 bytes, and the font
    // is 20 + 45 * 243 = 10955.
    const Case cases[] = {
        {"title 1", titles::TitleGlyphSet(1), 34715, "1", 196, 177},
        {"title 2", titles::TitleGlyphSet(2), 47708, "1", 255, 187},
        {"title 3", titles::TitleGlyphSet(3), 28101, "1", 202, 139},
        {"font", titles::FontGlyphSet(), 10955, "!-./0123456789:>?ABCDEFGHIJKLMNOPQRSTUVWXYZ[]", 15, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.set.Size, c.size);
        // Size leaves out the palette, so the bytes run 768 further than it says. This has to hold
        // before the palette is read below.
        ASSERT_EQ(c.set.Bytes.size(), c.size + 768u);
        EXPECT_TRUE(std::equal(std::begin(kHeader), std::end(kHeader), c.set.Bytes.begin()));
        Walked w = WalkRecords(c.set);
        EXPECT_TRUE(w.ExactEnd);
        EXPECT_EQ(w.Codes, c.codes);
        for (auto [width, height] : w.Sizes) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
        const uint8_t* palette = c.set.Bytes.data() + c.size;
        EXPECT_EQ(palette[0] | palette[1] | palette[2], 0);  // entry 0 black
        int used = 0;
        for (int i = 0; i < 768; ++i) {
            // The VGA palette takes six bits a component, so 63 is the brightest value.
            EXPECT_LE(palette[i], 63) << "component " << i;
            // Counts components that are not zero, not entries: one white entry adds three.
            used += palette[i] != 0;
        }
        EXPECT_GT(used, 40);  // the set has colours of its own
    }
}

TEST(GlyphSets, TitlePicturesUseMostOfTheirPalettes) {
    for (int picture = 1; picture <= 3; ++picture) {
        SCOPED_TRACE(picture);
        titles::GlyphSet set = titles::TitleGlyphSet(picture);
        // The single record's pixels start at 20 + 3 = 23 and end at Size, which keeps the palette
        // bytes out of the count.
        std::set<uint8_t> used(set.Bytes.begin() + 23, set.Bytes.begin() + set.Size);
        EXPECT_GT(used.size(), 200u);  // a quantised render, not a flat drawing
        if (picture == 1) {
            EXPECT_TRUE(used.count(0));  // the logo stands on transparent black
        }
    }
}

TEST(GlyphSets, LoadingTheFontMakes46AllocationsWithABlankSpace) {
    Rig rig;
    // Taken before loading, so that the differences below give exactly what the glyphs took, in
    // paragraphs of 16 bytes.
    const uint16_t before = rig.FreeParagraphs();
    titles::GlyphTable& table = rig.Titles.Text.Table;
    ASSERT_TRUE(titles::LoadGlyphSet(table, rig.Pc, titles::FontGlyphSet()));

    std::set<uint16_t> segments;
    int loaded = 0;
    for (const titles::GlyphEntry& e : table) {
        if (!e.Loaded) continue;
        ++loaded;
        EXPECT_EQ(e.Width, 15);
        EXPECT_EQ(e.Height, 16);
        segments.insert(e.Pixels.Seg);
    }
    // The font has 45 records and none for the blank. The loader adds the space as the 46th glyph.
    EXPECT_EQ(loaded, 46);
    EXPECT_EQ(segments.size(), 46u);                  // every glyph its own block
    EXPECT_EQ(before - rig.FreeParagraphs(), 46 * 15);  // 240 bytes = 15 paragraphs each

    const titles::GlyphEntry& space = titles::EntryOf(table, ' ');
    // The added space has the font's cell size, 15 * 16 = 240 bytes, and must be cleared: a DOS
    // block can hold old data.
    const uint8_t* blank = rig.Pc.Mem.Linear(space.Pixels.Linear());
    EXPECT_TRUE(std::all_of(blank, blank + 240, [](uint8_t b) { return b == 0; }));
    const titles::GlyphEntry& a = titles::EntryOf(table, 'A');
    const uint8_t* aPixels = rig.Pc.Mem.Linear(a.Pixels.Linear());
    titles::GlyphSet font = titles::FontGlyphSet();
    // "A" is the 18th record of the font: its copy equals the set's bytes
    size_t at = 20 + 17 * 243;
    // Guards the offset worked out above, 20 + 17 * 243 = 4151. If the font's order changed, this
    // fails before the wrong pixels are compared.
    ASSERT_EQ(font.Bytes[at], 'A');
    EXPECT_TRUE(std::equal(aPixels, aPixels + 240, font.Bytes.begin() + at + 3));
    EXPECT_FALSE(titles::EntryOf(table, '"').Loaded);

    titles::FreeGlyphSet(table, rig.Pc);
    EXPECT_EQ(rig.FreeParagraphs(), before);
    for (const titles::GlyphEntry& e : table) EXPECT_EQ(e.Loaded, 0);
    // Freeing resets the Loaded mark and leaves the rest of the entry alone, so Loaded is what
    // tells whether the pixels may be used.
    EXPECT_EQ(titles::EntryOf(table, 'A').Width, 15);  // sizes and pointer stay
    EXPECT_EQ(titles::EntryOf(table, 'A').Pixels, a.Pixels);
}

TEST(GlyphSets, TitleSetsGetAnEmptySpaceThatTakesNoMemory) {
    // Adding 15 before dividing rounds up to whole paragraphs: title 1 has 34692 bytes, or 2168.25
    // paragraphs, and takes 2169.
    const uint16_t paragraphs[] = {(196 * 177 + 15) / 16, (255 * 187 + 15) / 16, (202 * 139 + 15) / 16};
    for (int picture = 1; picture <= 3; ++picture) {
        SCOPED_TRACE(picture);
        Rig rig;
        const uint16_t before = rig.FreeParagraphs();
        titles::GlyphTable& table = rig.Titles.Pictures[picture - 1].Table;
        ASSERT_TRUE(titles::LoadGlyphSet(table, rig.Pc, titles::TitleGlyphSet(picture)));
        EXPECT_EQ(before - rig.FreeParagraphs(), paragraphs[picture - 1]);
        const titles::GlyphEntry& space = titles::EntryOf(table, ' ');
        // The space counts as loaded although it is 0 by 0. The paragraph count above already
        // shows that it took no block.
        EXPECT_EQ(space.Loaded, 1);
        EXPECT_EQ(space.Width, 0);
        EXPECT_EQ(space.Height, 0);
        titles::FreeGlyphSet(table, rig.Pc);
        EXPECT_EQ(rig.FreeParagraphs(), before);
        titles::FreeGlyphSet(table, rig.Pc);  // an emptied table: nothing more to free
        EXPECT_EQ(rig.FreeParagraphs(), before);
    }
}

TEST(GlyphSets, MalformedSetsAreRefusedWithoutReadingPastThem) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        int trim;  // bytes cut off the end of the set
    };
    // Several cases put a good 'A' before the bad record, so the refusal has to undo a load that
    // could already have begun. A trim of 2 leaves just the code byte of 'B', and a trim of 5
    // leaves 15 of the 20 header bytes.
    const Case cases[] = {
        {"code below 32", {{'A', 1, 1, {5}}, {31, 1, 1, {5}}}, 0},
        {"code above 93", {{'A', 1, 1, {5}}, {94, 1, 1, {5}}}, 0},
        {"code 255", {{255, 2, 2, {1, 2, 3, 4}}}, 0},
        {"pixels past the end", {{'A', 1, 1, {5}}, {'B', 4, 4, {1, 2, 3}}}, 0},
        {"record header cut", {{'A', 1, 1, {5}}, {'B', 1, 1, {}}}, 2},
        {"header only partly there", {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        titles_test::BuiltSet b = BuildSet(c.records, false);
        b.Bytes.resize(b.Bytes.size() - c.trim);
        // Size follows the cut, so the set agrees with its own length and the fault lies in the
        // records alone. The case of a wrong Size comes after the loop.
        b.Size = uint32_t(b.Bytes.size());
        // Asks for the spare capacity to be dropped, so that a read past the set would leave the
        // buffer and a memory checker could see it.
        b.Bytes.shrink_to_fit();
        const uint16_t before = rig.FreeParagraphs();
        titles::GlyphTable& table = rig.Titles.Text.Table;
        EXPECT_FALSE(titles::LoadGlyphSet(table, rig.Pc, b.Set()));
        EXPECT_EQ(rig.FreeParagraphs(), before);
        for (const titles::GlyphEntry& e : table) EXPECT_EQ(e.Loaded, 0);
    }
    // a set whose stated size is beyond its bytes
    Rig rig;
    titles_test::BuiltSet b = BuildSet({{'A', 1, 1, {5}}}, false);
    titles::GlyphSet set = b.Set();
    // The set holds 20 + 3 + 1 = 24 bytes and now claims 34.
    set.Size += 10;
    EXPECT_FALSE(titles::LoadGlyphSet(rig.Titles.Text.Table, rig.Pc, set));
    // and the same set as it stands loads
    EXPECT_TRUE(titles::LoadGlyphSet(rig.Titles.Text.Table, rig.Pc, b.Set()));
    EXPECT_EQ(titles::EntryOf(rig.Titles.Text.Table, 'A').Loaded, 1);
}

TEST(GlyphSets, FailedAllocationEndsTheProgramWith203) {
    Rig rig;
    // 100 paragraphs remain below A000h. Six glyphs of 15 take 90, and the seventh does not fit in
    // the last 10.
    rig.Pc.DosServices.SetFirstFreeSegment(0xA000 - 100);  // room for six font glyphs
    try {
        titles::LoadGlyphSet(rig.Titles.Text.Table, rig.Pc, titles::FontGlyphSet());
        FAIL() << "the load should have ended the program";
    } catch (const pc::ProgramExit& exit) {
        EXPECT_EQ(exit.Code, 203);
    }
    EXPECT_EQ(rig.Console.Output, "Runtime error 203: heap overflow\n");
}

TEST(GlyphSets, ApplyGlyphPaletteSetsAllEntriesFromBehindTheSet) {
    Rig rig;
    titles_test::BuiltSet b = BuildSet({{'A', 2, 1, {1, 2}}}, true);
    titles::GlyphUnit& unit = rig.Titles.Text;
    titles::ApplyGlyphPalette(unit, rig.Pc, b.Set());
    for (int i = 0; i < 768; ++i) {
        // The same formula as in BuildSet. Entry 0 gets 3, 10 and 17, so a palette load that
        // skipped the first entry would fail here.
        uint8_t expected = uint8_t((i * 7 + 3) & 0x3F);
        ASSERT_EQ(unit.PaletteBuffer[i], expected) << i;
        ASSERT_EQ(rig.Pc.Video.Dac[i], expected) << i;
    }
}

TEST(GlyphSets, TitleThreeFadesIntoTheBlackBeforeItsBorders) {
    // The third picture is drawn onto a black screen: its sky and stars must end inside the
    // picture, or the picture's rectangle shows. Every pixel near the border is transparent.
    titles::GlyphSet set = titles::TitleGlyphSet(3);
    // The first record starts at 20 with its code, so its width is at 21, its height at 22 and its
    // pixels at 23.
    const int width = set.Bytes[21], height = set.Bytes[22];
    const uint8_t* pixels = set.Bytes.data() + 23;
    int lit = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t p = pixels[size_t(y) * width + x];
            lit += p != 0;
            // True in a frame four pixels wide along all four edges.
            if (x < 4 || y < 4 || x >= width - 4 || y >= height - 4) {
                EXPECT_EQ(p, 0) << "at " << x << "," << y;
            }
        }
    // Guards against an empty picture, which would pass the border test: more than 9359 of the
    // 28078 pixels must be lit.
    EXPECT_GT(lit, width * height / 3);  // the planet, its rings and the sky around them
}
