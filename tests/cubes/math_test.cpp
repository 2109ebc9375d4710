/*
 * Checks the cube geometry directly, with no machine involved: angle tables, rotation, projection,
 * back-face test and the cube model. The rotation tests work out their expected coordinates from
 * the same tables the call uses, so they pin down the order of the turns, while the table test
 * pins down the values. The model test sends vertices through the projection and on to the
 * back-face test, which decides what is drawn.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cubes/cubes.h"

namespace {

using cubes::Cubes;

Cubes WithTables() {
    Cubes c;
    cubes::BuildAngleTables(c);
    return c;
}

TEST(AngleTables, PeriodIs255Steps) {
    Cubes c = WithTables();
    EXPECT_DOUBLE_EQ(c.CosTable[0], 1.0);
    EXPECT_DOUBLE_EQ(c.SinTable[0], 0.0);
    EXPECT_NEAR(c.CosTable[255], 1.0, 1e-12);
    EXPECT_NEAR(c.SinTable[255], 0.0, 1e-12);
    // a quarter turn is 63.75 steps, so entry 64 is just past it
    EXPECT_LT(c.CosTable[64], 0.0);
    // One step is 360 / 255 = 1.4118 degrees, so entry 63 stands at 88.94 degrees and entry 64 at
    // 90.35; the cosine changes sign between them.
    EXPECT_GT(c.CosTable[63], 0.0);
}

TEST(RotatePoint, ZeroAnglesAndAngle255LeaveThePointAlone) {
    Cubes c = WithTables();
    for (uint8_t a : {0, 255}) {
        SCOPED_TRACE(int(a));
        double x = 3, y = -7, z = 11;
        cubes::RotatePoint(c, x, y, z, a, a, a);
        EXPECT_NEAR(x, 3, 1e-9);
        EXPECT_NEAR(y, -7, 1e-9);
        EXPECT_NEAR(z, 11, 1e-9);
    }
}

TEST(RotatePoint, AppliesAyThenAzThenAx) {
    Cubes c = WithTables();
    const uint8_t ax = 17, ay = 200, az = 91;
    const double x0 = 10, y0 = -10, z0 = 10;
    // u and w are x and z after the ay turn; v is y after the az turn, which already takes u. The
    // ax turn then mixes v and w. Turns about different axes do not commute, so the order matters.
    const double u = c.CosTable[ay] * x0 - c.SinTable[ay] * z0;
    const double v = c.CosTable[az] * y0 - c.SinTable[az] * u;
    const double w = c.CosTable[ay] * z0 + c.SinTable[ay] * x0;
    double x = x0, y = y0, z = z0;
    cubes::RotatePoint(c, x, y, z, ax, ay, az);
    EXPECT_DOUBLE_EQ(x, c.CosTable[az] * u + c.SinTable[az] * y0);
    EXPECT_DOUBLE_EQ(y, c.CosTable[ax] * v + c.SinTable[ax] * w);
    EXPECT_DOUBLE_EQ(z, c.CosTable[ax] * w - c.SinTable[ax] * v);
    // a true rotation keeps the length
    EXPECT_NEAR(x * x + y * y + z * z, 300, 1e-9);
}

// The coordinates are passed by reference, so one variable can stand for two of them. The expected
// values need u, v and w to come from the starting coordinates: storing u in p early would spoil
// w, which still needs p0.
TEST(RotatePoint, AVariablePassedTwiceKeepsTheLaterResult) {
    Cubes c = WithTables();
    const uint8_t ax = 40, ay = 100, az = 7;
    const double cx = c.CosTable[ax], sx = c.SinTable[ax], cy = c.CosTable[ay], sy = c.SinTable[ay];
    const double cz = c.CosTable[az], sz = c.SinTable[az];
    {
        SCOPED_TRACE("p as x and z, q as y");
        const double p0 = 10, q0 = -10;
        const double u = cy * p0 - sy * p0, w = cy * p0 + sy * p0, v = cz * q0 - sz * u;
        double p = p0, q = q0;
        cubes::RotatePoint(c, p, q, p, ax, ay, az);
        EXPECT_DOUBLE_EQ(q, cx * v + sx * w);
        EXPECT_DOUBLE_EQ(p, cx * w - sx * v);  // z' was stored after x'
    }
    {
        SCOPED_TRACE("x alone, q as y and z");
        const double x0 = 10, q0 = -10;
        const double u = cy * x0 - sy * q0, w = cy * q0 + sy * x0, v = cz * q0 - sz * u;
        double x = x0, q = q0;
        cubes::RotatePoint(c, x, q, q, ax, ay, az);
        EXPECT_DOUBLE_EQ(x, cz * u + sz * q0);
        EXPECT_DOUBLE_EQ(q, cx * w - sx * v);  // z' was stored after y'
    }
}

TEST(ProjectPoint, KnownVerticesAndRounding) {
    struct Case {
        const char* what;
        double x, y, z, d, s;
        int16_t sx, sy;
    };
    // In the first row 10 * 400 / 60 = 66.67 rounds to 67, and the centre column 160 makes 227.
    // The centre is added after rounding: -2.5 becomes -3 and gives 157, where rounding 157.5
    // would give 158. In the fifth row 5/6 would give 76.503 and so 177.
    const Case cases[] = {
        {"Gouraud part, x = 10", 10, 0, 0, 60, 400, 227, 100},
        {"texture part, x = 10", 10, 0, 0, 45, 250, 216, 100},
        {"a half rounds away from zero, positive", 0.375, 0, 0, 60, 400, 163, 100},
        {"a half rounds away from zero, negative", -0.375, 0, 0, 60, 400, 157, 100},
        {"0.8333, not 5/6: 76.4997 rounds down", 0, 14, 1, 60, 400, 160, 176},
        {"positive y lies below the centre", 0, 10, 10, 60, 400, 160, 148},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cubes::ScreenPoint p = cubes::ProjectPoint(c.x, c.y, c.z, c.d, c.s);
        EXPECT_EQ(p.X, c.sx);
        EXPECT_EQ(p.Y, c.sy);
    }
}

TEST(IsBackFacing, ClockwiseOnScreenIsDrawn) {
    struct Case {
        const char* what;
        int16_t x1, y1, x2, y2, x3, y3;
        bool back;
    };
    // The last row turns the same way as the second, with sides of 200 in place of 10. The wrapped
    // product alone makes it count as drawn, so widening the arithmetic changes the answer.
    const Case cases[] = {
        {"clockwise with y down", 0, 0, 10, 0, 0, 10, false},
        {"counter-clockwise", 0, 0, 0, 10, 10, 0, true},
        {"collinear: zero area is drawn", 0, 0, 5, 5, 10, 10, false},
        {"coincident", 7, 7, 7, 7, 7, 7, false},
        // 200 * 200 = 40000 wraps to -25536 in 16 bits
        {"the 16-bit product wraps", 0, 0, 0, 200, 200, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cubes::IsBackFacing(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3), c.back);
    }
}

TEST(CubeModel, UnrotatedOnlyTheNearFacePassesTheBackFaceTest) {
    // the texture part's projection of the model as it stands: only z = -10, nearest the eye
    std::vector<int> drawn;
    for (size_t t = 0; t < cubes::kCubeModel.Triangles.size(); ++t) {
        const auto& tri = cubes::kCubeModel.Triangles[t];
        // Vertex numbers in the model start at 1, hence n - 1. The drawn list counts triangles
        // from 1 too.
        auto proj = [](uint16_t n) {
            const auto& m = cubes::kCubeModel.Vertices[n - 1];
            return cubes::ProjectPoint(m.X, m.Y, m.Z, 45, 250);
        };
        const auto p = proj(tri.P), q = proj(tri.Q), r = proj(tri.R);
        if (!cubes::IsBackFacing(p.X, p.Y, q.X, q.Y, r.X, r.Y)) drawn.push_back(int(t + 1));
    }
    EXPECT_EQ(drawn, (std::vector<int>{11, 12}));
}

TEST(CubeModel, FacePairsSplitAlongTheFirstToThirdCornerDiagonal) {
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const auto& a = cubes::kCubeModel.Triangles[2 * k];
        const auto& b = cubes::kCubeModel.Triangles[2 * k + 1];
        EXPECT_EQ(b.P, a.P);
        EXPECT_EQ(b.Q, a.R);
        // all four corners lie in one plane x, y or z = +-10
        const auto& v = cubes::kCubeModel.Vertices;
        const cubes::ModelVertex c[4] = {v[a.P - 1], v[a.Q - 1], v[a.R - 1], v[b.R - 1]};
        const bool sameX = c[0].X == c[1].X && c[1].X == c[2].X && c[2].X == c[3].X;
        const bool sameY = c[0].Y == c[1].Y && c[1].Y == c[2].Y && c[2].Y == c[3].Y;
        const bool sameZ = c[0].Z == c[1].Z && c[1].Z == c[2].Z && c[2].Z == c[3].Z;
        // With two shared coordinates the four corners would lie on one line and the face would
        // have no area.
        EXPECT_EQ(int(sameX) + int(sameY) + int(sameZ), 1);
    }
}

}  // namespace
