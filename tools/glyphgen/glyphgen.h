// Shared pieces of the glyph-set generator: a floating-point picture, the quantised result and
// the builders of the four sets.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace glyphgen {

struct Rgb {
    double R = 0, G = 0, B = 0;
};
inline Rgb operator+(Rgb a, Rgb b) { return {a.R + b.R, a.G + b.G, a.B + b.B}; }
inline Rgb operator-(Rgb a, Rgb b) { return {a.R - b.R, a.G - b.G, a.B - b.B}; }
inline Rgb operator*(Rgb a, double k) { return {a.R * k, a.G * k, a.B * k}; }
inline Rgb operator*(Rgb a, Rgb b) { return {a.R * b.R, a.G * b.G, a.B * b.B}; }
inline Rgb Mix(Rgb a, Rgb b, double t) { return a * (1 - t) + b * t; }

// Linear-light colours; converted to display values (gamma 2.2) only when quantised.
struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<Rgb> Pixels;
    Rgb& At(int x, int y) { return Pixels[size_t(y) * Width + x]; }
    const Rgb& At(int x, int y) const { return Pixels[size_t(y) * Width + x]; }
};
Picture MakePicture(int width, int height);
// Box filter by an integer factor (the anti-aliasing of the supersampled renders).
Picture Downsample(const Picture& big, int factor);

// A glyph: width * height colour indices (0 transparent) and a 6-bit palette.
struct Glyph {
    uint8_t Code = 0;
    uint8_t Width = 0;
    uint8_t Height = 0;
    std::vector<uint8_t> Pixels;
};
struct GlyphSetData {
    std::vector<Glyph> Glyphs;
    std::array<uint8_t, 768> Palette = {};
};

// Quantises to 255 colours in entries 1..255; entry 0 stays black and every pixel that comes
// out black becomes 0, the transparent colour.
GlyphSetData QuantisePicture(const Picture& picture, uint8_t code);

// Builders.
bool BuildFont(const std::string& sourcePath, GlyphSetData& out, std::string& error);
Picture RenderLogo(const GlyphSetData& font);  // 196 x 177
Picture RenderSpheres();                       // 255 x 187
Picture RenderPlanet();                        // 202 x 139

// Bitmask of the font's glyph `code` (15 x 16, true = ink), for the logo's lettering.
std::vector<bool> FontMask(const GlyphSetData& font, uint8_t code, int& width, int& height);

// Euclidean distance (in pixels) from each cell to the nearest cell where `inside` is false;
// 0 outside. The bevels and outlines are made from it.
std::vector<double> DistanceInside(const std::vector<bool>& inside, int width, int height);

}  // namespace glyphgen
