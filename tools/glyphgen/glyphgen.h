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

// The scene descriptions of the title pictures, read from their text source.
using Vec = std::array<double, 3>;
struct Camera3 {
    Vec Eye = {}, Target = {};
    double FovDeg = 45;
};
struct SphereDesc {
    Vec Centre = {};
    double Radius = 1;
    Vec Diffuse = {}, Mirror = {};
    double Shine = 0;
};
struct Scenes {
    // logo
    double StarX = 0, StarY = 0, StarOuter = 0, StarInnerShare = 0;
    std::string Name, Tagline;
    double NameTop = 0, NameCell = 1, NameGap = 0;
    double TaglineTop = 0, TaglineCell = 1, TaglineGap = 0;
    // spheres
    Camera3 SpheresCamera;
    Vec Sun = {};
    std::vector<SphereDesc> Spheres;
    // planet
    Camera3 PlanetCamera;
    Vec PlanetCentre = {};
    double PlanetRadius = 1;
    Vec RingNormal = {};
    double RingInner = 0, RingOuter = 0;
    Vec MoonCentre = {};
    double MoonRadius = 0;
    Vec Light = {};
    int Stars = 0;
};
bool ReadScenes(const std::string& path, Scenes& out, std::string& error);

// Builders.
bool BuildFont(const std::string& sourcePath, GlyphSetData& out, std::string& error);
Picture RenderLogo(const GlyphSetData& font, const Scenes& scenes);  // 196 x 177
Picture RenderSpheres(const Scenes& scenes);                         // 255 x 187
Picture RenderPlanet(const Scenes& scenes);                          // 202 x 139

// Bitmask of the font's glyph `code` (15 x 16, true = ink), for the logo's lettering.
std::vector<bool> FontMask(const GlyphSetData& font, uint8_t code, int& width, int& height);

// Euclidean distance (in pixels) from each cell to the nearest cell where `inside` is false;
// 0 outside. The bevels and outlines are made from it.
std::vector<double> DistanceInside(const std::vector<bool>& inside, int width, int height);

}  // namespace glyphgen
