// SPDX-License-Identifier: Apache-2.0
// The cubic kernel tables of remap and affine warp, built at compile time.
// Entry j holds K(j / 100) rounded to float32. With t = j / 100 every kernel
// is an integer polynomial in j over a fixed denominator, evaluated exactly
// in integers and divided once, so that the float64 value is correctly
// rounded (the interpolating kernels are exactly 0 and 1 at the knots).
#include <cstdint>

#include "volume/volume.h"

namespace lumr {
namespace {

// Cubic pieces as integer coefficients of j^3, j^2, j, 1 over a denominator.
struct Piece {
    int64_t c3, c2, c1, c0, denominator;
};

constexpr double Evaluate(const Piece& p, int64_t j) {
    return static_cast<double>(((p.c3 * j + p.c2 * 100) * j + p.c1 * 10000) * j + p.c0 * 1000000) /
           static_cast<double>(p.denominator * 1000000);
}

// Two-parameter cubic family with B = b10 / 10 and C = c10 / 10, scaled by 60:
// t < 1:  ((12 - 9B - 6C) t^3 + (-18 + 12B + 6C) t^2 + (6 - 2B)) / 6
// t < 2:  ((-B - 6C) t^3 + (6B + 30C) t^2 + (-12B - 48C) t + (8B + 24C)) / 6
constexpr Piece FamilyInner(int64_t b10, int64_t c10) {
    return {120 - 9 * b10 - 6 * c10, -180 + 12 * b10 + 6 * c10, 0, 60 - 2 * b10, 60};
}
constexpr Piece FamilyOuter(int64_t b10, int64_t c10) {
    return {-b10 - 6 * c10, 6 * b10 + 30 * c10, -12 * b10 - 48 * c10, 8 * b10 + 24 * c10, 60};
}

struct Kernel {
    Piece inner, outer;  // 0 <= t < 1, 1 <= t < 2
};

// Codes 4 to 7: Lagrange through four points (0.5t^3 - t^2 - 0.5t + 1 and
// -t^3/6 + t^2 - 11t/6 + 1), the B-spline (B = 1, C = 0), Catmull-Rom
// (B = 0, C = 1/2) and the smoothing blend (B = 1/2, C = 3/10).
constexpr Kernel kKernels[4] = {
    {{3, -6, -3, 6, 6}, {-1, 6, -11, 6, 6}},
    {FamilyInner(10, 0), FamilyOuter(10, 0)},
    {FamilyInner(0, 5), FamilyOuter(0, 5)},
    {FamilyInner(5, 3), FamilyOuter(5, 3)},
};

struct Tables {
    float values[4][kCubicTableSize];
};

constexpr Tables MakeTables() {
    Tables tables{};
    for (int k = 0; k < 4; ++k)
        for (int64_t j = 0; j < 200; ++j)
            tables.values[k][j] =
                static_cast<float>(Evaluate(j < 100 ? kKernels[k].inner : kKernels[k].outer, j));
    return tables;  // K(2) and the padding entries stay 0
}

constexpr Tables kTables = MakeTables();

}  // namespace

const float* CubicKernelTable(int32_t code) { return kTables.values[code - InterpCubicLagrange]; }

}  // namespace lumr
