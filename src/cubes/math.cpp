#include <cmath>
#include <numbers>

#include "cubes/cubes.h"
#include "pc/run_time.h"

namespace cubes {

void BuildAngleTables(Cubes& cubes) {
    // The angle is formed by dividing by k = 255/(2*pi), so the period is 255 steps.
    const double k = 255.0 / (2.0 * std::numbers::pi);
    for (int i = 0; i < 256; ++i) {
        cubes.CosTable[i] = std::cos(double(i) / k);
        cubes.SinTable[i] = std::sin(double(i) / k);
    }
}

void RotatePoint(const Cubes& cubes, double& x, double& y, double& z, AngleIndex ax, AngleIndex ay,
                 AngleIndex az) {
    const double px = x, py = y, pz = z;
    const double cx = cubes.CosTable[ax], sx = cubes.SinTable[ax];
    const double cy = cubes.CosTable[ay], sy = cubes.SinTable[ay];
    const double cz = cubes.CosTable[az], sz = cubes.SinTable[az];
    const double u = cy * px - sy * pz;
    const double v = cz * py - sz * u;
    const double w = cy * pz + sy * px;
    const double rx = cz * u + sz * py;
    const double ry = cx * v + sx * w;
    const double rz = cx * w - sx * v;
    // Stored in this order: an aliased variable keeps the later of its results.
    x = rx;
    y = ry;
    z = rz;
}

ScreenPoint ProjectPoint(double x, double y, double z, double eyeDistance, double scale) {
    const double depth = z + eyeDistance;
    ScreenPoint p;
    p.X = int16_t(pc::RoundHalfAway(scale * x / depth) + 160);
    p.Y = int16_t(pc::RoundHalfAway(scale * 0.8333 * y / depth) + 100);
    return p;
}

bool IsBackFacing(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3) {
    // 16-bit arithmetic throughout: products and difference wrap modulo 65536.
    const uint16_t a = uint16_t(uint32_t(uint16_t(x3 - x1)) * uint16_t(y2 - y1));
    const uint16_t b = uint16_t(uint32_t(uint16_t(x2 - x1)) * uint16_t(y3 - y1));
    return int16_t(uint16_t(a - b)) > 0;
}

}  // namespace cubes
