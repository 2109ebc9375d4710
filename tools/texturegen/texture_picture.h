// The cube texture: a 320 x 200 picture whose 3 x 2 cells of 89 x 89 pixels (corners at multiples
// of 89 from the top-left) hold six face designs, each with its own motif, its own 32-colour ramp,
// the face's number as dice pips and a light border so the cube's edges read.
#pragma once
#include <cstdint>

#include "texturegen/pcx_writer.h"

namespace pcx {

constexpr uint16_t kTextureWidth = 320;
constexpr uint16_t kTextureHeight = 200;
constexpr uint16_t kFaceCell = 89;
constexpr int kFaceCount = 6;
// Face k draws its motif from palette entries kFaceRampStart + 32k .. + 31.
constexpr int kFaceRampStart = 32;
constexpr uint8_t kBorderColour = 1;
constexpr uint8_t kPipColour = 1;
constexpr uint8_t kPipRimColour = 2;

Picture MakeTexturePicture();

}  // namespace pcx
