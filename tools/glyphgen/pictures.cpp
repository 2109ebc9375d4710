// The three title pictures, rendered at four times their size in each direction and averaged
// down (16 samples a pixel), in linear light.
//   1. The group's logo: a faceted gold star, the name in chrome letters across it.
//   2. Chrome and glossy spheres on a chequered plane under a sunset sky (ray traced).
//   3. A ringed planet with a moon in a starfield (ray traced).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "glyphgen.h"

namespace glyphgen {

namespace {

constexpr int kSuper = 4;
constexpr double kPi = 3.14159265358979323846;

struct V3 {
    double X = 0, Y = 0, Z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
V3 operator-(V3 a, V3 b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
V3 operator*(V3 a, double k) { return {a.X * k, a.Y * k, a.Z * k}; }
double Dot(V3 a, V3 b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
V3 Cross(V3 a, V3 b) { return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X}; }
V3 Normalise(V3 a) { return a * (1.0 / std::sqrt(Dot(a, a))); }
V3 Reflect(V3 d, V3 n) { return d - n * (2 * Dot(d, n)); }

// Colours are picked as display values and used in linear light.
Rgb Lin(double r, double g, double b) { return {std::pow(r, 2.2), std::pow(g, 2.2), std::pow(b, 2.2)}; }
Rgb Lin(const Vec& c) { return Lin(c[0], c[1], c[2]); }
V3 ToV3(const Vec& v) { return {v[0], v[1], v[2]}; }

double Smooth(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Value noise from an integer hash, and a few octaves of it.
double Hash(int x, int y, int seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFFFF) / double(0xFFFFFF);
}
double Noise(double x, double y, int seed) {
    int ix = int(std::floor(x)), iy = int(std::floor(y));
    double fx = Smooth(x - ix), fy = Smooth(y - iy);
    double a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed);
    double c = Hash(ix, iy + 1, seed), d = Hash(ix + 1, iy + 1, seed);
    return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
}
double Fbm(double x, double y, int seed, int octaves = 5) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += Noise(x, y, seed + i) * amp;
        norm += amp;
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / norm;
}

// Sub-sample offsets inside one output pixel: a 4 x 4 grid with a fixed small jitter, so
// edges get 16 distinct coverage levels without a regular pattern.
double SubOffset(int i, int j, int axis) {
    return (i + 0.5 + (Hash(i, j, 71 + axis) - 0.5) * 0.5) / kSuper;
}

// A width x height picture whose every pixel is the mean of its 16 sub-samples:
// sample(x, y, i, j, px, py) gives the colour of sub-sample (i, j) of pixel (x, y), which lies
// at (px, py) in picture space.
template <class Sample>
Picture Supersample(int width, int height, Sample sample) {
    Picture out = MakePicture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb sum;
            for (int j = 0; j < kSuper; ++j)
                for (int i = 0; i < kSuper; ++i) {
                    double px = x + SubOffset(i, j, 0), py = y + SubOffset(j, i, 1);
                    sum = sum + sample(x, y, i, j, px, py);
                }
            out.At(x, y) = sum * (1.0 / (kSuper * kSuper));
        }
    return out;
}

// ---------------------------------------------------------------------------------------
// 1. The logo.

struct Mask {
    int Width = 0, Height = 0;
    std::vector<bool> Inside;
    bool At(int x, int y) const {
        return x >= 0 && y >= 0 && x < Width && y < Height && Inside[size_t(y) * Width + x];
    }
};

bool InPolygon(const std::vector<std::pair<double, double>>& poly, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        auto [xi, yi] = poly[i];
        auto [xj, yj] = poly[j];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// Lays a line of the font's glyphs into the mask, each glyph cell `cell` hi-res pixels wide.
// Returns the line's top and height in hi-res pixels.
void LayText(Mask& mask, const GlyphSetData& font, const char* text, double centreX, double top, double cell,
             double gap) {
    int n = int(std::char_traits<char>::length(text));
    double glyphW = 15 * cell;
    double total = n * glyphW + (n - 1) * gap;
    double left = centreX - total / 2;
    for (int k = 0; k < n; ++k) {
        int gw = 0, gh = 0;
        std::vector<bool> g = FontMask(font, uint8_t(text[k]), gw, gh);
        if (g.empty()) continue;
        double gx = left + k * (glyphW + gap);
        for (int y = int(top); y < int(top + gh * cell) + 1 && y < mask.Height; ++y)
            for (int x = int(gx); x < int(gx + gw * cell) + 1 && x < mask.Width; ++x) {
                double u = (x + 0.5 - gx) / cell, v = (y + 0.5 - top) / cell;
                if (u < 0 || v < 0 || u >= gw || v >= gh) continue;
                if (g[size_t(v) * gw + size_t(u)]) mask.Inside[size_t(y) * mask.Width + x] = true;
            }
    }
}

// The chrome environment: a pale sky above a sharp horizon, dark earth below turning warm.
Rgb ChromeEnv(double s) {
    if (s >= 0) {
        double t = std::min(s, 1.0);
        return Mix(Lin(0.92, 0.96, 1.0), Lin(0.20, 0.34, 0.86), std::pow(t, 0.7));
    }
    double t = std::min(-s, 1.0);
    return Mix(Lin(0.16, 0.08, 0.05), Lin(0.98, 0.72, 0.36), std::pow(t, 0.8));
}

// Normal of a height field at a hi-res pixel, from central differences.
V3 HeightNormal(const std::vector<double>& h, int w, int hgt, int x, int y, double k) {
    auto at = [&](int xx, int yy) {
        xx = std::clamp(xx, 0, w - 1);
        yy = std::clamp(yy, 0, hgt - 1);
        return h[size_t(yy) * w + xx];
    };
    double gx = (at(x + 1, y) - at(x - 1, y)) * 0.5;
    double gy = (at(x, y + 1) - at(x, y - 1)) * 0.5;
    return Normalise({-gx * k, -gy * k, 1.0});
}

// Rounded bevel of a mask: height rises over `bevel` pixels from the edge and is flat inside.
std::vector<double> BevelHeight(const std::vector<double>& dist, double bevel) {
    std::vector<double> h(dist.size());
    for (size_t i = 0; i < dist.size(); ++i) {
        double t = std::min(dist[i] / bevel, 1.0);
        h[i] = bevel * (1 - (1 - t) * (1 - t));
    }
    return h;
}

}  // namespace

Picture RenderLogo(const GlyphSetData& font, const Scenes& scene) {
    constexpr int kW = 196, kH = 177;
    const int w = kW * kSuper, h = kH * kSuper;
    const double s = kSuper;

    // The star: five points, point up.
    const double cx = scene.StarX * s, cy = scene.StarY * s, outer = scene.StarOuter * s;
    const double inner = outer * scene.StarInnerShare;
    std::vector<std::pair<double, double>> star;
    for (int i = 0; i < 10; ++i) {
        double a = -kPi / 2 + i * kPi / 5;
        double r = (i % 2) ? inner : outer;
        star.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    Mask starMask{w, h, std::vector<bool>(size_t(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) starMask.Inside[size_t(y) * w + x] = InPolygon(star, x + 0.5, y + 0.5);
    // Distance to the star's outline, exact from its ten edges: the facets come out flat.
    std::vector<double> starDist(size_t(w) * h, 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!starMask.Inside[size_t(y) * w + x]) continue;
            double px = x + 0.5, py = y + 0.5, best = 1e30;
            for (size_t k = 0; k < star.size(); ++k) {
                auto [ax, ay] = star[k];
                auto [bx, by] = star[(k + 1) % star.size()];
                double ex = bx - ax, ey = by - ay;
                double t = std::clamp(((px - ax) * ex + (py - ay) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
                double dx = px - (ax + ex * t), dy = py - (ay + ey * t);
                best = std::min(best, std::sqrt(dx * dx + dy * dy));
            }
            starDist[size_t(y) * w + x] = best;
        }
    std::vector<bool> outsideStar(starMask.Inside.size());
    for (size_t i = 0; i < outsideStar.size(); ++i) outsideStar[i] = !starMask.Inside[i];
    std::vector<double> starGlowDist = DistanceInside(outsideStar, w, h);

    // The name across the star and a small line below it.
    Mask name{w, h, std::vector<bool>(size_t(w) * h)};
    const double nameCell = scene.NameCell * s, nameTop = scene.NameTop * s, nameHeight = 16 * nameCell;
    LayText(name, font, scene.Name.c_str(), kW * s / 2, nameTop, nameCell, scene.NameGap * s);
    Mask tag{w, h, std::vector<bool>(size_t(w) * h)};
    const double tagCell = scene.TaglineCell * s, tagTop = scene.TaglineTop * s, tagHeight = 16 * tagCell;
    LayText(tag, font, scene.Tagline.c_str(), kW * s / 2, tagTop, tagCell, scene.TaglineGap * s);
    std::vector<double> nameDist = DistanceInside(name.Inside, w, h);
    std::vector<double> tagDist = DistanceInside(tag.Inside, w, h);
    std::vector<bool> outsideName(name.Inside.size());
    for (size_t i = 0; i < outsideName.size(); ++i) outsideName[i] = !name.Inside[i];
    std::vector<double> nameOutline = DistanceInside(outsideName, w, h);

    std::vector<double> nameH = BevelHeight(nameDist, 1.6 * s);
    std::vector<double> tagH = BevelHeight(tagDist, 0.9 * s);

    const V3 light = Normalise({-0.45, -0.75, 0.55});
    const V3 eye = {0, 0, -1};
    Picture big = MakePicture(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t i = size_t(y) * w + x;
            Rgb c;
            // a dim warm glow around the star; it ends well inside the picture, so no colour
            // runs into the picture's border (the fades make even the darkest entries show)
            if (!starMask.Inside[i]) {
                double d = starGlowDist[i] / s;
                c = Lin(0.30, 0.10, 0.16) * (0.5 * std::exp(-d / 6) * (1 - Smooth(d / 16)));
            }
            if (starMask.Inside[i]) {
                // facets: the height is the distance to the edge, so each half of a point is a
                // flat plane and the ridges run along the middle of the points
                V3 n = HeightNormal(starDist, w, h, x, y, 0.75);
                V3 r = Reflect(eye, n);
                double env = -r.Y * 0.9 + 0.15;
                double lum = env > 0 ? 0.55 + 0.45 * std::min(env, 1.0) : 0.12 + 0.25 * (1 + std::max(env, -1.0));
                Rgb gold = Mix(Lin(0.35, 0.12, 0.02), Lin(1.0, 0.78, 0.30), lum);
                double shine = std::pow(std::max(0.0, Dot(r, light)), 24);
                c = gold * (0.35 + 0.75 * std::max(0.0, Dot(n, light))) + Lin(1.0, 0.95, 0.8) * shine;
                // darken the star under the lettering's outline and drop shadow
                if (nameOutline[i] > 0 && nameOutline[i] < 3.5 * s) c = c * 0.05;
            }
            auto chrome = [&](const std::vector<double>& hgt, double top, double height, double k) {
                V3 n = HeightNormal(hgt, w, h, x, y, k);
                V3 r = Reflect(eye, n);
                double v = (y + 0.5 - top) / height;  // 0 at the top of the line, 1 at its foot
                double sEnv = (0.48 - v) * 1.6 - r.Y * 0.9;
                double shine = std::pow(std::max(0.0, Dot(r, light)), 40);
                return ChromeEnv(sEnv) * 0.95 + Lin(1, 1, 1) * (shine * 0.9);
            };
            if (name.Inside[i]) c = chrome(nameH, nameTop, nameHeight, 1.0);
            if (tag.Inside[i]) c = chrome(tagH, tagTop, tagHeight, 1.0);
            big.At(x, y) = c;
        }
    }
    // A four-ray sparkle on the top point of the star and a smaller one on the right point.
    auto sparkle = [&](double sx, double sy, double size) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double dx = std::abs(x + 0.5 - sx) / s, dy = std::abs(y + 0.5 - sy) / s;
                double ray = std::exp(-dy / 0.45) * std::exp(-dx / (7 * size)) +
                             std::exp(-dx / 0.45) * std::exp(-dy / (7 * size));
                double core = std::exp(-(dx * dx + dy * dy) / (2.2 * size * size));
                big.At(x, y) = big.At(x, y) + Lin(1.0, 0.95, 0.85) * (0.9 * ray + 1.2 * core);
            }
    };
    sparkle(star[0].first, star[0].second + 3 * s, 1.0);
    sparkle(star[2].first - 3 * s, star[2].second + 1.5 * s, 0.6);
    return Downsample(big, kSuper);
}

// ---------------------------------------------------------------------------------------
// 2. Spheres on a chequered plane at sunset.

namespace {

struct Sphere {
    V3 Centre;
    double Radius;
    Rgb Diffuse;
    Rgb Mirror;  // reflected share per channel
    double Shine;
};

struct SphereWorld {
    std::vector<Sphere> Spheres;
    V3 Sun;
};

SphereWorld MakeSphereWorld(const Scenes& scene) {
    SphereWorld w;
    for (const SphereDesc& d : scene.Spheres)
        w.Spheres.push_back({ToV3(d.Centre), d.Radius, Lin(d.Diffuse), Lin(d.Mirror), d.Shine});
    w.Sun = Normalise(ToV3(scene.Sun));
    return w;
}

Rgb SunsetSky(const SphereWorld& w, V3 d) {
    double e = std::max(d.Y, 0.0);
    struct Stop {
        double At;
        Rgb Colour;
    };
    const Stop stops[] = {{0.0, Lin(1.0, 0.66, 0.26)},  {0.05, Lin(0.99, 0.45, 0.22)},
                          {0.16, Lin(0.76, 0.24, 0.36)}, {0.38, Lin(0.30, 0.12, 0.40)},
                          {1.0, Lin(0.05, 0.03, 0.16)}};
    Rgb sky = stops[4].Colour;
    for (int i = 1; i < 5; ++i)
        if (e <= stops[i].At) {
            sky = Mix(stops[i - 1].Colour, stops[i].Colour, Smooth((e - stops[i - 1].At) / (stops[i].At - stops[i - 1].At)));
            break;
        }
    double toSun = Dot(d, w.Sun);
    // away from the sun the low sky cools to violet
    sky = Mix(sky, Lin(0.42, 0.22, 0.50), (1 - toSun) * 0.35 * (1 - Smooth(e / 0.3)));
    // thin streaks of cloud low over the horizon, dark against the glow and lit from below
    double az = std::atan2(d.X, d.Z);
    if (e > 0.01 && e < 0.24) {
        double band = Smooth((e - 0.01) / 0.04) * (1 - Smooth((e - 0.12) / 0.12));
        double n = Fbm(az * 5.0, e * 55.0, 11, 4);
        double density = Smooth((n - 0.48) / 0.2) * band;
        Rgb cloud = Mix(Lin(0.35, 0.12, 0.25), Lin(1.0, 0.55, 0.30), std::pow(std::max(toSun, 0.0), 6) * 0.8);
        sky = Mix(sky, cloud, density * 0.8);
    }
    double glow = std::max(toSun, 0.0);
    sky = sky + Lin(1.0, 0.70, 0.35) * (0.55 * std::pow(glow, 12)) + Lin(1.0, 0.85, 0.6) * (0.9 * std::pow(glow, 300));
    if (toSun > std::cos(2.4 * kPi / 180)) sky = Lin(1.0, 0.97, 0.82) * 3.0;
    return sky;
}

bool HitSphere(const Sphere& sp, V3 o, V3 d, double& t) {
    V3 oc = o - sp.Centre;
    double b = Dot(oc, d), c = Dot(oc, oc) - sp.Radius * sp.Radius;
    double disc = b * b - c;
    if (disc < 0) return false;
    double q = std::sqrt(disc);
    double t0 = -b - q;
    if (t0 > 1e-6) {
        t = t0;
        return true;
    }
    double t1 = -b + q;
    if (t1 > 1e-6) {
        t = t1;
        return true;
    }
    return false;
}

bool Shadowed(const SphereWorld& w, V3 p, V3 toLight) {
    for (const Sphere& sp : w.Spheres) {
        double t;
        if (HitSphere(sp, p, toLight, t)) return true;
    }
    return false;
}

Rgb Trace(const SphereWorld& w, V3 o, V3 d, int depth, V3 sun) {
    double best = 1e30;
    const Sphere* hit = nullptr;
    for (const Sphere& sp : w.Spheres) {
        double t;
        if (HitSphere(sp, o, d, t) && t < best) {
            best = t;
            hit = &sp;
        }
    }
    double tPlane = d.Y < -1e-9 ? -o.Y / d.Y : 1e30;
    if (!hit && tPlane >= 1e30) return SunsetSky(w, d);
    const Rgb ambient = Lin(0.55, 0.36, 0.42);
    const Rgb sunColour = Lin(1.0, 0.78, 0.52) * 2.4;
    if (hit && best < tPlane) {
        V3 p = o + d * best;
        V3 n = Normalise(p - hit->Centre);
        V3 r = Reflect(d, n);
        double fres = std::pow(1 - std::max(0.0, -Dot(d, n)), 5);
        Rgb colour;
        double lit = Shadowed(w, p + n * 1e-4, sun) ? 0.0 : std::max(0.0, Dot(n, sun));
        double sky = 0.5 + 0.5 * n.Y;
        colour = hit->Diffuse * (ambient * (0.35 + 0.5 * sky)) + hit->Diffuse * sunColour * lit;
        if (hit->Shine > 0 && lit > 0) colour = colour + sunColour * (std::pow(std::max(0.0, Dot(r, sun)), hit->Shine) * 0.8);
        if (depth < 5) {
            Rgb mirror = hit->Mirror;
            mirror = Mix(mirror, Lin(1, 1, 1), fres * 0.6);
            colour = colour + mirror * Trace(w, p + n * 1e-4, r, depth + 1, sun);
        }
        return colour;
    }
    // the plane: squares of one unit, ivory and near black
    V3 p = o + d * tPlane;
    bool light = (int(std::floor(p.X)) + int(std::floor(p.Z))) & 1;
    Rgb base = light ? Lin(0.90, 0.86, 0.78) : Lin(0.07, 0.06, 0.09);
    V3 n = {0, 1, 0};
    double lit = Shadowed(w, p + n * 1e-4, sun) ? 0.0 : Dot(n, sun);
    // occlusion under the spheres: darker where a sphere sits close above the plane
    double occlusion = 1.0;
    for (const Sphere& sp : w.Spheres) {
        V3 v = sp.Centre - p;
        double dist = std::sqrt(Dot(v, v));
        occlusion *= 1 - 0.55 * std::pow(sp.Radius / dist, 3) * (v.Y / dist);
    }
    Rgb colour = base * (ambient * (0.32 * occlusion)) + base * sunColour * (lit * 2.2);
    if (depth < 5) {
        V3 r = Reflect(d, n);
        double fres = 0.06 + 0.34 * std::pow(1 - std::max(0.0, -d.Y), 5);
        colour = Mix(colour, Trace(w, p + n * 1e-4, r, depth + 1, sun), fres);
    }
    // haze towards the horizon hides the squares before they shrink below a pixel
    double haze = 1 - std::exp(-tPlane / 28.0);
    return Mix(colour, SunsetSky(w, {d.X, 0.0, d.Z}), haze);
}

struct Camera {
    V3 Eye, Forward, Right, Up;
    double Tan;  // tangent of half the horizontal field of view
};
Camera LookAt(const Camera3& c3) {
    V3 eye = ToV3(c3.Eye), target = ToV3(c3.Target);
    double fovDeg = c3.FovDeg;
    Camera c;
    c.Eye = eye;
    c.Forward = Normalise(target - eye);
    c.Right = Normalise(Cross({0, 1, 0}, c.Forward));
    c.Up = Cross(c.Forward, c.Right);
    c.Tan = std::tan(fovDeg * kPi / 360);
    return c;
}
V3 RayThrough(const Camera& c, double px, double py, int width, int height) {
    double u = (2 * px / width - 1) * c.Tan;
    double v = (1 - 2 * py / height) * c.Tan * height / width;
    return Normalise(c.Forward + c.Right * u + c.Up * v);
}

}  // namespace

Picture RenderSpheres(const Scenes& scene) {
    constexpr int kW = 255, kH = 187;
    const SphereWorld world = MakeSphereWorld(scene);
    Camera cam = LookAt(scene.SpheresCamera);
    return Supersample(kW, kH, [&](int x, int y, int i, int j, double px, double py) {
        // each sample sees a slightly different point of the sun: soft shadows
        double jx = (Hash(x * 4 + i, y * 4 + j, 5) - 0.5) * 0.05;
        double jy = (Hash(x * 4 + i, y * 4 + j, 6) - 0.5) * 0.05;
        V3 sun = Normalise(world.Sun + V3{jx, jy, 0});
        Rgb c = Trace(world, cam.Eye, RayThrough(cam, px, py, kW, kH), 0, sun);
        // a soft shoulder instead of a hard clip keeps the sun's glow round
        return Rgb{1 - std::exp(-c.R * 1.15), 1 - std::exp(-c.G * 1.15), 1 - std::exp(-c.B * 1.15)};
    });
}

// ---------------------------------------------------------------------------------------
// 3. A ringed planet.

namespace {

struct PlanetWorld {
    V3 Centre;
    double Radius;
    V3 RingNormal;
    double RingInner, RingOuter;
    V3 MoonCentre;
    double MoonRadius;
    V3 Light;
};

PlanetWorld MakePlanetWorld(const Scenes& s) {
    return {ToV3(s.PlanetCentre), s.PlanetRadius,  Normalise(ToV3(s.RingNormal)), s.RingInner,
            s.RingOuter,          ToV3(s.MoonCentre), s.MoonRadius,                 Normalise(ToV3(s.Light))};
}

// Opacity and tint of the rings at a radius: fine bands, a dark gap two thirds of the way out.
double RingDensity(const PlanetWorld& w, double r) {
    if (r < w.RingInner || r > w.RingOuter) return 0;
    double t = (r - w.RingInner) / (w.RingOuter - w.RingInner);
    double d = 0.55 + 0.25 * std::sin(t * 53.0) * std::sin(t * 17.0 + 1.0) + 0.2 * Noise(t * 120, 0.5, 3);
    d *= Smooth(t / 0.06) * Smooth((1 - t) / 0.05);
    if (t > 0.62 && t < 0.68) d *= 0.08;
    if (t < 0.25) d *= 0.45 + t * 2.2;
    return std::clamp(d, 0.0, 0.95);
}

bool HitRing(const PlanetWorld& w, V3 o, V3 d, double& t, double& radius) {
    double denom = Dot(d, w.RingNormal);
    if (std::abs(denom) < 1e-9) return false;
    t = Dot(w.Centre - o, w.RingNormal) / denom;
    if (t <= 1e-6) return false;
    V3 p = o + d * t - w.Centre;
    radius = std::sqrt(Dot(p, p));
    return radius >= w.RingInner && radius <= w.RingOuter;
}

bool HitBall(V3 centre, double radius, V3 o, V3 d, double& t) {
    Sphere sp{centre, radius, {}, {}, 0};
    return HitSphere(sp, o, d, t);
}

Rgb PlanetSurface(const PlanetWorld& w, V3 n) {
    // bands by latitude about the ring axis, stirred a little
    double lat = Dot(n, w.RingNormal);
    V3 east = Normalise(Cross(w.RingNormal, {0, 0, 1}));
    double lon = std::atan2(Dot(n, Cross(w.RingNormal, east)), Dot(n, east));
    double swirl = Fbm(lon * 2.5, lat * 9.0, 21, 4) - 0.5;
    double b = lat * 7.5 + swirl * 0.9;
    double band = 0.5 + 0.5 * std::sin(b * 2.6) * std::cos(b * 1.1 + 0.4);
    Rgb pale = Lin(0.95, 0.88, 0.72), tan = Lin(0.80, 0.58, 0.38), rust = Lin(0.58, 0.30, 0.18);
    Rgb c = band > 0.5 ? Mix(tan, pale, (band - 0.5) * 2) : Mix(rust, tan, band * 2);
    // a small red storm in the southern bands, on the lit side
    V3 spot = Normalise({-0.62, -0.22, -0.75});
    double s = Dot(n, spot);
    if (s > 0.985) c = Mix(c, Lin(0.72, 0.30, 0.18), Smooth((s - 0.985) / 0.008));
    return c;
}

Rgb Space(V3 d, double edge) {
    // a faint violet and blue haze across the dark
    double a = Fbm(d.X * 2.5 + 3, d.Y * 2.5 + 1, 41, 5);
    double b = Fbm(d.X * 4.0 - 2, d.Y * 4.0 + 5, 47, 4);
    double haze = Smooth((a - 0.45) / 0.35);
    return (Lin(0.10, 0.05, 0.22) * (haze * 0.35) + Lin(0.05, 0.10, 0.25) * (Smooth((b - 0.5) / 0.3) * 0.25)) * edge;
}

// edge: the share of the haze at this point, 1 around the middle and 0 well inside the borders
Rgb TracePlanet(const PlanetWorld& w, V3 o, V3 d, double edge) {
    double tp = 1e30, tr = 1e30, tm = 1e30, ringR = 0;
    double t;
    if (HitBall(w.Centre, w.Radius, o, d, t)) tp = t;
    if (HitRing(w, o, d, t, ringR)) tr = t;
    if (HitBall(w.MoonCentre, w.MoonRadius, o, d, t)) tm = t;

    Rgb behind = Space(d, edge);
    if (tm < tp && tm < 1e29) {
        V3 p = o + d * tm;
        V3 n = Normalise(p - w.MoonCentre);
        double crater = Fbm(n.X * 6 + 9, n.Y * 6 + n.Z * 3, 61, 4);
        Rgb grey = Mix(Lin(0.45, 0.43, 0.42), Lin(0.80, 0.78, 0.75), crater);
        behind = grey * (std::max(0.0, Dot(n, w.Light)) * 1.3 + 0.01);
    }
    if (tp < 1e29) {
        V3 p = o + d * tp;
        V3 n = Normalise(p - w.Centre);
        double lit = Dot(n, w.Light);
        // the rings' shadow on the planet
        double ts, rr;
        double shade = 1.0;
        if (HitRing(w, p + n * 1e-4, w.Light, ts, rr)) shade = 1 - RingDensity(w, rr) * 0.85;
        double diffuse = Smooth((lit + 0.08) / 0.5) * std::max(lit, 0.0) * 0.6 + std::max(lit, 0.0) * 0.6;
        Rgb c = PlanetSurface(w, n) * (diffuse * shade * 1.25);
        // a thin haze at the lit limb
        double rim = std::pow(1 - std::max(0.0, -Dot(d, n)), 3);
        c = c + Lin(0.95, 0.70, 0.45) * (rim * std::max(lit + 0.15, 0.0) * 0.45);
        behind = c;
    }
    if (tr < std::min(tp, tm)) {
        V3 p = o + d * tr;
        double density = RingDensity(w, ringR);
        // the planet's shadow on the rings
        double ts;
        double lit = HitBall(w.Centre, w.Radius, p, w.Light, ts) ? 0.04 : 1.0;
        double t = (ringR - w.RingInner) / (w.RingOuter - w.RingInner);
        Rgb ring = Mix(Lin(0.62, 0.52, 0.42), Lin(0.92, 0.86, 0.74), Smooth(t * 1.4));
        ring = ring * (lit * (0.55 + 0.5 * std::abs(Dot(w.RingNormal, w.Light))) * 1.2);
        return Mix(behind, ring, density);
    }
    return behind;
}

// The sky's share at a point of the picture: 1 within `full` of the middle, falling smoothly
// to 0 at `none` (distances as a share of the half width and half height, so the falloff is
// an ellipse of the picture's own shape). With `none` below 1 the sky ends before the borders
// and the picture has no frame on the black screen around it.
double SkyFalloff(double px, double py, int width, int height, double full, double none) {
    const double dx = (px - width / 2.0) / (width / 2.0), dy = (py - height / 2.0) / (height / 2.0);
    return 1 - Smooth((std::sqrt(dx * dx + dy * dy) - full) / (none - full));
}

}  // namespace

Picture RenderPlanet(const Scenes& scene) {
    constexpr int kW = 202, kH = 139;
    const PlanetWorld w = MakePlanetWorld(scene);
    Camera cam = LookAt(scene.PlanetCamera);
    Picture out = Supersample(kW, kH, [&](int, int, int, int, double px, double py) {
        return TracePlanet(w, cam.Eye, RayThrough(cam, px, py, kW, kH), SkyFalloff(px, py, kW, kH, 0.4, 0.92));
    });
    // Stars: points in picture space, drawn as small soft dots where the sky is empty.
    for (int k = 0; k < scene.Stars; ++k) {
        double sx = Hash(k, 1, 91) * kW, sy = Hash(k, 2, 91) * kH;
        // the stars thin out with the haze, a little further out, and stop before the borders
        double bright = (std::pow(Hash(k, 3, 91), 4) * 0.9 + 0.04) * SkyFalloff(sx, sy, kW, kH, 0.68, 0.98);
        if (bright < 0.02) continue;
        double warm = Hash(k, 4, 91);
        Rgb tint = warm < 0.3 ? Lin(1.0, 0.85, 0.7) : warm > 0.8 ? Lin(0.75, 0.85, 1.0) : Lin(1, 1, 1);
        V3 d = RayThrough(cam, sx, sy, kW, kH);
        double t, r;
        if (HitBall(w.Centre, w.Radius * 1.02, cam.Eye, d, t) || HitBall(w.MoonCentre, w.MoonRadius, cam.Eye, d, t))
            continue;
        if (HitRing(w, cam.Eye, d, t, r) && RingDensity(w, r) > 0.2) continue;
        double sigma = bright > 0.4 ? 0.6 : 0.42;
        for (int y = std::max(0, int(sy) - 2); y <= std::min(kH - 1, int(sy) + 2); ++y)
            for (int x = std::max(0, int(sx) - 2); x <= std::min(kW - 1, int(sx) + 2); ++x) {
                double dx = x + 0.5 - sx, dy = y + 0.5 - sy;
                double g = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                out.At(x, y) = out.At(x, y) + tint * (bright * g);
            }
    }
    return out;
}

}  // namespace glyphgen
