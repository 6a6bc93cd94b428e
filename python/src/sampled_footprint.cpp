// SPDX-License-Identifier: Apache-2.0
#include "sampled_footprint.h"

#include <algorithm>
#include <cmath>

#include "lumr.hpp"

namespace lumrpy {

namespace {

bool IsCubic(int32_t code) { return lumr::isCubic(static_cast<lumr::Interp>(code)); }

// The lowest and highest voxel that a point with integer part i (nearest: its
// rounded index) reads along an axis whose last voxel is `last`.
Span Taps(int32_t code, int64_t i, int64_t last) {
    // Nearest reads one voxel and trilinear reads two. At the last voxel, trilinear shifts down a
    // step: with last = 9 and i = 9 it reads {8, 9}, and with last = 0 it reads {0, 0}.
    if (code == InterpNearest) return {i, i};
    if (code == InterpTrilinear) {
        const int64_t lo = i == last && last > 0 ? last - 1 : i;
        return {lo, lo < last ? lo + 1 : lo};
    }
    // Cubic reads four taps, i - 1 to i + 2, clamped at the ends: with last = 9, i = 5 gives {4,
    // 7}, i = 0 gives {0, 2} and i = 8 gives {7, 9}.
    if (i <= 0) return {0, 2};
    if (i == last - 1) return {i - 1, last};
    if (i >= last) return {last - 1, last};
    return {i - 1, i + 2};
}

// Every voxel of the volume.
Footprint WholeVolume(Axis3 size) { return {{{0, size.x - 1}, {0, size.y - 1}, {0, size.z - 1}}}; }

}  // namespace

// An axis too short for the method makes it fall back. Below 2 voxels the method becomes nearest,
// and a cubic method needs 4 voxels or becomes trilinear. A 3x10x10 volume asked for cubic
// therefore runs trilinear. When z is 1, only x and y count.
int32_t EffectiveCode(int32_t code, Axis3 size) {
    if (size.z == 1) {  // single-plane paths
        if (size.x < 2 || size.y < 2) return InterpNearest;
        if (IsCubic(code) && (size.x < 4 || size.y < 4)) return InterpTrilinear;
        return code;
    }
    if (size.x < 2 || size.y < 2 || size.z < 2) return InterpNearest;
    if (IsCubic(code) && (size.x < 4 || size.y < 4 || size.z < 4)) return InterpTrilinear;
    return code;
}

// region holds the start x, y, z and then the extent x, y, z. A bad size, region or code, or a
// start outside the volume, gives no footprint.
std::optional<Footprint> RegionFootprint(Axis3 size, const std::array<int32_t, 6>& region,
                                         int32_t code) {
    const bool valid = size.x >= 1 && size.y >= 1 && size.z >= 1 && region[0] >= 0 &&
                       region[1] >= 0 && region[2] >= 0 && region[3] >= 1 && region[4] >= 1 &&
                       region[5] >= 1 && lumr::isInterp(code);
    if (!valid || region[0] >= size.x || region[1] >= size.y || region[2] >= size.z)
        return std::nullopt;
    const int32_t effective = EffectiveCode(code, size);
    Footprint read;
    for (int a = 0; a < 3; ++a) {
        const int32_t n = size.at(a);
        const int64_t x0 = region[a];
        // The extent is clipped to the volume: with n = 10, start 8 and extent 5, the end is voxel
        // 9.
        const int64_t x1 = x0 + std::min<int64_t>(region[3 + a], n - x0) - 1;
        Span& s = read.axis[a];
        // The voxel just before the start is read as well.
        s = {x0 > 0 ? x0 - 1 : 0, x1};
        // A cubic method from voxel 0 reaches up to voxel 2, or to the last voxel on a shorter
        // axis.
        if (IsCubic(effective) && x0 == 0 && s.hi < 2) s.hi = n - 1 < 2 ? n - 1 : 2;
    }
    if (size.z == 1) read.axis[2] = {0, 0};
    return read;
}

// Nearest rounds the coordinate and the other methods truncate. Trilinear from 2.7 to 5.2 with
// last = 9 reads voxels 2 to 6. Both bounds are expected within [0, last] with low <= high.
Span SampleSpan(int32_t code, double low, double high, int64_t last) {
    auto index = [code](double v) {
        return static_cast<int64_t>(code == InterpNearest ? std::nearbyint(v) : std::trunc(v));
    };
    const Span first = Taps(code, index(low), last), second = Taps(code, index(high), last);
    return {first.lo, std::max(first.hi, second.hi)};
}

std::optional<Footprint> RemapFootprint(const py::array_t<float>& mapX,
                                        const py::array_t<float>& mapY,
                                        const py::array_t<float>& mapZ, Axis3 size, int32_t code) {
    // A single-plane volume is read whole.
    if (size.z == 1) return WholeVolume(size);
    const int32_t effective = EffectiveCode(code, size);
    const auto x = mapX.unchecked<3>(), y = mapY.unchecked<3>(), z = mapZ.unchecked<3>();
    // The library compares float32 points with the bounds as float32.
    const float last[3] = {static_cast<float>(size.x - 1), static_cast<float>(size.y - 1),
                           static_cast<float>(size.z - 1)};
    float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    for (py::ssize_t k = 0; k < x.shape(0); ++k)
        for (py::ssize_t j = 0; j < x.shape(1); ++j)
            for (py::ssize_t i = 0; i < x.shape(2); ++i) {
                const float p[3] = {x(k, j, i), y(k, j, i), z(k, j, i)};
                bool inside = true;
                // A point outside [0, last] on any axis adds nothing to the footprint; NaN fails
                // these comparisons, so it is skipped too.
                for (int a = 0; a < 3; ++a) inside = inside && p[a] >= 0.0f && p[a] <= last[a];
                if (!inside) continue;
                any = true;
                for (int a = 0; a < 3; ++a) {
                    low[a] = std::min(low[a], p[a]);
                    high[a] = std::max(high[a], p[a]);
                }
            }
    // When no point falls inside the volume, there is no footprint.
    if (!any) return std::nullopt;
    Footprint read;
    for (int a = 0; a < 3; ++a)
        read.axis[a] = SampleSpan(effective, low[a], high[a], size.at(a) - 1);
    return read;
}

// a is a row-major 3x4 matrix [M | t]. The inverse is the cofactor inverse of M with translation
// -M^-1 t. A zero determinant leaves non-finite entries.
std::array<double, 12> InvertAffine(const double* a) {
    const double m00 = a[5] * a[10] - a[9] * a[6];
    const double m01 = a[4] * a[10] - a[6] * a[8];
    const double m02 = a[4] * a[9] - a[5] * a[8];
    const double det = a[0] * m00 - a[1] * m01 + a[2] * m02;
    std::array<double, 12> c{};
    c[0] = m00 / det;
    c[1] = (a[2] * a[9] - a[1] * a[10]) / det;
    c[2] = (a[1] * a[6] - a[2] * a[5]) / det;
    c[4] = -m01 / det;
    c[5] = (a[0] * a[10] - a[2] * a[8]) / det;
    c[6] = (a[2] * a[4] - a[0] * a[6]) / det;
    c[8] = m02 / det;
    c[9] = (a[1] * a[8] - a[0] * a[9]) / det;
    c[10] = (a[0] * a[5] - a[1] * a[4]) / det;
    for (int r = 0; r < 3; ++r)
        c[4 * r + 3] = -(c[4 * r] * a[3] + c[4 * r + 1] * a[7] + c[4 * r + 2] * a[11]);
    return c;
}

std::optional<Footprint> WarpFootprint(const double* matrix, const std::array<int64_t, 3>& start,
                                       const std::array<int64_t, 3>& extent, Axis3 size,
                                       int32_t code) {
    if (size.z == 1) return WholeVolume(size);
    const std::array<double, 12> c = InvertAffine(matrix);
    // A matrix that cannot be inverted is handled by reading the whole volume.
    if (!std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); }))
        return WholeVolume(size);
    const int32_t effective = EffectiveCode(code, size);
    // An affine map takes the box to a parallelepiped whose extremes are at
    // its corners.
    double low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int corner = 0; corner < 8; ++corner) {
        double d[3];
        for (int a = 0; a < 3; ++a)
            d[a] = static_cast<double>(start[a] + (corner >> a & 1 ? extent[a] - 1 : 0));
        for (int a = 0; a < 3; ++a) {
            const double s =
                c[4 * a] * d[0] + c[4 * a + 1] * d[1] + c[4 * a + 2] * d[2] + c[4 * a + 3];
            low[a] = std::min(low[a], s);
            high[a] = std::max(high[a], s);
        }
    }
    constexpr double kSlack = 1e-6;  // relative to the axis's largest coordinate
    Footprint read;
    for (int a = 0; a < 3; ++a) {
        const double last = size.at(a) - 1;
        const double slack = kSlack * std::max(last, 1.0);
        // The bounds are widened a little so rounding at the box edges cannot drop a voxel.
        const double lo = low[a] - slack, hi = high[a] + slack;
        // A box mapped wholly outside the volume on any axis reads nothing.
        if (hi < 0 || lo > last) return std::nullopt;
        read.axis[a] = SampleSpan(effective, std::max(lo, 0.0), std::min(hi, last),
                                  static_cast<int64_t>(last));
    }
    return read;
}

}  // namespace lumrpy
