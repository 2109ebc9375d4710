/*
 * Paints a 256-colour picture in memory from formulas alone. MakeTexturePicture fills the palette
 * first, then chooses one palette index per pixel: inside the six cells FacePixel layers border,
 * pips and motif, and the area around them gets a grey weave. Palette and pixel code both count on
 * 32 entries per face, so a ramp's length or start has to change in both.
 */
#include "texturegen/texture_picture.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace pcx {

namespace {

constexpr int kCentre = kFaceCell / 2;  // 44
// First entry after the six face ramps: 32 + 6 x 32 = 224, which leaves exactly 32 entries up to
// 255.
constexpr int kGreyRampStart = 224;

struct Hue {
    double Red, Green, Blue;
};
// red, green, blue, yellow, magenta, cyan
constexpr std::array<Hue, kFaceCount> kFaceHues = {{
    {1.0, 0.15, 0.10}, {0.15, 1.0, 0.20}, {0.20, 0.35, 1.0},
    {1.0, 0.85, 0.10}, {0.90, 0.20, 1.0}, {0.10, 0.90, 0.90},
}};

// Clamping before the cast keeps the result in 0..63, the range LevelTo8 spreads over 0..255.
uint8_t Level6(double v) { return uint8_t(std::lround(std::fmin(63.0, std::fmax(0.0, v)))); }

void SetEntry(Picture& p, int index, uint8_t r, uint8_t g, uint8_t b) {
    p.Palette[index * 3] = LevelTo8(r);
    p.Palette[index * 3 + 1] = LevelTo8(g);
    p.Palette[index * 3 + 2] = LevelTo8(b);
}

void BuildPalette(Picture& p) {
    SetEntry(p, 0, 0, 0, 0);
    SetEntry(p, kBorderColour, 60, 60, 58);
    SetEntry(p, kPipRimColour, 10, 10, 12);
    for (int i = 3; i < kFaceRampStart; ++i) SetEntry(p, i, uint8_t(i * 2), uint8_t(i * 2), uint8_t(i * 2));
    for (int k = 0; k < kFaceCount; ++k) {
        for (int t = 0; t < 32; ++t) {
            // Rises from 6 at t = 0 to 63 at t = 31. The top of face 2's ramp, for example, is 63
            // x (0.20, 0.35, 1.0), rounded to 13, 22, 63.
            const double level = 6.0 + t * 57.0 / 31.0;
            const Hue& h = kFaceHues[k];
            SetEntry(p, kFaceRampStart + 32 * k + t, Level6(level * h.Red), Level6(level * h.Green),
                     Level6(level * h.Blue));
        }
    }
    for (int t = 0; t < 32; ++t) SetEntry(p, kGreyRampStart + t, uint8_t(8 + t), uint8_t(8 + t), uint8_t(10 + t));
}

// The motif of face k at cell position (i, j), as a step 0..31 of the face's ramp.
int MotifStep(int k, int i, int j) {
    const int dx = i - kCentre, dy = j - kCentre;
    switch (k) {
    case 0: {  // rings
        const double d = std::sqrt(double(dx * dx + dy * dy));
        // The cosine term spans 0..1, so steps stay within 8..30, brightest at the centre.
        return int(std::lround(8 + 22 * (0.5 + 0.5 * std::cos(d * 0.55))));
    }
    case 1:  // checkerboard with a slight vertical gradient
        return (((i / 11) + (j / 11)) & 1) ? 24 + j / 16 : 8 + j / 16;
    case 2:  // diagonal stripes
        return ((i + j) % 16 < 8) ? 26 : 9 + (i + j) % 8;
    case 3: {  // sun rays
        const double a = std::atan2(double(dy), double(dx));
        const double d = std::sqrt(double(dx * dx + dy * dy));
        // The sine is positive in eight sectors. Those rays fade from 31 at the centre to 21 in
        // the corners, while the gaps climb from 6 to 13.
        return std::sin(a * 8) > 0 ? 31 - int(d / 6) : 6 + int(d / 8);
    }
    case 4: {  // diamonds
        const int m = std::abs(dx) + std::abs(dy);
        return ((m / 6) & 1) ? 28 : 9;
    }
    default: {  // bricks: 11-pixel courses, every other course shifted by half a brick
        const int course = j / 11;
        const bool mortar = j % 11 == 0 || (i + (course & 1) * 11) % 22 == 0;
        return mortar ? 3 : 16 + ((i / 22 * 7 + course * 5) % 10);
    }
    }
}

// Dice pips: the face's number k + 1.
bool OnPip(int k, int i, int j, bool& rim) {
    constexpr int kOff = 24;
    static constexpr int kPips[6][6][2] = {
        {{0, 0}},
        {{-1, -1}, {1, 1}},
        {{-1, -1}, {0, 0}, {1, 1}},
        {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}},
        {{-1, -1}, {1, -1}, {0, 0}, {-1, 1}, {1, 1}},
        {{-1, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {1, 1}},
    };
    // Row k lists k + 1 pips and is zero-filled after them; reading further would add a pip at the
    // centre.
    for (int n = 0; n <= k; ++n) {
        const int cx = kCentre + kPips[k][n][0] * kOff, cy = kCentre + kPips[k][n][1] * kOff;
        const int d2 = (i - cx) * (i - cx) + (j - cy) * (j - cy);
        if (d2 <= 7 * 7) {
            rim = false;
            return true;
        }
        if (d2 < 9 * 9 - 2) {
            rim = true;
            return true;
        }
    }
    return false;
}

uint8_t FacePixel(int k, int i, int j) {
    const int edge = std::min(std::min(i, j), std::min(kFaceCell - 1 - i, kFaceCell - 1 - j));
    const uint8_t ramp = uint8_t(kFaceRampStart + 32 * k);
    // The tests run from the outside in: the first match wins, so pips cover the motif.
    if (edge < 2) return kBorderColour;
    if (edge == 2) return ramp;  // a dark line inside the border
    bool rim = false;
    if (OnPip(k, i, j, rim)) return rim ? kPipRimColour : kPipColour;
    // The motifs yield 3..31 already; the clamp keeps a changed one from running into a
    // neighbouring ramp.
    const int step = std::min(31, std::max(0, MotifStep(k, i, j)));
    return uint8_t(ramp + step);
}

}  // namespace

Picture MakeTexturePicture() {
    Picture p;
    p.Width = kTextureWidth;
    p.Height = kTextureHeight;
    p.Pixels.assign(size_t(p.Width) * p.Height, 0);
    BuildPalette(p);
    for (int y = 0; y < p.Height; ++y) {
        for (int x = 0; x < p.Width; ++x) {
            const int cx = x / kFaceCell, cy = y / kFaceCell;
            uint8_t c;
            // The cells cover 267 x 178 pixels. Pixel (100, 90) has cx = 1 and cy = 1, so it is
            // face 4 at (11, 1).
            if (cx < 3 && cy < 2) {
                c = FacePixel(cy * 3 + cx, x % kFaceCell, y % kFaceCell);
            } else {
                // outside the six cells: a quiet grey weave the cube never shows
                c = uint8_t(kGreyRampStart + ((x / 4 + y / 4) % 2) * 6 + (y % 32) / 4);
            }
            p.Pixels[size_t(y) * p.Width + x] = c;
        }
    }
    return p;
}

}  // namespace pcx
