// Pictures, anti-aliasing, the distance transform and the quantiser.
#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "glyphgen.h"

namespace glyphgen {

Picture MakePicture(int width, int height) {
    Picture p;
    p.Width = width;
    p.Height = height;
    // Widening to size_t before the multiplication keeps the pixel count from being computed in
    // int.
    p.Pixels.assign(size_t(width) * height, Rgb{});
    return p;
}

// Box filter: each output pixel is the plain mean of a factor by factor block. With factor 4,
// output pixel (2, 1) averages columns 8 to 11 and rows 4 to 7, each sample weighted 1/16. Columns
// or rows left over by the integer division are dropped.
Picture Downsample(const Picture& big, int factor) {
    Picture out = MakePicture(big.Width / factor, big.Height / factor);
    const double weight = 1.0 / (factor * factor);
    for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x) {
            Rgb sum;
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i) sum = sum + big.At(x * factor + i, y * factor + j);
            out.At(x, y) = sum * weight;
        }
    return out;
}

namespace {

// One-dimensional squared distance transform of a sampled function (lower envelope of parabolas).
void Transform1d(const std::vector<double>& f, std::vector<double>& d, int n) {
    // v[0..k] holds the roots of the parabolas on the envelope, left to right, and parabola v[i]
    // is lowest between z[i] and z[i + 1]. n must be at least 1, because v[0] and z[1] are written
    // unconditionally.
    std::vector<int> v(n);
    std::vector<double> z(n + 1);
    int k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<double>::infinity();
    z[1] = std::numeric_limits<double>::infinity();
    for (int q = 1; q < n; ++q) {
        double s = 0;
        while (true) {
            // Abscissa where the parabolas rooted at q and v[k] cross. Roots 0 and 2 with equal
            // heights give (4 - 0) / 4 = 1, the midpoint.
            s = ((f[q] + double(q) * q) - (f[v[k]] + double(v[k]) * v[k])) / (2.0 * q - 2.0 * v[k]);
            // If the new parabola takes over before the top one's range begins, the top one is
            // lowest nowhere and is popped; the crossing is then recomputed against the one below.
            if (s <= z[k] && k > 0) {
                --k;
                continue;
            }
            break;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = std::numeric_limits<double>::infinity();
    }
    // The roots are sorted, so k only moves forward, and the infinite last boundary stops the
    // inner loop.
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < q) ++k;
        d[q] = double(q - v[k]) * (q - v[k]) + f[v[k]];
    }
}

}  // namespace

// Gives each inside pixel its distance to the nearest outside pixel, centre to centre, and each
// outside pixel 0. A single row out, in, in, in, out becomes 0, 1, 2, 1, 0. With no outside pixel
// at all, every result is 1e6, the root of kFar.
std::vector<double> DistanceInside(const std::vector<bool>& inside, int width, int height) {
    // Large but finite, so the parabola intersections stay well defined.
    const double kFar = 1e12;
    std::vector<double> grid(size_t(width) * height);
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = inside[i] ? kFar : 0.0;
    // Shared by both passes, hence sized for the longer side; Transform1d looks at the first n
    // entries only.
    std::vector<double> f(std::max(width, height)), d(std::max(width, height));
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) f[y] = grid[size_t(y) * width + x];
        Transform1d(f, d, height);
        for (int y = 0; y < height; ++y) grid[size_t(y) * width + x] = d[y];
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) f[x] = grid[size_t(y) * width + x];
        Transform1d(f, d, width);
        // The root waits until the second pass, since the row transform adds squared column
        // distances to squared horizontal ones: 3 down and 4 across give 9 + 16, then 5.
        for (int x = 0; x < width; ++x) grid[size_t(y) * width + x] = std::sqrt(d[x]);
    }
    return grid;
}

namespace {

uint8_t ToDisplay(double linear) {
    // Clamping comes first because a negative base with this exponent would give NaN. An input of
    // 0.5 comes out as 186.
    double v = std::pow(std::clamp(linear, 0.0, 1.0), 1.0 / 2.2);
    return uint8_t(std::lround(v * 255.0));
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "glyphgen: %s\n", what);
    std::exit(1);
}

}  // namespace

GlyphSetData QuantisePicture(const Picture& picture, uint8_t code) {
    const int w = picture.Width, h = picture.Height;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < picture.Pixels.size(); ++i) {
        rgba[i * 4] = ToDisplay(picture.Pixels[i].R);
        rgba[i * 4 + 1] = ToDisplay(picture.Pixels[i].G);
        rgba[i * 4 + 2] = ToDisplay(picture.Pixels[i].B);
        rgba[i * 4 + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    if (!attr) Fail("quantiser unavailable");
    // 255 colours: entry 0 is kept for black. The DAC has six bits per component, so the
    // quantiser works at that precision and its dithering hides the steps.
    liq_set_max_colors(attr, 255);
    liq_set_min_posterization(attr, 2);
    liq_set_speed(attr, 1);
    // The image refers to rgba instead of copying it, so that buffer has to outlive the image.
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), w, h, 0);
    if (!image) Fail("cannot create the quantiser's image");
    liq_result* result = nullptr;
    if (liq_image_quantize(image, attr, &result) != LIQ_OK) Fail("quantisation failed");
    liq_set_dithering_level(result, 1.0f);
    std::vector<uint8_t> indices(size_t(w) * h);
    if (liq_write_remapped_image(result, image, indices.data(), indices.size()) != LIQ_OK)
        Fail("remapping failed");
    // Fetched after remapping, which may still adjust the colours. The result owns the palette, so
    // it must be read before liq_result_destroy.
    const liq_palette* pal = liq_get_palette(result);

    GlyphSetData out;
    std::vector<bool> black(256, false);
    for (unsigned i = 0; i < pal->count && i < 255; ++i) {
        uint8_t r = uint8_t(std::lround(pal->entries[i].r * 63.0 / 255.0));
        uint8_t g = uint8_t(std::lround(pal->entries[i].g * 63.0 / 255.0));
        uint8_t b = uint8_t(std::lround(pal->entries[i].b * 63.0 / 255.0));
        out.Palette[(i + 1) * 3] = r;
        out.Palette[(i + 1) * 3 + 1] = g;
        out.Palette[(i + 1) * 3 + 2] = b;
        // Dark colours can round to black at six bits: a component of 2 becomes 0, while 3 becomes
        // 1. Such entries are noted so their pixels can share entry 0.
        black[i + 1] = (r | g | b) == 0;
    }
    // Glyph sizes are stored in a byte, so neither side of the picture may exceed 255.
    Glyph glyph{code, uint8_t(w), uint8_t(h), std::vector<uint8_t>(indices.size())};
    for (size_t i = 0; i < indices.size(); ++i) {
        // Matches the shift of the palette by one: quantiser indices 0 to 254 become 1 to 255,
        // which still fits a byte.
        uint8_t v = uint8_t(indices[i] + 1);
        glyph.Pixels[i] = black[v] ? 0 : v;
    }
    out.Glyphs.push_back(std::move(glyph));
    liq_result_destroy(result);
    liq_image_destroy(image);
    liq_attr_destroy(attr);
    return out;
}

}  // namespace glyphgen
