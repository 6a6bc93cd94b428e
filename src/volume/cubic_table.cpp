// The cubic kernel tables of remap and affine warp, built at compile time:
// K(j / 100) for j = 0..200 in float64, rounded to float32.
#include "volume/volume.h"

namespace lumr {
namespace {

// Two-parameter cubic family (B, C); with B = 1, C = 0 the B-spline, with
// B = 0, C = 1/2 Catmull-Rom, with B = 1/2, C = 3/10 the smoothing blend.
constexpr double FamilyKernel(double t, double b, double c) {
    if (t < 1.0)
        return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) / 6;
    if (t < 2.0)
        return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t +
                (8 * b + 24 * c)) / 6;
    return 0.0;
}

// Cubic Lagrange interpolation through four points.
constexpr double LagrangeKernel(double t) {
    if (t < 1.0) return 0.5 * t * t * t - t * t - 0.5 * t + 1.0;
    if (t < 2.0) return -t * t * t / 6.0 + t * t - 11.0 * t / 6.0 + 1.0;
    return 0.0;
}

constexpr double Kernel(int code, double t) {
    switch (code) {
        case InterpCubicLagrange: return LagrangeKernel(t);
        case InterpCubicBSpline: return FamilyKernel(t, 1.0, 0.0);
        case InterpCubicCatmullRom: return FamilyKernel(t, 0.0, 0.5);
        default: return FamilyKernel(t, 0.5, 0.3);
    }
}

struct Tables {
    float values[4][kCubicTableSize];
};

constexpr Tables MakeTables() {
    Tables tables{};
    for (int code = InterpCubicLagrange; code <= InterpCubicB50C30; ++code)
        for (int j = 0; j <= 200; ++j)
            tables.values[code - InterpCubicLagrange][j] = static_cast<float>(Kernel(code, j / 100.0));
    return tables;
}

constexpr Tables kTables = MakeTables();

}  // namespace

const float* CubicKernelTable(int32_t code) { return kTables.values[code - InterpCubicLagrange]; }

}  // namespace lumr
