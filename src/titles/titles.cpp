#include "titles/titles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "pc/run_time.h"
#include "titles/glyph_sets.h"

namespace titles {

namespace {

constexpr uint16_t kParagraphBytes = 16;

// ---------------------------------------------------------------------------------------
// Title pictures: where each goes and how long it stands before the fades.
struct TitlePlacement {
    uint16_t X, Y;
    uint16_t DelayMs;
};
constexpr TitlePlacement kTitlePlacements[3] = {
    {60, 13, 4000},  // 196 x 177: columns 60..255, rows 13..189
    {30, 7, 6000},   // 255 x 187: columns 30..284, rows 7..193
    {50, 30, 6000},  // 202 x 139: columns 50..251, rows 30..168
};

// ---------------------------------------------------------------------------------------
// Story and credits: each line is (x, y, text); every character advances the pen by 16.
struct TextLine {
    uint16_t X, Y;
    std::string_view Text;
};
constexpr TextLine kStoryPage1[] = {
    {55, 10, "THE WORLD WAS"},  {0, 40, "NEVER LIKE IT BEFORE"}, {0, 70, "THE GOOD GUYS WERE"},
    {120, 100, "GONE"},         {35, 130, "THE PEOPLE ACTED"},   {50, 160, "VERY STRANGE"},
};
constexpr TextLine kStoryPage2[] = {
    {75, 10, "BUT WHY ?"}, {20, 40, "SOME EVIL POWER ?"}, {75, 70, "NO FOOD ?"},
    {60, 100, "NO RIGHTS ?"}, {110, 130, "WAR ?"},
};
constexpr TextLine kStoryPage3[] = {
    {65, 10, "TOO COLD ?"},    {70, 40, "TOO HOT ?"},          {50, 70, "NO FREEDOM ?"},
    {50, 100, "NO FRIENDS ?"}, {40, 130, "NO COMPUTERS ?"},
};
constexpr TextLine kStoryPage4[] = {
    {65, 70, "NO !!!!!!!"}, {60, 100, "NOT THAT !!"}, {10, 130, "THE PEOPLE HAD..."},
};
constexpr TextLine kCredits[] = {
    {80, 10, "CREDITS :"},           {0, 40, "CODE    : VARNO"}, {0, 70, "MUSIC   : KELDRIMM"},
    {0, 100, "ART     : KELDRIMM"}, {0, 130, "DESIGN  : VARNO"}, {75, 170, "QUILLSTAR"},
};
constexpr uint16_t kPageHoldMs = 5000;

// A unit takes up a set: the set's palette onto the DAC, its glyphs into memory.
void TakeUpGlyphSet(GlyphUnit& unit, pc::Pc& pc, const GlyphSet& set) {
    ApplyGlyphPalette(unit, pc, set);
    LoadGlyphSet(unit.Table, pc, set);
}

template <size_t N>
void DrawLines(const GlyphTable& table, pc::Pc& pc, const TextLine (&lines)[N]) {
    for (const TextLine& line : lines) DrawText(table, pc, line.X, line.Y, line.Text);
}

// ---------------------------------------------------------------------------------------
// Scroller texts: the visible words, then 107 blanks so the band is empty when a run ends.
struct ScrollTextEntry {
    std::string_view Name;
    std::string_view Words;
};
constexpr ScrollTextEntry kScrollTexts[] = {
    {"cubes", "NOW SOME TEXTURE CUBES AND GOURAOUD SHADED CUBES WITH SOME COOL EFFECTS HEHE   ....."},
    {"dots", "AND NOW SOME DOTS WITH SOME GOOOOOOOOD OLD STYLE EFFECTS AND PLASMA . HOLD ON ....."},
    {"greeting", "THE END . GREETINGS GOES TO THESE DEMO GROUPS AND PEOPLE WHO WE ADMIRE ALOT   ....."},
};
constexpr size_t kScrollTailBlanks = 107;
constexpr uint16_t kSlowFrom = 100;     // from this speed count on, one glyph column a frame
constexpr uint16_t kSpeedCycleEnd = 200;  // above this the count starts again

bool InCodeRange(uint8_t code) { return code >= kFirstCode && code <= kLastCode; }

const GlyphEntry* FindEntry(const GlyphTable& table, uint8_t code) {
    return InCodeRange(code) ? &table[code - kFirstCode] : nullptr;
}

// A block of conventional memory for `bytes` bytes; a 0-byte request takes none.
pc::FarPtr AllocateBytes(pc::Pc& pc, uint32_t bytes) {
    if (bytes == 0) return {};
    uint16_t paragraphs = uint16_t((bytes + kParagraphBytes - 1) / kParagraphBytes);
    uint16_t segment = 0, largest = 0;
    if (!pc.DosServices.Allocate(paragraphs, segment, largest))
        pc::RunTimeErrorExit(pc, pc::RunTimeError::kHeapOverflow);
    return {0, segment};
}

}  // namespace

GlyphSet FontGlyphSet() { return {std::span<const uint8_t>(kFontSetBytes), kFontSetSize}; }

GlyphSet TitleGlyphSet(int picture) {
    switch (picture) {
    case 1: return {std::span<const uint8_t>(kTitleOneSetBytes), kTitleOneSetSize};
    case 2: return {std::span<const uint8_t>(kTitleTwoSetBytes), kTitleTwoSetSize};
    case 3: return {std::span<const uint8_t>(kTitleThreeSetBytes), kTitleThreeSetSize};
    default: return {};
    }
}

GlyphEntry& EntryOf(GlyphTable& table, uint8_t code) { return table[code - kFirstCode]; }

void ApplyGlyphPalette(GlyphUnit& unit, pc::Pc& pc, const GlyphSet& set) {
    // The palette sits behind the set's last record; bytes a short block lacks read as 0.
    for (size_t i = 0; i < unit.PaletteBuffer.size(); ++i) {
        size_t at = size_t(set.Size) + i;
        unit.PaletteBuffer[i] = at < set.Bytes.size() ? set.Bytes[at] : 0;
    }
    for (int i = 0; i < 256; ++i)
        screen::SetDacEntry(pc, uint8_t(i), unit.PaletteBuffer[i * 3], unit.PaletteBuffer[i * 3 + 1],
                            unit.PaletteBuffer[i * 3 + 2]);
}

bool LoadGlyphSet(GlyphTable& table, pc::Pc& pc, const GlyphSet& set) {
    // The set carries no count: the records must use up exactly its size. Walk them first, so a
    // malformed set is refused before anything is allocated or read past its end.
    const size_t end = set.Size;
    if (end < kSetHeaderBytes || end > set.Bytes.size()) return false;
    for (size_t pos = kSetHeaderBytes; pos != end;) {
        if (end - pos < 3) return false;
        uint8_t code = set.Bytes[pos];
        size_t pixels = size_t(set.Bytes[pos + 1]) * set.Bytes[pos + 2];
        if (!InCodeRange(code) || end - pos - 3 < pixels) return false;
        pos += 3 + pixels;
    }
    for (size_t pos = kSetHeaderBytes; pos != end;) {
        uint8_t code = set.Bytes[pos];
        uint8_t width = set.Bytes[pos + 1], height = set.Bytes[pos + 2];
        uint32_t pixels = uint32_t(width) * height;
        pc::FarPtr copy = AllocateBytes(pc, pixels);
        if (pixels) pc.Mem.CopyIn(copy.Linear(), set.Bytes.data() + pos + 3, pixels);
        EntryOf(table, code) = {copy, width, height, 1};
        pos += 3 + pixels;
    }
    GlyphEntry& space = EntryOf(table, ' ');
    if (!space.Loaded) {
        // No space glyph: a blank one as large as "A" (0 x 0 in a set without "A").
        const GlyphEntry& a = EntryOf(table, 'A');
        uint32_t pixels = uint32_t(a.Width) * a.Height;
        pc::FarPtr blank = AllocateBytes(pc, pixels);
        if (pixels) std::memset(pc.Mem.Linear(blank.Linear()), 0, pixels);
        space = {blank, a.Width, a.Height, 1};
    }
    return true;
}

void FreeGlyphSet(GlyphTable& table, pc::Pc& pc) {
    for (GlyphEntry& e : table) {
        if (!e.Loaded) continue;
        uint16_t error = 0;
        if (e.Width != 0 && e.Height != 0) pc.DosServices.Free(e.Pixels.Seg, error);
        e.Loaded = 0;  // width, height and the pointer stay as they were
    }
}

void PlotPixel(pc::Pc& pc, uint16_t x, uint16_t y, uint8_t colour) {
    screen::PutPixel(pc, x, y, colour, screen::kVgaSegment);
}

void DrawGlyph(const GlyphTable& table, pc::Pc& pc, uint16_t x, uint16_t y, uint8_t code) {
    const GlyphEntry* e = FindEntry(table, code);
    if (!e || e->Width == 0 || e->Height == 0) return;
    const uint32_t base = e->Pixels.Linear();
    for (uint16_t row = 1; row <= e->Height; ++row)
        for (uint16_t col = 1; col <= e->Width; ++col) {
            uint8_t pixel = *pc.Mem.Linear(base + uint32_t(row - 1) * e->Width + col - 1);
            if (pixel) PlotPixel(pc, uint16_t(x + col - 1), uint16_t(y + row - 1), pixel);
        }
}

uint16_t DrawText(const GlyphTable& table, pc::Pc& pc, uint16_t x, uint16_t y, std::string_view text) {
    text = text.substr(0, 255);  // a length-prefixed string
    uint16_t pen = x;
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t ch = uint8_t(text[i]);
        if (!InCodeRange(ch)) continue;
        if (ch == ' ') {
            // a space is as wide as the character after it; at the end of the text, or before
            // a character outside the table, it takes its own width
            uint8_t next = i + 1 < text.size() ? uint8_t(text[i + 1]) : 0;
            const GlyphEntry* e = FindEntry(table, next);
            if (!e) e = FindEntry(table, ' ');
            pen = uint16_t(pen + e->Width + 1);
            continue;
        }
        DrawGlyph(table, pc, pen, y, ch);
        pen = uint16_t(pen + FindEntry(table, ch)->Width + 1);
    }
    return pen;
}

void ShowTitlePicture(Titles& titles, pc::Pc& pc, int picture) {
    if (picture < 1 || picture > 3) return;
    GlyphUnit& unit = titles.Pictures[picture - 1];
    const TitlePlacement& place = kTitlePlacements[picture - 1];
    TakeUpGlyphSet(unit, pc, TitleGlyphSet(picture));
    DrawText(unit.Table, pc, place.X, place.Y, "1");
    pc::DelayMs(pc, place.DelayMs);
    screen::FadeUp(pc);
    screen::FadeOut(pc);
    FreeGlyphSet(unit.Table, pc);
}

void NextStoryPage(pc::Pc& pc) {
    screen::FadeOut(pc);
    if (pc.Con) pc.Con->SetTextColor(0);
    pc::ConsoleClear(pc);
}

void ShowStory(Titles& titles, screen::Screen& scr, pc::Pc& pc) {
    GlyphUnit& text = titles.Text;
    TakeUpGlyphSet(text, pc, FontGlyphSet());
    DrawLines(text.Table, pc, kStoryPage1);
    screen::SavePalette(scr, pc);
    pc::DelayMs(pc, kPageHoldMs);
    // the later pages are drawn while the palette is black and then faded in
    auto page = [&](auto& lines) {
        NextStoryPage(pc);
        DrawLines(text.Table, pc, lines);
        screen::FadeInToSaved(scr, pc);
        pc::DelayMs(pc, kPageHoldMs);
    };
    page(kStoryPage2);
    page(kStoryPage3);
    page(kStoryPage4);
    screen::FadeOut(pc);
    FreeGlyphSet(text.Table, pc);
}

void ShowCredits(Titles& titles, pc::Pc& pc) {
    GlyphUnit& text = titles.Text;
    TakeUpGlyphSet(text, pc, FontGlyphSet());
    DrawLines(text.Table, pc, kCredits);
    pc::DelayMs(pc, kPageHoldMs);
    screen::FadeOut(pc);
    FreeGlyphSet(text.Table, pc);
}

// ---------------------------------------------------------------------------------------
// The scroller.

std::string ScrollTextFor(std::string_view name) {
    for (const ScrollTextEntry& e : kScrollTexts)
        if (e.Name == name) return std::string(e.Words) + std::string(kScrollTailBlanks, ' ');
    return {};
}

void BuildScrollWave(Titles& titles) {
    for (int i = 0; i < kWavePhases; ++i)
        titles.ScrollWave[i] = uint8_t(70 + pc::RoundHalfAway(45.0 * std::sin(2.0 * std::numbers::pi * i / kWavePhases)));
}

void ShiftBandLeft(Titles& titles) {
    // one block move: the two rightmost columns of a row receive the leftmost two of the next
    std::memmove(titles.ScrollBand.data(), titles.ScrollBand.data() + 2, kBandBytes - 2);
}

void DrawBandColumn(Titles& titles, pc::Pc& pc, uint8_t code, uint16_t column, uint16_t x) {
    if (x >= 320) return;
    auto& band = titles.ScrollBand;
    // The band is opaque: the whole column is cleared first, zero pixels are copied too.
    for (int r = 0; r < kBandRows; ++r) band[r * 320 + x] = 0;
    // A character without a glyph shows as a blank column.
    const GlyphEntry* e = FindEntry(titles.Text.Table, code);
    if (!e || !e->Loaded) return;
    if (column == 0 || column > e->Width) return;  // the gap after the glyph
    const int top = (kBandRows - int(e->Height)) / 2;
    const uint32_t base = e->Pixels.Linear();
    for (int i = 0; i < e->Height; ++i) {
        int row = top + i;
        if (row < 0 || row >= kBandRows) continue;  // a glyph taller than the band is cut
        band[row * 320 + x] = *pc.Mem.Linear(base + uint32_t(i) * e->Width + column - 1);
    }
}

uint8_t ScrollCharacter(const Titles& titles) {
    if (titles.Position < 1 || titles.Position > titles.ScrollText.size()) return 0;
    return uint8_t(titles.ScrollText[titles.Position - 1]);
}

void AdvanceScrollColumn(Titles& titles) {
    if (titles.ScrollText.empty()) return;  // nothing to scroll
    const GlyphEntry* e = FindEntry(titles.Text.Table, ScrollCharacter(titles));
    const uint16_t width = e ? e->Width : 0;
    titles.Column = uint16_t(titles.Column + 1);
    if (titles.Column > width + 1) {
        titles.Column = 1;
        titles.Position = uint16_t(titles.Position + 1);
        if (titles.Position > titles.ScrollText.size()) titles.Position = 1;
    }
}

void CopyBandToScreen(const Titles& titles, pc::Pc& pc, uint16_t offset) {
    pc::Segment vga = pc::Seg(pc, screen::kVgaSegment);
    if (uint32_t(offset) + kBandBytes <= 0x10000) {
        std::memcpy(vga.Data() + offset, titles.ScrollBand.data(), kBandBytes);
        return;
    }
    for (int i = 0; i < kBandBytes; ++i) vga[uint16_t(offset + i)] = titles.ScrollBand[i];
}

void RunScroller(Titles& titles, pc::Pc& pc, std::string_view name) {
    BuildScrollWave(titles);
    screen::SetVideoMode(pc, 0x13);
    GlyphUnit& text = titles.Text;
    TakeUpGlyphSet(text, pc, FontGlyphSet());
    titles.Column = 1;
    titles.Position = 1;
    titles.Phase = 0;
    titles.ScrollBand.fill(0);
    titles.SpeedCounter = 0;
    titles.FrameCounter = 0;
    titles.ScrollText = ScrollTextFor(name).substr(0, 255);
    do {
        ++titles.SpeedCounter;
        ++titles.FrameCounter;
        ShiftBandLeft(titles);
        AdvanceScrollColumn(titles);
        DrawBandColumn(titles, pc, ScrollCharacter(titles), titles.Column, 318);
        // fast part of the cycle: two glyph columns a frame; slow part: one, shown twice wide
        if (titles.SpeedCounter < kSlowFrom) AdvanceScrollColumn(titles);
        if (titles.SpeedCounter > kSpeedCycleEnd) titles.SpeedCounter = 0;
        DrawBandColumn(titles, pc, ScrollCharacter(titles), titles.Column, 319);
        screen::WaitRetrace(pc);
        CopyBandToScreen(titles, pc, uint16_t(titles.ScrollWave[titles.Phase] * 320));
        titles.Phase = uint8_t(titles.Phase + 1);
        if (titles.Phase == kWavePhases) titles.Phase = 0;
    } while (titles.FrameCounter != kScrollerFrames);
    FreeGlyphSet(text.Table, pc);
}

}  // namespace titles
