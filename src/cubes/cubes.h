// 3D cubes: the cube model, the angle tables, rotation, projection and the back-face test; the
// textured and the Gouraud triangle fillers with their 16-bit error-term stepping; the PCX loader
// for the texture picture; and the two cube parts (texture cubes, Gouraud cubes). Both draw
// into an offscreen buffer in emulated memory and copy it to the video window once per frame.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "pc/pc.h"
#include "screen/screen.h"

namespace cubes {

// An angle as a byte, used directly as an index into the angle tables; one step is 2*pi/255, so
// entry 255 equals entry 0.
using AngleIndex = uint8_t;

struct ModelVertex {
    int16_t X = 0, Y = 0, Z = 0;
};

// Vertex numbers count from 1, in drawing order.
struct ModelTriangle {
    uint16_t P = 0, Q = 0, R = 0;
};

// The cube: triangles 2k-1 and 2k cover one square face, split along the diagonal from the face's
// first corner to its third; the texture coordinates depend on that pairing and corner order.
struct CubeModel {
    std::array<ModelVertex, 8> Vertices;
    std::array<ModelTriangle, 12> Triangles;
};

inline constexpr CubeModel kCubeModel = {
    {{{10, 10, 10}, {-10, 10, 10}, {-10, -10, 10}, {10, -10, 10},
      {10, 10, -10}, {-10, 10, -10}, {-10, -10, -10}, {10, -10, -10}}},
    {{{1, 2, 6}, {1, 6, 5},     // y = +10
      {2, 3, 7}, {2, 7, 6},     // x = -10
      {3, 4, 8}, {3, 8, 7},     // y = -10
      {4, 1, 5}, {4, 5, 8},     // x = +10
      {3, 2, 1}, {3, 1, 4},     // z = +10
      {5, 6, 7}, {5, 7, 8}}},   // z = -10
};

struct TexCoord {
    uint16_t U = 0, V = 0;
};

// Texels lie 270 bytes apart per row, whatever the picture's width.
constexpr uint16_t kTextureRowBytes = 270;
// The texture cells are 89 x 89 texels with corners at multiples of 89.
constexpr uint16_t kTextureCell = 89;
constexpr uint16_t kPictureBytes = 64000;
// Buffers get a whole 64 KiB segment, so a 16-bit offset that wraps stays inside them: the
// textured filler's extra row can read at u or v = 65535, and the Gouraud part writes rows 200
// and 201 of its buffer.
constexpr uint16_t kAreaParagraphs = 0x1000;

struct Cubes {
    std::array<double, 256> CosTable = {};
    std::array<double, 256> SinTable = {};
    // Segment of the 64 KiB area both fillers write into.
    uint16_t TriangleTarget = 0;
    std::array<std::array<TexCoord, 3>, 12> TexCoordTable = {};
    uint16_t TextureBuffer = 0;    // segment, 0 when not allocated
    uint16_t OffscreenBuffer = 0;  // segment, 0 when not allocated
};

// ---- 3D math and tables

// Start-up: fills CosTable and SinTable with cos and sin of 2*pi*i/255.
void BuildAngleTables(Cubes& cubes);

// Rotates (x, y, z) in place: ay in the x-z plane, then az in the x-y plane, then ax in the y-z
// plane. All three inputs are read before anything is stored, and the results are stored x, y, z
// in that order, so a variable passed twice ends up holding the later result.
void RotatePoint(const Cubes& cubes, double& x, double& y, double& z, AngleIndex ax, AngleIndex ay,
                 AngleIndex az);

struct ScreenPoint {
    int16_t X = 0, Y = 0;
};

// Perspective: sx = Round(S*X / (Z+D)) + 160, sy = Round(S*0.8333*Y / (Z+D)) + 100, products
// formed left to right, rounding halves away from zero.
ScreenPoint ProjectPoint(double x, double y, double z, double eyeDistance, double scale);

// Signed 16-bit cross product of the edges; true (skip the triangle) for counter-clockwise
// vertices on the y-down screen. Zero area is drawn.
bool IsBackFacing(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3);

// ---- triangle fillers

struct TexturedVertex {
    uint16_t X = 0, Y = 0, U = 0, V = 0;
};

struct ShadedVertex {
    uint16_t X = 0, Y = 0, Colour = 0;
};

// Start-up: the fillers draw into the video window until a part points them elsewhere.
void InitTriangleUnit(Cubes& cubes, pc::Pc& pc);
// count zero bytes from `address` on: count/2 words, then the odd byte.
void ClearBuffer(pc::Pc& pc, pc::FarPtr address, uint16_t count);
// count/2 words from source to destination; an odd last byte is not copied.
void CopyBuffer(pc::Pc& pc, pc::FarPtr source, pc::FarPtr destination, uint16_t count);
// Texel (u, v) lies at texture + v*270 + u; every texel written gets colourAdd added (mod 256).
void TexturedTriangle(const Cubes& cubes, pc::Pc& pc, TexturedVertex a, TexturedVertex b,
                      TexturedVertex c, pc::FarPtr texture, uint8_t colourAdd);
// Writes the low byte of the colour interpolated between the vertices.
void GouraudTriangle(const Cubes& cubes, pc::Pc& pc, ShadedVertex a, ShadedVertex b, ShadedVertex c);

// ---- the texture picture

enum class PcxStatus : uint8_t {
    Loaded = 0,
    CannotOpen = 1,  // no such file, or an empty name
    BadFormat = 2,   // not a one-plane 8-bit version 5 picture, or no 0Ch before the palette
    TooLarge = 3,    // picture or packed data over 64000 bytes, no memory, or a truncated file
};

// Decodes a 256-colour PCX file from the current directory into the 64 KiB area at
// `destinationSegment`, rows 320 bytes apart, and its palette (as 6-bit levels) into `palette`.
PcxStatus LoadPcxPicture(pc::Pc& pc, std::string_view name, uint16_t destinationSegment,
                         screen::Palette& palette);

// ---- the cube parts

// 801 frames of the textured cube; paced by eight 2 ms pauses a frame.
void TextureCubesPart(Cubes& cubes, pc::Pc& pc);
void PrepareTextureCubes(Cubes& cubes, pc::Pc& pc);
void RunTextureCubes(Cubes& cubes, pc::Pc& pc);

// 450 frames of the Gouraud-shaded cube, four retraces a frame, then a fade to black.
void GouraudCubesPart(Cubes& cubes, pc::Pc& pc);
void RunGouraudCubes(Cubes& cubes, pc::Pc& pc);

}  // namespace cubes
