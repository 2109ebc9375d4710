#include "cubes/cubes.h"

namespace cubes {

// Placeholders until the cubes exist: each part returns at once.
void InitTriangleUnit(Cubes&, pc::Pc&) {}
void BuildAngleTables(Cubes&) {}
void TextureCubesPart(Cubes&, screen::Screen&, pc::Pc&) {}
void GouraudCubesPart(Cubes&, screen::Screen&, pc::Pc&) {}

}  // namespace cubes
