// Titles and text: the built-in glyph sets, the three title pictures, the story and credits
// pages and the scroller between the sections.
//
// A glyph set is a 20-byte header, glyph records (code, width, height, width * height colour
// indices, 0 transparent) and, directly behind them, its 768-byte palette. Loading a set copies
// every glyph into its own block of conventional memory from DOS; each title picture and the
// text screens own one glyph table and one palette buffer.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pc/pc.h"
#include "screen/screen.h"

namespace titles {

constexpr uint8_t kFirstCode = 32;  // space
constexpr uint8_t kLastCode = 93;   // "]"
constexpr size_t kGlyphCodes = kLastCode - kFirstCode + 1;
constexpr uint32_t kSetHeaderBytes = 20;

// A set as stored in the program: `Bytes` holds the set and its palette, `Size` the set's total
// size, header included, palette excluded.
struct GlyphSet {
    std::span<const uint8_t> Bytes = {};
    uint32_t Size = 0;
};
GlyphSet FontGlyphSet();
GlyphSet TitleGlyphSet(int picture);  // 1, 2 or 3

struct GlyphEntry {
    pc::FarPtr Pixels = {};  // the glyph's own copy in conventional memory
    uint8_t Width = 0;
    uint8_t Height = 0;
    uint8_t Loaded = 0;  // 1 while Pixels is allocated (a 0 x 0 glyph takes no memory)
};
using GlyphTable = std::array<GlyphEntry, kGlyphCodes>;  // codes 32..93

// What a unit that shows glyphs owns.
struct GlyphUnit {
    GlyphTable Table = {};
    screen::Palette PaletteBuffer = {};
};

constexpr int kBandRows = 60;
constexpr int kBandBytes = kBandRows * 320;
constexpr int kWavePhases = 62;
constexpr uint16_t kScrollerFrames = 1051;

struct Titles {
    std::array<GlyphUnit, 3> Pictures = {};  // the three title pictures
    GlyphUnit Text = {};                     // story, credits and scroller

    // The scroller.
    std::array<uint8_t, kBandBytes> ScrollBand = {};
    std::array<uint8_t, kWavePhases> ScrollWave = {};
    std::string ScrollText = {};  // the text of this run, at most 255 characters
    uint16_t Column = 0;          // 1 .. glyph width + 1 (the gap)
    uint16_t Position = 0;        // 1-based index into ScrollText
    uint8_t Phase = 0;            // 0..61
    uint16_t SpeedCounter = 0;    // 0..201
    uint16_t FrameCounter = 0;
};

// Glyph sets.
GlyphEntry& EntryOf(GlyphTable& table, uint8_t code);  // code must be 32..93
void ApplyGlyphPalette(GlyphUnit& unit, pc::Pc& pc, const GlyphSet& set);
// Refuses (false, table unchanged) a set whose header is short, whose record has a code outside
// 32..93 or whose record runs past the set's end. A failed allocation ends the program (203).
bool LoadGlyphSet(GlyphTable& table, pc::Pc& pc, const GlyphSet& set);
void FreeGlyphSet(GlyphTable& table, pc::Pc& pc);
void PlotPixel(pc::Pc& pc, uint16_t x, uint16_t y, uint8_t colour);
void DrawGlyph(const GlyphTable& table, pc::Pc& pc, uint16_t x, uint16_t y, uint8_t code);
// Returns the pen after the last character.
uint16_t DrawText(const GlyphTable& table, pc::Pc& pc, uint16_t x, uint16_t y, std::string_view text);

// picture 1 (196 x 177), 2 (255 x 187) or 3 (202 x 139)
void ShowTitlePicture(Titles& titles, pc::Pc& pc, int picture);

// Story and credits.
void ShowStory(Titles& titles, screen::Screen& scr, pc::Pc& pc);
void ShowCredits(Titles& titles, pc::Pc& pc);
void NextStoryPage(pc::Pc& pc);

// The scroller. name: "cubes", "dots" or "greeting"; any other name scrolls nothing.
void RunScroller(Titles& titles, pc::Pc& pc, std::string_view name);
std::string ScrollTextFor(std::string_view name);  // empty for an unknown name
void BuildScrollWave(Titles& titles);
void ShiftBandLeft(Titles& titles);
void DrawBandColumn(Titles& titles, pc::Pc& pc, uint8_t code, uint16_t column, uint16_t x);
void AdvanceScrollColumn(Titles& titles);
uint8_t ScrollCharacter(const Titles& titles);  // the character at Position; 0 past the text
void CopyBandToScreen(const Titles& titles, pc::Pc& pc, uint16_t offset);

}  // namespace titles
