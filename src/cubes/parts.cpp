#include <algorithm>
#include <cmath>

#include "cubes/cubes.h"
#include "pc/run_time.h"

namespace cubes {

namespace {

constexpr char kTextureName[] = "kyv.001";
constexpr int kTextureFrames = 801;
constexpr int kGouraudFrames = 450;
constexpr double kTextureEyeDistance = 45;
constexpr double kTextureScale = 250;
constexpr double kGouraudEyeDistance = 60;
constexpr double kGouraudScale = 400;
constexpr uint16_t kVertexPauseMs = 2;
constexpr uint8_t kFlashColour = 7;
constexpr int kRetracesPerGouraudFrame = 4;

const pc::FarPtr kVgaScreen{0, screen::kVgaSegment};

// A whole 64 KiB area from DOS, zeroed so whatever a filler reads past the picture is the same on
// every run. No memory ends the show.
uint16_t AllocateArea(pc::Pc& pc) {
    uint16_t segment = 0, largest = 0;
    if (!pc.DosServices.Allocate(kAreaParagraphs, segment, largest))
        pc::RunTimeErrorExit(pc, pc::RunTimeError::kHeapOverflow);
    std::fill_n(pc.Mem.Linear(uint32_t(segment) * 16), 0x10000, 0);
    return segment;
}

void FreeArea(pc::Pc& pc, uint16_t& segment) {
    uint16_t error = 0;
    if (segment) pc.DosServices.Free(segment, error);
    segment = 0;
}

void FillTexCoordTable(Cubes& cubes) {
    for (int k = 0; k < 6; ++k) {
        const uint16_t u = uint16_t(kTextureCell * (k % 3));
        const uint16_t v = uint16_t(kTextureCell * (k / 3));
        const uint16_t last = kTextureCell - 1;
        cubes.TexCoordTable[2 * k] = {{{u, v}, {uint16_t(u + last), v}, {uint16_t(u + last), uint16_t(v + last)}}};
        cubes.TexCoordTable[2 * k + 1] = {{{u, v}, {uint16_t(u + last), uint16_t(v + last)}, {u, uint16_t(v + last)}}};
    }
}

// Which of the vertex's variables the texture cubes hand to RotatePoint as x, y, z: three of the
// four motion phases pass one variable twice, which flattens and shears the cube.
void RotateForFrame(const Cubes& cubes, int f, double& x, double& y, double& z, AngleIndex ax,
                    AngleIndex ay, AngleIndex az) {
    if (f <= 129) {
        RotatePoint(cubes, x, y, x, ax, ay, az);
    } else if (f <= 200) {
        // the model unrotated
    } else if (f <= 299) {
        RotatePoint(cubes, z, y, x, ax, ay, az);
    } else if (f == 300) {
    } else if (f <= 499) {
        RotatePoint(cubes, z, y, y, ax, ay, az);
    } else if (f == 500) {
    } else {
        RotatePoint(cubes, z, x, x, ax, ay, az);
    }
}

}  // namespace

void PrepareTextureCubes(Cubes& cubes, pc::Pc& pc) {
    screen::SetVideoMode(pc, 0x13);
    // All black while the picture is decoded onto the screen.
    screen::Palette palette = {};
    screen::SetPalette(pc, palette);
    LoadPcxPicture(pc, kTextureName, screen::kVgaSegment, palette);

    cubes.TextureBuffer = AllocateArea(pc);
    // Rows of 320 go 270 apart: each row's columns 270..319 are overwritten by the next row.
    const pc::Segment vga = pc::Seg(pc, screen::kVgaSegment);
    const pc::Segment texture = pc::Seg(pc, cubes.TextureBuffer);
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 320; ++x) texture[uint16_t(y * kTextureRowBytes + x)] = vga[uint16_t(y * 320 + x)];

    ClearBuffer(pc, kVgaScreen, kPictureBytes);
    screen::SetPalette(pc, palette);
    FillTexCoordTable(cubes);
}

void RunTextureCubes(Cubes& cubes, pc::Pc& pc) {
    cubes.OffscreenBuffer = AllocateArea(pc);
    cubes.TriangleTarget = cubes.OffscreenBuffer;
    const pc::FarPtr offscreen{0, cubes.OffscreenBuffer};
    const pc::FarPtr texture{0, cubes.TextureBuffer};
    AngleIndex ax = 0, ay = 200, az = 0;
    std::array<ScreenPoint, 8> points;

    for (int f = 1; f <= kTextureFrames; ++f) {
        for (size_t i = 0; i < points.size(); ++i) {
            const ModelVertex& m = kCubeModel.Vertices[i];
            double x = m.X, y = m.Y, z = m.Z;
            RotateForFrame(cubes, f, x, y, z, ax, ay, az);
            // once per vertex, as it always did: eight fills with the effect of one
            if (f == 130 || f == 300 || f == 500) screen::FillScreen(pc, kFlashColour, screen::kVgaSegment);
            pc::DelayMs(pc, kVertexPauseMs);
            points[i] = ProjectPoint(x, y, z, kTextureEyeDistance, kTextureScale);
        }
        ClearBuffer(pc, offscreen, kPictureBytes);
        for (size_t t = 0; t < kCubeModel.Triangles.size(); ++t) {
            const ModelTriangle& tri = kCubeModel.Triangles[t];
            const ScreenPoint& p = points[tri.P - 1];
            const ScreenPoint& q = points[tri.Q - 1];
            const ScreenPoint& r = points[tri.R - 1];
            if (IsBackFacing(p.X, p.Y, q.X, q.Y, r.X, r.Y)) continue;
            const auto& uv = cubes.TexCoordTable[t];
            TexturedTriangle(cubes, pc, {uint16_t(p.X), uint16_t(p.Y), uv[0].U, uv[0].V},
                             {uint16_t(q.X), uint16_t(q.Y), uv[1].U, uv[1].V},
                             {uint16_t(r.X), uint16_t(r.Y), uv[2].U, uv[2].V}, texture, 0);
        }
        CopyBuffer(pc, offscreen, kVgaScreen, kPictureBytes);
        az = AngleIndex(az - 2);
        if (f > 50) ax = AngleIndex(ax - 1);
        if (f > 70) az = AngleIndex(az - 2);
        if (f > 90) ay = AngleIndex(ay - 1);
    }
    // The target keeps pointing at the freed buffer; nothing draws before the next part sets it.
    FreeArea(pc, cubes.OffscreenBuffer);
}

void TextureCubesPart(Cubes& cubes, pc::Pc& pc) {
    PrepareTextureCubes(cubes, pc);
    RunTextureCubes(cubes, pc);
    FreeArea(pc, cubes.TextureBuffer);
}

void GouraudCubesPart(Cubes& cubes, pc::Pc& pc) {
    screen::SetVideoMode(pc, 0x13);
    for (int i = 1; i <= 31; ++i)
        screen::SetDacEntry(pc, uint8_t(i), uint8_t(8 - i / 4), uint8_t(16 - i / 2), uint8_t(32 - i));
    RunGouraudCubes(cubes, pc);
}

void RunGouraudCubes(Cubes& cubes, pc::Pc& pc) {
    cubes.OffscreenBuffer = AllocateArea(pc);
    cubes.TriangleTarget = cubes.OffscreenBuffer;
    const pc::FarPtr offscreen{0, cubes.OffscreenBuffer};
    AngleIndex ax = 0, ay = 0, az = 0;
    std::array<ScreenPoint, 8> points;
    std::array<uint16_t, 8> vertexShade = {};

    for (int f = 1; f <= kGouraudFrames; ++f) {
        // The ramp's blue is the low byte of 320 - i - f; the DAC keeps six bits of it, so it
        // falls by one a frame and wraps from 0 to 63.
        for (int i = 1; i <= 31; ++i)
            screen::SetDacEntry(pc, uint8_t(i), uint8_t(8 - i / 4), uint8_t(16 - i / 2), uint8_t(320 - i - f));
        for (size_t i = 0; i < points.size(); ++i) {
            const ModelVertex& m = kCubeModel.Vertices[i];
            // For the first 200 frames the cube is pressed into the plane z = x.
            double x = m.X, y = m.Y, z = f <= 200 ? m.X : m.Z;
            RotatePoint(cubes, x, y, z, ax, ay, az);
            const uint16_t shade = uint16_t(pc::RoundHalfAway(z * z / 10.2));
            vertexShade[i] = f <= 300 ? uint16_t(shade + f) : shade;
            points[i] = ProjectPoint(x, y, z, kGouraudEyeDistance, kGouraudScale);
        }
        ClearBuffer(pc, offscreen, kPictureBytes);
        for (const ModelTriangle& tri : kCubeModel.Triangles) {
            const size_t p = tri.P - 1, q = tri.Q - 1, r = tri.R - 1;
            if (IsBackFacing(points[p].X, points[p].Y, points[q].X, points[q].Y, points[r].X, points[r].Y))
                continue;
            GouraudTriangle(cubes, pc, {uint16_t(points[p].X), uint16_t(points[p].Y), vertexShade[p]},
                            {uint16_t(points[q].X), uint16_t(points[q].Y), vertexShade[q]},
                            {uint16_t(points[r].X), uint16_t(points[r].Y), vertexShade[r]});
        }
        CopyBuffer(pc, offscreen, kVgaScreen, kPictureBytes);
        ax = AngleIndex(ax - 2);
        az = AngleIndex(az - 5);
        for (int k = 0; k < kRetracesPerGouraudFrame; ++k) screen::WaitRetrace(pc);
    }
    screen::FadeOut(pc);
    FreeArea(pc, cubes.OffscreenBuffer);
}

}  // namespace cubes
