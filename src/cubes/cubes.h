// 3D cubes: the cube model, angle tables, rotation and projection, the triangle fillers, the
// texture picture and the two cube parts.
#pragma once
#include <cstdint>

#include "pc/pc.h"
#include "screen/screen.h"

namespace cubes {

struct Cubes {};

// Start-up routines.
void InitTriangleUnit(Cubes& cubes, pc::Pc& pc);
void BuildAngleTables(Cubes& cubes);

void TextureCubesPart(Cubes& cubes, screen::Screen& scr, pc::Pc& pc);
void GouraudCubesPart(Cubes& cubes, screen::Screen& scr, pc::Pc& pc);

}  // namespace cubes
