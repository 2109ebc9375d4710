// The font: 45 glyphs read from their ASCII-art source and shaded as chrome letters. Each row of
// a glyph takes its base colour from a vertical ramp (a sky of pale to deep blue above a dark
// horizon, warm gold below it); ink with empty space above or to the left is lightened, ink with
// empty space below or to the right is darkened, which gives the letters a raised edge.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "glyphgen.h"

namespace glyphgen {

namespace {

constexpr int kGlyphWidth = 15;
constexpr int kGlyphHeight = 16;
constexpr const char kGlyphList[] = "!-./0123456789:>?ABCDEFGHIJKLMNOPQRSTUVWXYZ[]";

// Palette layout: body colour of row r at 1 + r, its highlight at 17 + r, its dark edge at 33 + r.
constexpr int kBodyBase = 1;
constexpr int kHighlightBase = 17;
constexpr int kEdgeBase = 33;

struct Key {
    double Row;
    Rgb Colour;
};
// The ramp, display values 0..1, keyed by glyph row.
const Key kRamp[] = {
    {0.0, {0.86, 0.92, 1.00}},  {3.0, {0.52, 0.66, 0.98}}, {7.0, {0.14, 0.22, 0.66}},
    {7.6, {0.10, 0.10, 0.30}},  {8.0, {0.28, 0.14, 0.06}}, {11.0, {0.78, 0.48, 0.16}},
    {15.0, {1.00, 0.93, 0.66}},
};

Rgb RampAt(double row) {
    if (row <= kRamp[0].Row) return kRamp[0].Colour;
    for (size_t i = 1; i < std::size(kRamp); ++i) {
        if (row <= kRamp[i].Row) {
            double t = (row - kRamp[i - 1].Row) / (kRamp[i].Row - kRamp[i - 1].Row);
            return Mix(kRamp[i - 1].Colour, kRamp[i].Colour, t);
        }
    }
    return kRamp[std::size(kRamp) - 1].Colour;
}

uint8_t To6Bit(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 63.0)); }

void PutEntry(std::array<uint8_t, 768>& palette, int index, Rgb c) {
    palette[index * 3] = To6Bit(c.R);
    palette[index * 3 + 1] = To6Bit(c.G);
    palette[index * 3 + 2] = To6Bit(c.B);
}

}  // namespace

bool BuildFont(const std::string& sourcePath, GlyphSetData& out, std::string& error) {
    std::ifstream in(sourcePath);
    if (!in) {
        error = "cannot open " + sourcePath;
        return false;
    }
    std::vector<std::pair<char, std::vector<std::string>>> sources;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // comments begin with "# "; rows are bare cells
        if (line.empty() || line.rfind("# ", 0) == 0 || line == "#") continue;
        if (line.rfind("glyph ", 0) == 0 && line.size() == 7) {
            sources.push_back({line[6], {}});
            continue;
        }
        if (sources.empty()) {
            error = "line " + std::to_string(lineNo) + ": rows before the first glyph";
            return false;
        }
        if (int(line.size()) != kGlyphWidth || line.find_first_not_of("#.") != std::string::npos) {
            error = "line " + std::to_string(lineNo) + ": a row must be 15 cells of '#' or '.'";
            return false;
        }
        sources.back().second.push_back(line);
    }
    std::string expected = kGlyphList;
    if (sources.size() != expected.size()) {
        error = "expected " + std::to_string(expected.size()) + " glyphs, found " + std::to_string(sources.size());
        return false;
    }
    out = {};
    for (size_t g = 0; g < sources.size(); ++g) {
        const char code = sources[g].first;
        const std::vector<std::string>& rows = sources[g].second;
        if (code != expected[g]) {
            error = std::string("glyph '") + code + "' out of order; expected '" + expected[g] + "'";
            return false;
        }
        if (int(rows.size()) != kGlyphHeight) {
            error = std::string("glyph '") + code + "' needs 16 rows";
            return false;
        }
        auto ink = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < kGlyphWidth && y < kGlyphHeight && rows[y][x] == '#';
        };
        Glyph glyph{uint8_t(code), kGlyphWidth, kGlyphHeight, std::vector<uint8_t>(kGlyphWidth * kGlyphHeight, 0)};
        for (int y = 0; y < kGlyphHeight; ++y) {
            for (int x = 0; x < kGlyphWidth; ++x) {
                if (!ink(x, y)) continue;
                int base = kBodyBase;
                if (!ink(x, y + 1) || !ink(x + 1, y)) {
                    base = kEdgeBase;
                } else if (!ink(x, y - 1) || !ink(x - 1, y)) {
                    base = kHighlightBase;
                }
                glyph.Pixels[y * kGlyphWidth + x] = uint8_t(base + y);
            }
        }
        out.Glyphs.push_back(std::move(glyph));
    }
    for (int r = 0; r < kGlyphHeight; ++r) {
        Rgb body = RampAt(r + 0.5);
        PutEntry(out.Palette, kBodyBase + r, body);
        PutEntry(out.Palette, kHighlightBase + r, Mix(body, {1, 1, 1}, 0.55));
        PutEntry(out.Palette, kEdgeBase + r, body * 0.38);
    }
    return true;
}

std::vector<bool> FontMask(const GlyphSetData& font, uint8_t code, int& width, int& height) {
    for (const Glyph& g : font.Glyphs) {
        if (g.Code != code) continue;
        width = g.Width;
        height = g.Height;
        std::vector<bool> mask(g.Pixels.size());
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = g.Pixels[i] != 0;
        return mask;
    }
    width = height = 0;
    return {};
}

}  // namespace glyphgen
