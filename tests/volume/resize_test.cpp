// SPDX-License-Identifier: Apache-2.0
#include "volume/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "check_table.h"
#include "lumr.h"
#include "resize_support.h"
#include "test_util.h"

using namespace resizetest;

namespace {

// The five separable codes; each is checked against both the float64 reference and the bit-exact
// path models, while nearest gets its own index check in the sweep.
const int32_t kSeparableCodes[] = {InterpTrilinear, InterpCubicLagrange, InterpCubicBSpline,
                                   InterpCubicCatmullRom, InterpCubicB50C30};

// ---- float64 reference of the separable resampling ------------------------

// The kernels in their defining forms.
double KernelReference(int32_t code, double t) {
    // Every kernel is even, so only the distance matters, and each one has support strictly inside
    // 2 taps.
    t = std::fabs(t);
    if (t >= 2.0) return 0.0;
    // Tent kernel: at t = 0.25 the weight is 0.75, and it is 0 from distance 1 on, so only two
    // taps carry weight.
    if (code == InterpTrilinear) return t < 1.0 ? 1.0 - t : 0.0;
    // Two cubic pieces that give 1 at t = 0 and 0 at t = 1 and t = 2. For example, the inner piece
    // at 1 is 0.5 - 1 - 0.5 + 1 and the outer piece at 2 is -8/6 + 4 - 22/6 + 1.
    if (code == InterpCubicLagrange)
        return t < 1.0 ? 0.5 * t * t * t - t * t - 0.5 * t + 1.0
                       : -t * t * t / 6.0 + t * t - 11.0 * t / 6.0 + 1.0;
    // The remaining codes share one two-parameter (b, c) cubic family: b = 1, c = 0 for the
    // B-spline, b = 0, c = 0.5 for Catmull-Rom, and 0.5, 0.3 otherwise. For the B-spline the inner
    // piece gives (6 - 2b)/6 = 2/3 at t = 0.
    const double b = code == InterpCubicBSpline ? 1.0 : code == InterpCubicCatmullRom ? 0.0 : 0.5;
    const double c = code == InterpCubicBSpline ? 0.0 : code == InterpCubicCatmullRom ? 0.5 : 0.3;
    if (t < 1.0)
        return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) /
               6;
    return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t +
            (8 * b + 24 * c)) /
           6;
}

// One axis of the reference: n taps (2 for trilinear, 4 for the cubics), their source indices
// already clamped into the volume, and float64 weights.
struct AxisTaps {
    int n;
    int32_t tap[4];
    double weight[4];
};

// s is the source coordinate of destination voxel d's centre in index units. With scale 2, offset
// 0 and d = 3: s = 3.5 / 2 - 0.5 = 1.25, so i = 1 and f = 0.25. Trilinear takes taps 1, 2 with
// weights 0.75, 0.25. A cubic takes taps 0..3 at distances 1.25, 0.25, -0.75, -1.75.
AxisTaps ReferenceTaps(int32_t code, int64_t d, double scale, double offset, int32_t size) {
    const double s = (d + 0.5 - offset) / scale - 0.5;
    const double i = std::floor(s), f = s - i;
    AxisTaps a;
    a.n = code == InterpTrilinear ? 2 : 4;
    const int32_t first = static_cast<int32_t>(i) - (a.n == 4 ? 1 : 0);
    for (int j = 0; j < a.n; ++j) {
        // Indices are clamped to the whole volume, not to the source region, so voxels past the
        // region but inside the volume can still contribute. Edge voxels repeat past the volume's
        // ends.
        a.tap[j] = std::clamp(first + j, 0, size - 1);
        // The argument is the signed distance from s to tap first + j.
        a.weight[j] = KernelReference(code, f - (first + j - i));
    }
    return a;
}

// Tensor product of the three axes, summed in float64 over up to 64 taps. There is no rounding or
// clamping to T; callers clamp and compare with a tolerance.
template <class T>
double ReferenceVoxel(const Volume<T>& src, const Geometry& g, int32_t code, int64_t x, int64_t y,
                      int64_t z) {
    const AxisTaps ax = ReferenceTaps(code, x, g.scale[0], g.offset[0], src.width);
    const AxisTaps ay = ReferenceTaps(code, y, g.scale[1], g.offset[1], src.height);
    const AxisTaps az = ReferenceTaps(code, z, g.scale[2], g.offset[2], src.depth);
    // Sums with z outermost and x innermost; the order only affects the last bits of a float64
    // result.
    double sum = 0;
    for (int k = 0; k < az.n; ++k)
        for (int j = 0; j < ay.n; ++j)
            for (int i = 0; i < ax.n; ++i)
                sum += az.weight[k] * ay.weight[j] * ax.weight[i] *
                       src.at(ax.tap[i], ay.tap[j], az.tap[k]);
    return sum;
}

// ---- per-voxel restatement of the documented arithmetic, for bit checks ----

struct AxisFormula {
    // Clamped source indices. All four are filled even for trilinear, which reads only the first
    // two.
    int32_t tap[4];
    // The fraction rounded to float, used directly as the trilinear weight.
    float f32;
    int32_t fixed;  // trunc(f * 16384 + 1e-7)
    // Float cubic weights; they are left 0 for trilinear.
    float weight[4];
    // True when any tap of this axis had to be clamped; it chooses the rounding constant or
    // fixed-point shifts.
    bool border;
};

// Restates the coordinate as (d + 0.5) * inv + (base - 0.5). The value is the same as in
// ReferenceTaps, but the grouping differs, so f can differ in its last float64 bits, and the bit
// checks need this exact grouping.
AxisFormula Formula(int32_t code, int64_t d, double scale, double offset, int32_t size) {
    const double inv = 1.0 / scale, base = -offset / scale;
    const double s = (d + 0.5) * inv + (base - 0.5);
    const double i = std::floor(s), f = s - i;
    const bool cubic = code != InterpTrilinear;
    AxisFormula a;
    // Trilinear reads i and i + 1, so it is interior only for 0 <= s < size - 1. A cubic reads i -
    // 1 to i + 2, so it needs 1 <= s < size - 2. With size 6 in trilinear, s = 4.9 is interior and
    // s = 5 is border.
    a.border = cubic ? (s < 1 || s >= size - 2) : (s < 0 || s >= size - 1);
    a.f32 = static_cast<float>(f);
    // Q14 fraction: f = 0.5 gives 8192. The 1e-7 lifts a product that sits a hair below an integer
    // onto it before the cast truncates.
    a.fixed = static_cast<int32_t>(f * 16384 + 1e-7);
    const int32_t first = static_cast<int32_t>(i) - (cubic ? 1 : 0);
    for (int j = 0; j < 4; ++j) a.tap[j] = std::clamp(first + j, 0, size - 1);
    // The distances are formed in float from f32: 1 + f, f, 1 - f, 2 - f. The float64 kernel is
    // then evaluated at those float distances and rounded back to float.
    const float u = -1.0f - a.f32;
    const float t[4] = {std::fabs(u), std::fabs(1.0f + u), std::fabs(u + 2.0f),
                        std::fabs(u + 3.0f)};
    for (int j = 0; j < 4; ++j)
        a.weight[j] =
            cubic ? static_cast<float>(lumr::CubicKernel(code, static_cast<double>(t[j]))) : 0.0f;
    return a;
}

// The cubics sum four products in a fixed left-to-right grouping. Trilinear uses v0 + (v1 - v0) f
// in the x and y passes but v0 (1 - f) + v1 f in the z pass. The two forms round differently in
// float, so each pass must use its own form.
float Combine(int32_t code, const float* v, const AxisFormula& a, bool zPass) {
    if (code != InterpTrilinear)
        return ((v[0] * a.weight[0] + v[1] * a.weight[1]) + v[2] * a.weight[2]) +
               v[3] * a.weight[3];
    return zPass ? v[0] * (1.0f - a.f32) + v[1] * a.f32 : v[0] + (v[1] - v[0]) * a.f32;
}

// Floats pass through unchanged. Integers get +0.5 with a small bias and are truncated. Interior
// voxels add the float 0.5 + 2^-23 in float, while border voxels add 0.5000001 after widening to
// double. For instance 1.49999988 gives 2 in the interior but 1.99999998, and so 1, at a border.
template <class T>
T Convert(float v, bool border) {
    if constexpr (!IsInteger<T>()) {
        return v;
    } else {
        const double x =
            border ? static_cast<double>(v) + 0.5000001 : static_cast<double>(v + 0x1.000004p-1f);
        // Saturates: non-positive sums, cubic undershoot included, give 0 and sums at or above the
        // type's maximum give that maximum. Anything else is truncated toward zero.
        return x <= 0 ? T(0) : x >= MaxValue<T>() ? T(MaxValue<T>()) : T(static_cast<int32_t>(x));
    }
}

// Models the float32 path in three passes: x within each row, y across rows within each plane,
// then z across planes. Only the x and y border flags pick the rounding constant; the z flag does
// not.
template <class T>
T FloatPathVoxel(const Volume<T>& src, const Geometry& g, int32_t code, int64_t x, int64_t y,
                 int64_t z) {
    const AxisFormula ax = Formula(code, x, g.scale[0], g.offset[0], src.width);
    const AxisFormula ay = Formula(code, y, g.scale[1], g.offset[1], src.height);
    const AxisFormula az = Formula(code, z, g.scale[2], g.offset[2], src.depth);
    const int n = code == InterpTrilinear ? 2 : 4;
    float planes[4];
    for (int k = 0; k < n; ++k) {
        float rows[4];
        for (int j = 0; j < n; ++j) {
            float v[4];
            for (int i = 0; i < n; ++i)
                v[i] = static_cast<float>(src.at(ax.tap[i], ay.tap[j], az.tap[k]));
            rows[j] = Combine(code, v, ax, false);
        }
        planes[k] = Combine(code, rows, ay, false);
    }
    // A plane whose z taps all clamp to one source plane is that plane's 2-D
    // result.
    bool onePlane = true;
    for (int k = 1; k < n; ++k) onePlane = onePlane && az.tap[k] == az.tap[0];
    return Convert<T>(onePlane ? planes[0] : Combine(code, planes, az, true),
                      ax.border || ay.border);
}

// Models the 8u trilinear fixed-point path with Q14 weights. In the interior the x pass shifts by
// 8, leaving the value times 64; the y pass keeps that scale with >> 14; and the last pass drops
// it with + 2^19 >> 20. For example 64k + 32 gives (64k + 32) * 16384 + 2^19 >> 20 = k + 1. Border
// voxels, in x or y, shift by 14 in every pass.
uint8_t FixedPathVoxel(const Volume<uint8_t>& src, const Geometry& g, int64_t x, int64_t y,
                       int64_t z) {
    const AxisFormula ax = Formula(InterpTrilinear, x, g.scale[0], g.offset[0], src.width);
    const AxisFormula ay = Formula(InterpTrilinear, y, g.scale[1], g.offset[1], src.height);
    const AxisFormula az = Formula(InterpTrilinear, z, g.scale[2], g.offset[2], src.depth);
    const bool border = ax.border || ay.border;
    auto blend = [](int32_t p, int32_t q, int32_t w, int32_t add, int shift) {
        return (p * (16384 - w) + q * w + add) >> shift;
    };
    auto xPass = [&](int32_t row, int32_t plane) {
        const int32_t p = src.at(ax.tap[0], row, plane), q = src.at(ax.tap[1], row, plane);
        return border ? blend(p, q, ax.fixed, 8192, 14) : blend(p, q, ax.fixed, 128, 8);
    };
    auto last = [&](int32_t p, int32_t q, int32_t w) {
        return std::clamp(border ? blend(p, q, w, 8192, 14) : blend(p, q, w, 524288, 20), 0, 255);
    };
    // A trilinear z border means s < 0 or s >= depth - 1, so both z taps clamp to the same plane.
    // That plane goes straight through the y pass to the final rounding, with no z blend.
    if (az.border) {
        const int32_t plane = az.tap[0];
        return static_cast<uint8_t>(
            last(xPass(ay.tap[0], plane), xPass(ay.tap[1], plane), ay.fixed));
    }
    int32_t q[2];
    for (int k = 0; k < 2; ++k)
        q[k] = blend(xPass(ay.tap[0], az.tap[k]), xPass(ay.tap[1], az.tap[k]), ay.fixed, 8192, 14);
    return static_cast<uint8_t>(last(q[0], q[1], az.fixed));
}

// ---- random cases -----------------------------------------------------------

template <class T>
T Sentinel() {
    // Prefill for the destination. Voxels outside the written region must still hold it bit for
    // bit. The float value lies outside the fill ranges the tests use.
    return IsInteger<T>() ? T(77) : T(-12345.0f);
}

// A source region (sometimes reaching past the volume) and a destination
// region around its image (sometimes cutting into it).
Geometry RandomGeometry(std::mt19937& rng, int32_t sw, int32_t sh, int32_t sd) {
    // Factors cover downscale, identity and upscale. Offsets step in quarters from -1.5 to 3, and
    // x gets an extra 0.1 so its offsets fall off that grid.
    const double scales[] = {0.4, 0.5, 0.77, 1.0, 1.5, 2.0, 2.6};
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Geometry g;
    const int32_t size[3] = {sw, sh, sd};
    int32_t origin[3], extent[3], dorigin[3], dextent[3];
    for (int a = 0; a < 3; ++a) {
        g.scale[a] = scales[uniform(0, 6)];
        g.offset[a] = uniform(-6, 12) / 4.0 + (a == 0 ? 0.1 : 0.0);
        // The origin lies inside the volume, but the extent can exceed what remains by up to 2;
        // limited is the part that stays inside.
        origin[a] = uniform(0, size[a] - 1);
        extent[a] = uniform(1, size[a] + 2);
        const int32_t limited = std::min(size[a] - origin[a], extent[a]);
        // lo and hi bound the image of the limited source range under x * scale + offset,
        // truncated; hi is at least lo + 1.
        const int lo = std::max(0, static_cast<int>(origin[a] * g.scale[a] + g.offset[a]));
        const int hi = std::max(
            lo + 1, static_cast<int>((origin[a] + limited) * g.scale[a] + g.offset[a]) + 1);
        // The destination starts up to 2 voxels before lo and, one time in four, is moved inward
        // by up to half the image. It is kept non-negative.
        dorigin[a] =
            std::max(0, lo + uniform(-2, 0) + (uniform(0, 3) == 0 ? uniform(0, (hi - lo) / 2) : 0));
        // It ends between hi - 1 and hi + 2 and is at least one voxel wide.
        dextent[a] = std::max(1, hi + uniform(-1, 2) - dorigin[a]);
    }
    g.source = {origin[0], origin[1], origin[2], extent[0], extent[1], extent[2]};
    g.dest = {dorigin[0], dorigin[1], dorigin[2], dextent[0], dextent[1], dextent[2]};
    return g;
}

template <class T>
bool IsEmpty(const Volume<T>& src, const Geometry& g) {
    const Span s[3] = {WrittenSpan(g.source.x, g.source.width, src.width, g.scale[0], g.offset[0],
                                   g.dest.x, g.dest.width),
                       WrittenSpan(g.source.y, g.source.height, src.height, g.scale[1], g.offset[1],
                                   g.dest.y, g.dest.height),
                       WrittenSpan(g.source.z, g.source.depth, src.depth, g.scale[2], g.offset[2],
                                   g.dest.z, g.dest.depth)};
    // The written region is empty as soon as any one axis yields an empty span.
    return s[0].end <= s[0].start || s[1].end <= s[1].start || s[2].end <= s[2].start;
}

// Resizes with the given code and compares every destination voxel: inside
// the written region with check(x, y, z, value), outside it untouched.
template <class T, class Check>
void ResizeAndCompare(const Volume<T>& src, Layout layout, const Geometry& g, int32_t code,
                      Check check) {
    const Span sx = WrittenSpan(g.source.x, g.source.width, src.width, g.scale[0], g.offset[0],
                                g.dest.x, g.dest.width);
    const Span sy = WrittenSpan(g.source.y, g.source.height, src.height, g.scale[1], g.offset[1],
                                g.dest.y, g.dest.height);
    const Span sz = WrittenSpan(g.source.z, g.source.depth, src.depth, g.scale[2], g.offset[2],
                                g.dest.z, g.dest.depth);
    // The destination is one voxel larger than the end of the destination region on each axis, so
    // a write just past the region lands on a checked sentinel voxel.
    Volume<T> dst(g.dest.x + g.dest.width + 1, g.dest.y + g.dest.height + 1,
                  g.dest.z + g.dest.depth + 1, layout, Sentinel<T>());
    const bool empty = sx.end <= sx.start || sy.end <= sy.start || sz.end <= sz.start;
    // An empty span on any axis must give the empty-region status; otherwise the call must
    // succeed. ASSERT returns from this function on a mismatch.
    ASSERT_EQ(RunResize(src, dst, g, code), empty ? StatusEmptyRegion : StatusOk);
    int failures = 0;
    for (int32_t z = 0; z < dst.depth; ++z)
        for (int32_t y = 0; y < dst.height; ++y)
            for (int32_t x = 0; x < dst.width; ++x) {
                const T v = dst.at(x, y, z);
                const bool written = !empty && x >= sx.start && x < sx.end && y >= sy.start &&
                                     y < sy.end && z >= sz.start && z < sz.end;
                // Unwritten voxels are compared as float bit patterns, so the float sentinel must
                // match exactly.
                const bool ok =
                    written ? check(x, y, z, v)
                            : lumrtest::Bits(float(v)) == lumrtest::Bits(float(Sentinel<T>()));
                // Only the first three failures per call are reported, to keep output short; the
                // loop still visits every voxel.
                if (!ok && ++failures <= 3)
                    ADD_FAILURE() << "voxel " << x << "," << y << "," << z << " = " << double(v)
                                  << (written ? "" : " (outside the written region)") << ", code "
                                  << code;
            }
}

// Random volumes up to maxWidth x maxWidth x 11 and random geometries.
template <class T>
void SweepAgainstReferences(uint32_t seed, int cases, int maxWidth = 11) {
    // Fixed seeds make every drawn case reproducible. Width and height come from wide and depth
    // from dim, so wide sweeps stay at most 11 planes deep.
    std::mt19937 rng(seed);
    const double hi = IsInteger<T>() ? MaxValue<T>() + 1 : 1000.0;
    const double lo = IsInteger<T>() ? 0.0 : -100.0;
    for (int c = 0; c < cases; ++c) {
        std::uniform_int_distribution<int> dim(1, 11), wide(1, maxWidth);
        for (Layout layout : kLayouts) {
            const int32_t w = wide(rng), h = wide(rng), d = dim(rng);
            Volume<T> src(w, h, d, layout);
            src.Fill(rng, lo, hi);
            // Empty regions are covered elsewhere: draw until the region is not.
            Geometry g = RandomGeometry(rng, src.width, src.height, src.depth);
            while (IsEmpty(src, g)) g = RandomGeometry(rng, src.width, src.height, src.depth);
            SCOPED_TRACE(::testing::Message()
                         << "source " << src.width << "x" << src.height << "x" << src.depth
                         << " scale " << g.scale[0] << "," << g.scale[1] << "," << g.scale[2]
                         << " layout " << int(layout));
            for (int32_t code : kSeparableCodes) {
                // Each voxel has to pass two tests. The first is the float64 reference, within 1
                // for integers after clamping to the type range and within 5e-3 for float. The
                // second is bit equality with the path model.
                ResizeAndCompare(src, layout, g, code, [&](int32_t x, int32_t y, int32_t z, T v) {
                    double ref = ReferenceVoxel(src, g, code, x, y, z);
                    if constexpr (IsInteger<T>()) {
                        ref = std::clamp(ref, 0.0, MaxValue<T>());
                        if (std::fabs(v - ref) > 1.0 + 1e-6) return false;
                    } else {
                        if (std::fabs(v - ref) > 5e-3) return false;
                    }
                    // Bits of the documented arithmetic order.
                    if constexpr (std::is_same<T, uint8_t>::value)
                        if (code == InterpTrilinear) return v == FixedPathVoxel(src, g, x, y, z);
                    return lumrtest::Bits(float(v)) ==
                           lumrtest::Bits(float(FloatPathVoxel(src, g, code, x, y, z)));
                });
            }
            ResizeAndCompare(
                src, layout, g, InterpNearest, [&](int32_t x, int32_t y, int32_t z, T v) {
                    int32_t idx[3];
                    const int64_t d[3] = {x, y, z};
                    const int32_t size[3] = {src.width, src.height, src.depth};
                    for (int a = 0; a < 3; ++a) {
                        // Nearest index: trunc((d + 0.5) / scale - offset / scale - 1e-10),
                        // clamped into the volume. With scale 0.5 and offset 0, d = 0 gives 1.0 -
                        // 1e-10 and so index 0; without the 1e-10 it would be 1. A boundary
                        // exactly between voxels goes to the lower one.
                        double s =
                            (d[a] + 0.5) * (1.0 / g.scale[a]) + (-g.offset[a] / g.scale[a]) - 1e-10;
                        idx[a] = std::clamp(static_cast<int32_t>(s), 0, size[a] - 1);
                    }
                    return lumrtest::Bits(float(v)) ==
                           lumrtest::Bits(float(src.at(idx[0], idx[1], idx[2])));
                });
        }
    }
}

}  // namespace

TEST(Resize, CubicKernelFormsMatchTheirDefinitions) {
    // t runs from 0 to 2.5 in steps of 0.01, covering both cubic pieces and the zero region past
    // 2.
    for (int32_t code : {4, 5, 6, 7})
        for (int i = 0; i <= 250; ++i) {
            const double t = i / 100.0;
            EXPECT_NEAR(lumr::CubicKernel(code, t), KernelReference(code, t), 1e-14)
                << code << " " << t;
        }
    // The Lagrange form leaves about 1.1e-16 at distance 1.
    EXPECT_NE(lumr::CubicKernel(InterpCubicLagrange, 1.0), 0.0);
    EXPECT_EQ(lumr::CubicKernel(InterpCubicCatmullRom, 1.0), 0.0);
    // The inner B-spline piece at 0 is 4/6, and it must equal the double nearest 2/3 exactly.
    EXPECT_EQ(lumr::CubicKernel(InterpCubicBSpline, 0.0), 0.6666666666666666);
}

// Small volumes reach every border case; wider ones run the four- and
// eight-wide interior loops over many voxels.
const int kSmallCases = lumrtest::kSlowBuild ? 4 : 12;
const int kWideCases = lumrtest::kSlowBuild ? 1 : 3;
TEST(Resize, MatchesReferences8u) {
    // Two sweeps per type: many small volumes for the border cases, then a few up to 48 wide.
    SweepAgainstReferences<uint8_t>(11, kSmallCases);
    SweepAgainstReferences<uint8_t>(21, kWideCases, 48);
}
TEST(Resize, MatchesReferences16u) {
    SweepAgainstReferences<uint16_t>(12, kSmallCases);
    SweepAgainstReferences<uint16_t>(22, kWideCases, 48);
}
TEST(Resize, MatchesReferences32f) {
    SweepAgainstReferences<float>(13, kSmallCases);
    SweepAgainstReferences<float>(23, kWideCases, 48);
}

// Factors 1 and shifts 0: nearest, trilinear and Catmull-Rom copy exactly,
// Lagrange up to rounding, the smoothing codes blend the neighbours.
template <class T>
void CheckIdentity() {
    std::mt19937 rng(5);
    for (Layout layout : kLayouts) {
        Volume<T> src(9, 7, 6, layout);
        src.Fill(rng, 0.0, IsInteger<T>() ? MaxValue<T>() + 1 : 500.0);
        Geometry g{{0, 0, 0, 9, 7, 6}, {0, 0, 0, 9, 7, 6}, {1, 1, 1}, {0, 0, 0}};
        for (int32_t code : lumrtest::kInterpolationCodes) {
            ResizeAndCompare(src, layout, g, code, [&](int32_t x, int32_t y, int32_t z, T v) {
                const T s = src.at(x, y, z);
                // These codes must reproduce the source exactly. Code 4 does so only for integer
                // types; for float it must come within 1e-4. All other codes are held to the
                // float64 reference.
                if (code == 1 || code == 2 || code == 6 || (code == 4 && IsInteger<T>()))
                    return v == s;
                if (code == 4) return std::fabs(v - s) <= 1e-4f;
                double ref = ReferenceVoxel(src, g, code, x, y, z);
                return std::fabs(v - ref) <= (IsInteger<T>() ? 1.0 : 1e-3);
            });
        }
    }
}
TEST(Resize, IdentityPerCode) {
    CheckIdentity<uint8_t>();
    CheckIdentity<uint16_t>();
    CheckIdentity<float>();
}

// The fixed-point weights sum to 16384 and the float32 paths round a
// constant back to itself, at every factor and code.
template <class T>
void CheckConstant(T value) {
    Volume<T> src(10, 9, 8, Layout::V, value);
    for (double scale : {0.3, 0.5, 1.0, 1.7, 3.0})
        for (int32_t code : lumrtest::kInterpolationCodes) {
            Geometry g{{0, 0, 0, 10, 9, 8},
                       {0, 0, 0, 40, 40, 40},
                       {scale, scale * 1.1, scale * 0.9},
                       {0.3, 0, -0.2}};
            ResizeAndCompare(src, Layout::V, g, code,
                             [&](int32_t, int32_t, int32_t, T v) { return v == value; });
        }
}
TEST(Resize, ConstantVolumesStayConstant) {
    for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(128), uint8_t(254), uint8_t(255)})
        CheckConstant<uint8_t>(v);
    for (uint16_t v : {uint16_t(0), uint16_t(777), uint16_t(65535)}) CheckConstant<uint16_t>(v);
}

// Cubic overshoot next to black and white saturates instead of wrapping.
template <class T>
void CheckSaturation() {
    Volume<T> src(8, 8, 4, Layout::V);
    for (int32_t z = 0; z < 4; ++z)
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                src.at(x, y, z) = ((x / 2 + y / 2 + z) % 2) ? T(MaxValue<T>()) : T(0);
    Geometry g{{0, 0, 0, 8, 8, 4}, {0, 0, 0, 64, 64, 16}, {2.5, 2.5, 2.0}, {0, 0, 0}};
    for (int32_t code : {InterpCubicCatmullRom, InterpCubicB50C30, InterpCubicLagrange}) {
        int low = 0, high = 0;
        ResizeAndCompare(src, Layout::V, g, code, [&](int32_t x, int32_t y, int32_t z, T v) {
            const double ref = ReferenceVoxel(src, g, code, x, y, z);
            // The counts confirm that the reference really leaves the range, so the comparison
            // against the clamped reference exercises saturation. B50C30 is only required to
            // undershoot.
            if (ref < 0) ++low;
            if (ref > MaxValue<T>()) ++high;
            return std::fabs(v - std::clamp(ref, 0.0, MaxValue<T>())) <= 1.0;
        });
        EXPECT_GT(low, 0) << code;
        if (code != InterpCubicB50C30) {
            EXPECT_GT(high, 0) << code;
        }
    }
}
TEST(Resize, CubicOvershootSaturates) {
    CheckSaturation<uint8_t>();
    CheckSaturation<uint16_t>();
}

// A one-plane source: every plane of the trilinear result is the 2-D result.
TEST(Resize, SinglePlaneSourceGivesEqualPlanes) {
    std::mt19937 rng(3);
    Volume<uint8_t> src(12, 10, 1, Layout::V);
    src.Fill(rng, 0, 256);
    // The z factor 6 puts s = (z + 0.5) / 6 - 0.5 within [-0.42, 0.42] for all 6 planes, so both z
    // taps clamp to plane 0 everywhere.
    Geometry g{{0, 0, 0, 12, 10, 1}, {0, 0, 0, 30, 25, 6}, {2.5, 2.5, 6}, {0, 0, 0}};
    Volume<uint8_t> dst(30, 25, 6, Layout::V);
    ASSERT_EQ(RunResize(src, dst, g, InterpTrilinear), StatusOk);
    for (int32_t z = 1; z < 6; ++z)
        for (int32_t y = 0; y < 25; ++y)
            for (int32_t x = 0; x < 30; ++x)
                ASSERT_EQ(dst.at(x, y, z), dst.at(x, y, 0)) << x << "," << y << "," << z;
    for (int32_t y = 0; y < 25; ++y)
        for (int32_t x = 0; x < 30; ++x)
            EXPECT_NEAR(dst.at(x, y, 0), ReferenceVoxel(src, g, InterpTrilinear, x, y, 0), 1.0);
}

// Float32 passes: a destination plane whose z taps all clamp to one source
// plane (a one-plane source, or the z border of a deeper one) equals the 2-D
// result of that plane bit for bit; blending the plane with itself may be
// an ulp off.
template <class T>
void CheckClampedPlanesAre2D(int32_t code) {
    std::mt19937 rng(17);
    for (int32_t depth : {1, 4}) {
        Volume<T> src(13, 9, depth, Layout::V);
        src.Fill(rng, 0.0, IsInteger<T>() ? MaxValue<T>() + 1 : 1000.0);
        const Geometry g{
            {0, 0, 0, 13, 9, depth}, {0, 0, 0, 29, 20, 7 * depth}, {2.2, 2.2, 7.0}, {0, 0, 0.3}};
        Volume<T> dst(29, 20, 7 * depth, Layout::V);
        ASSERT_EQ(RunResize(src, dst, g, code), StatusOk);
        int planesChecked = 0;
        for (int32_t z = 0; z < dst.depth; ++z) {
            const AxisFormula az = Formula(code, z, g.scale[2], g.offset[2], depth);
            const int n = code == InterpTrilinear ? 2 : 4;
            // Formula gives the z taps this destination plane reads; only planes whose taps all
            // name one source plane are checked.
            if (!std::all_of(az.tap, az.tap + n, [&](int32_t t) { return t == az.tap[0]; }))
                continue;
            ++planesChecked;
            // The 2-D result: that source plane alone, resized in x and y.
            Volume<T> plane(13, 9, 1, Layout::V);
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 13; ++x) plane.at(x, y, 0) = src.at(x, y, az.tap[0]);
            // The same x and y factors over that single plane; the z factor of 1 with no offset
            // keeps the single plane.
            const Geometry g2{{0, 0, 0, 13, 9, 1}, {0, 0, 0, 29, 20, 1}, {2.2, 2.2, 1}, {0, 0, 0}};
            Volume<T> flat(29, 20, 1, Layout::V);
            ASSERT_EQ(RunResize(plane, flat, g2, code), StatusOk);
            for (int32_t y = 0; y < 20; ++y)
                for (int32_t x = 0; x < 29; ++x)
                    ASSERT_EQ(lumrtest::Bits(float(dst.at(x, y, z))),
                              lumrtest::Bits(float(flat.at(x, y, 0))))
                        << "code " << code << " depth " << depth << " at " << x << "," << y << ","
                        << z;
        }
        // A cubic plane clamps to one source plane only when the source is that thin.
        if (depth == 1 || code == InterpTrilinear) {
            EXPECT_GE(planesChecked, 2);
        }
    }
}
TEST(Resize, ClampedPlanesEqualThe2DResult) {
    for (int32_t code : kSeparableCodes) {
        CheckClampedPlanesAre2D<float>(code);
        CheckClampedPlanesAre2D<uint16_t>(code);
    }
}

// Exact 2x downscales: with every weight one half and no tap clamped the
// path blends eight taps in one pass; with a clamped edge (odd sizes, a
// shifted destination) it blends as usual. Both match the path models:
// fixed point for 8u, the float32 passes for the others.
template <class T>
void CheckHalving() {
    std::mt19937 rng(9);
    // Odd and even widths, plus layouts and offsets, move which edges clamp. The 106 and 107 wide
    // volumes give long interior rows.
    const int32_t sizes[][3] = {{106, 6, 4}, {107, 5, 6}, {32, 9, 3}};
    for (const auto& n : sizes)
        for (Layout layout : kLayouts)
            for (double offset : {0.0, -1.0, 2.0}) {
                Volume<T> src(n[0], n[1], n[2], layout);
                src.Fill(rng, IsInteger<T>() ? 0.0 : -100.0,
                         IsInteger<T>() ? MaxValue<T>() + 1 : 1000.0);
                // Factor 0.5 with integral offsets gives s = 2d + 0.5 - 2 offset, so f is exactly
                // 0.5 and each weight is one half. The destination starts at x = 1 and runs 2 past
                // the half width to reach the clamped edge.
                const Geometry g{{0, 0, 0, n[0], n[1], n[2]},
                                 {1, 0, 0, n[0] / 2 + 2, n[1] / 2, n[2] / 2 + 1},
                                 {0.5, 0.5, 0.5},
                                 {offset, offset, 0.0}};
                SCOPED_TRACE(::testing::Message()
                             << n[0] << "x" << n[1] << "x" << n[2] << " offset " << offset);
                ResizeAndCompare(
                    src, layout, g, InterpTrilinear, [&](int32_t x, int32_t y, int32_t z, T v) {
                        if constexpr (std::is_same<T, uint8_t>::value)
                            return v == FixedPathVoxel(src, g, x, y, z);
                        else
                            return lumrtest::Bits(float(v)) ==
                                   lumrtest::Bits(
                                       float(FloatPathVoxel(src, g, InterpTrilinear, x, y, z)));
                    });
            }
}
TEST(Resize, HalvingMatchesThePathModels) {
    CheckHalving<uint8_t>();
    CheckHalving<uint16_t>();
    CheckHalving<float>();
}

// A source region that reaches past the volume is cut back to it; the
// voxels beyond the region but inside the volume still feed the taps.
TEST(Resize, SourceRegionIsCutBackToTheVolume) {
    std::mt19937 rng(8);
    Volume<float> src(10, 10, 10, Layout::V);
    src.Fill(rng, 0, 100);
    for (int32_t code : lumrtest::kInterpolationCodes) {
        // Both regions clamp to the same 8x7x6 block at (2, 3, 4), so the whole destinations,
        // sentinel voxels included, must match.
        Geometry cut{{2, 3, 4, 8, 7, 6}, {0, 0, 0, 40, 40, 40}, {2, 2, 2}, {0.5, 0, 0}};
        Geometry beyond = cut;
        beyond.source = {2, 3, 4, 50, 60, 70};
        Volume<float> a(41, 41, 41, Layout::V, -1.0f), b(41, 41, 41, Layout::V, -1.0f);
        ASSERT_EQ(RunResize(src, a, cut, code), StatusOk);
        ASSERT_EQ(RunResize(src, b, beyond, code), StatusOk);
        EXPECT_EQ(a.data, b.data) << code;
    }
}

// Extreme factors: float64 rounding takes the nearest index one voxel past
// the last; it is clamped into the volume instead of reading beyond it.
TEST(Resize, NearestIndexStaysInsideTheVolume) {
    Volume<uint16_t> src(4, 1, 1, Layout::V, uint16_t(999));  // padding reads as 999
    for (int32_t x = 0; x < 4; ++x) src.at(x, 0, 0) = uint16_t(10 + x);
    // Factor 0.001 with offset 2.49599999995: destination voxel 2 gives 2.5 * 1000 - 2495.99999995
    // - 1e-10, about 4.00000005, one past the last index 3. Clamping must yield the value 13.
    Geometry g{{0, 0, 0, 4, 1, 1}, {0, 0, 0, 8, 1, 1}, {0.001, 1, 1}, {2.49599999995, 0, 0}};
    ASSERT_GE((0.5 + 2) * (1 / 0.001) + (-2.49599999995 / 0.001) - 1e-10, 4.0);
    Volume<uint16_t> dst(8, 1, 1, Layout::V);
    ASSERT_EQ(RunResize(src, dst, g, InterpNearest), StatusOk);
    EXPECT_EQ(dst.at(2, 0, 0), 13);
    // Voxels 1 and 3 lie outside the written region and keep the destination's initial 0.
    EXPECT_EQ(dst.at(1, 0, 0), 0);
    EXPECT_EQ(dst.at(3, 0, 0), 0);
}

// Large planes: the plane copies of nearest take the streaming path.
TEST(Resize, NearestCopiesRepeatedPlanes) {
    std::mt19937 rng(4);
    Volume<uint16_t> src(300, 200, 3, Layout::V);
    src.Fill(rng, 0, 65536);
    Geometry g{{0, 0, 0, 300, 200, 3}, {0, 0, 0, 1024, 600, 7}, {3.4, 3, 2.2}, {0, 0, 0}};
    ResizeAndCompare(
        src, Layout::PV, g, InterpNearest, [&](int32_t x, int32_t y, int32_t z, uint16_t v) {
            // Z factor 2.2 makes neighbouring destination planes share a source plane. z = 0 and 1
            // give 0.23 and 0.68, so both take plane 0, and z = 2 gives 1.14 and takes plane 1.
            const int32_t ix = std::min(static_cast<int32_t>((x + 0.5) * (1 / 3.4) - 1e-10), 299);
            const int32_t iy = std::min(static_cast<int32_t>((y + 0.5) * (1 / 3.0) - 1e-10), 199);
            const int32_t iz = std::min(static_cast<int32_t>((z + 0.5) * (1 / 2.2) - 1e-10), 2);
            return v == src.at(ix, iy, iz);
        });
}

// A result far larger than the cache is written past it, row piece by row
// piece; it equals the same resize made plane by plane, each plane a result
// that stays in the cache. Cases: 2x up (separable and fixed-point passes)
// and the exact 2x down, each result over 8 MiB.
template <class T>
void CheckStreamedEqualsPlaneByPlane(int32_t code, const int32_t (&size)[3], double scale) {
    std::mt19937 rng(12);
    Volume<T> src(size[0], size[1], size[2], Layout::V);
    // The upper value 256 or 60000 is also used for float sources.
    src.Fill(rng, 0, sizeof(T) == 1 ? 256 : 60000);
    int32_t n[3];
    // The destination size is size * scale truncated. Every case is over 8 MiB: 2200x300x8 uint16
    // alone is about 10.6 MB.
    for (int a = 0; a < 3; ++a) n[a] = int32_t(size[a] * scale);
    const Geometry whole{{0, 0, 0, size[0], size[1], size[2]},
                         {0, 0, 0, n[0], n[1], n[2]},
                         {scale, scale, scale},
                         {0, 0, 0}};
    Volume<T> streamed(n[0], n[1], n[2], Layout::V), planes(n[0], n[1], n[2], Layout::V);
    ASSERT_EQ(RunResize(src, streamed, whole, code), StatusOk);
    // Each call writes a single destination plane at z with the same factors, so every result is
    // one plane.
    for (int32_t z = 0; z < n[2]; ++z) {
        Geometry g = whole;
        g.dest = {0, 0, z, n[0], n[1], 1};
        ASSERT_EQ(RunResize(src, planes, g, code), StatusOk);
    }
    EXPECT_TRUE(streamed.data == planes.data) << "code " << code << " scale " << scale;
}

TEST(Resize, StreamedResultEqualsPlaneByPlane) {
    const int32_t up[3] = {1100, 150, 4}, up8u[3] = {1100, 150, 8}, down[3] = {2200, 600, 16};
    for (int32_t code : {InterpTrilinear, InterpCubicCatmullRom}) {
        CheckStreamedEqualsPlaneByPlane<uint16_t>(code, up, 2.0);
        CheckStreamedEqualsPlaneByPlane<float>(code, up, 2.0);
    }
    CheckStreamedEqualsPlaneByPlane<uint8_t>(InterpTrilinear, up8u, 2.0);
    CheckStreamedEqualsPlaneByPlane<float>(InterpTrilinear, down, 0.5);
}

TEST(Resize, ChecksInOrderWriteNothing) {
    Volume<uint8_t> src(4, 4, 4, Layout::V, 9);
    std::vector<uint8_t> scratch(1 << 16);
    uint8_t* work = scratch.data();
    // The V layout takes one base pointer with row and plane steps; the PV layout, built at 606,
    // takes one pointer per plane and a row step.
    const uint8_t* s = src.planes[0];
    for (Layout layout : {Layout::V, Layout::PV}) {
        Volume<uint8_t> dst(8, 8, 8, layout, 7);
        std::vector<const uint8_t*> sp(src.planes.begin(), src.planes.end());
        // The defaults form a valid call; each case then changes fields in the accumulated Args.
        struct Args {
            bool nullSource = false, nullDest = false, nullWork = false;
            int32_t size[3] = {4, 4, 4};
            Cuboid sr = {0, 0, 0, 4, 4, 4}, dr = {0, 0, 0, 8, 8, 8};
            double scale[3] = {2, 2, 2}, offset[3] = {0, 0, 0};
            int32_t interp = 2;
        };
        auto call = [&](const Args& a) {
            if (layout == Layout::V)
                return lumrResize_8u_C1V(
                    a.nullSource ? nullptr : s, a.size[0], a.size[1], a.size[2], src.rowStep(),
                    src.planeStep(), LUMR_CUBOID_ARGS(a.sr), a.nullDest ? nullptr : dst.planes[0],
                    dst.rowStep(), dst.planeStep(), LUMR_CUBOID_ARGS(a.dr), a.scale[0], a.scale[1],
                    a.scale[2], a.offset[0], a.offset[1], a.offset[2], a.interp,
                    a.nullWork ? nullptr : work);
            return lumrResize_8u_C1PV(
                a.nullSource ? nullptr : sp.data(), a.size[0], a.size[1], a.size[2], src.rowStep(),
                LUMR_CUBOID_ARGS(a.sr), a.nullDest ? nullptr : dst.planes.data(), dst.rowStep(),
                LUMR_CUBOID_ARGS(a.dr), a.scale[0], a.scale[1], a.scale[2], a.offset[0],
                a.offset[1], a.offset[2], a.interp, a.nullWork ? nullptr : work);
        };
        // Each case breaks one more thing than the next; the first failing
        // check decides.
        std::vector<std::pair<Args, Status>> cases;
        // Reading the list backwards gives the check order. Null pointers come first, then the
        // volume size, the source region, the destination region, the factors, the interpolation
        // code, the source origin and finally the empty region.
        Args a;
        a.offset[1] = 100;  // empty written region
        cases.push_back({a, StatusEmptyRegion});
        a.sr.z = 4;  // first voxel outside the source
        cases.push_back({a, StatusSourceOutside});
        a.interp = 3;
        cases.push_back({a, StatusBadInterpolation});
        for (int axis = 2; axis >= 0; --axis) {
            // The y factor becomes -1 and the others 0, so both negative and zero factors are
            // refused.
            a.scale[axis] = axis == 1 ? -1 : 0;
            cases.push_back({a, StatusBadScale});
        }
        // Member pointers visit each region's fields from depth down to x, setting extents to 0
        // and origins to -1.
        int32_t Cuboid::*fields[6] = {&Cuboid::depth, &Cuboid::z,     &Cuboid::height,
                                      &Cuboid::y,     &Cuboid::width, &Cuboid::x};
        for (auto f : fields) {
            a.dr.*f = (f == &Cuboid::x || f == &Cuboid::y || f == &Cuboid::z) ? -1 : 0;
            cases.push_back({a, StatusBadSize});
        }
        for (auto f : fields) {
            a.sr.*f = (f == &Cuboid::x || f == &Cuboid::y || f == &Cuboid::z) ? -1 : 0;
            cases.push_back({a, StatusBadSize});
        }
        for (int axis = 2; axis >= 0; --axis) {
            a.size[axis] = 0;
            cases.push_back({a, StatusBadSize});
        }
        a.nullWork = true;
        cases.push_back({a, StatusNullPointer});
        a.nullDest = true;
        cases.push_back({a, StatusNullPointer});
        a.nullSource = true;
        cases.push_back({a, StatusNullPointer});
        lumrtest::ExpectStatusesWriteNothing(cases, call, dst.data, uint8_t(7));
        // A NaN factor passes the scale check and maps to an empty region.
        Args nan;
        nan.scale[0] = std::nan("");
        EXPECT_EQ(call(nan), StatusEmptyRegion);
        for (uint8_t v : dst.data) ASSERT_EQ(v, 7);
        // Once every failing case has been tried, the unmodified Args must still succeed on the
        // same destination.
        EXPECT_EQ(call(Args()), StatusOk);
    }
}

// Float32 passes: a trilinear value of exactly 1.5 - 2^-23 rounds to 2 with
// the float32 constant 0.5 + 2^-23 of interior voxels and to 1 with the
// float64 constant 0.5000001 of border rows.
TEST(Resize, RoundingConstantsOfInteriorAndBorderVoxels) {
    // For even x, taps hold 1 and 2, giving 1 + f = 1.49999988; odd x gives 2 - f = 1.50000012.
    // Column 5 has s >= width - 1, so it is a border voxel and clamps to 2.
    const double offset =
        -static_cast<double>(1.5f - 1.0f / 8388608.0f - 1.0f);  // s = d + 0.49999988
    for (Layout layout : {Layout::V, Layout::PV}) {
        Volume<uint16_t> src(6, 4, 3, layout);
        Volume<float> srcF(6, 4, 3, layout);
        for (int32_t z = 0; z < 3; ++z)
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 6; ++x)
                    src.at(x, y, z) = uint16_t(srcF.at(x, y, z) = x % 2 ? 2.0f : 1.0f);
        Geometry g{{0, 0, 0, 6, 4, 3}, {0, 0, 0, 6, 4, 3}, {1, 1, 1}, {offset, 0, 0}};
        ResizeAndCompare(
            srcF, layout, g, InterpTrilinear, [&](int32_t x, int32_t, int32_t, float v) {
                return v == (x == 5 ? 2.0f : x % 2 ? 1.50000012f : 1.49999988f);  // column 5 clamps
            });
        ResizeAndCompare(src, layout, g, InterpTrilinear,
                         [&](int32_t x, int32_t y, int32_t, uint16_t v) {
                             const bool borderRow = y == 3;  // s = 3 >= height - 1
                             // In interior rows both parities add 0.5 + 2^-23 and reach 2. In row
                             // 3, the y border, even columns add 0.5000001 and truncate to 1.
                             return v == (x % 2 == 0 && borderRow ? 1 : 2);
                         });
    }
}

// The interior constant is 0.5 + 2^-23 (bits 0x3F000002), not 0.5 + 2^-24: a
// value in [k + 0.5 - 2^-23, k + 0.5 - 2^-24) rounds up to k + 1. Each case
// fills every row with one pattern repeated to the width; the interior of
// the first interior row runs both the four-wide loop and the scalar tail.
TEST(Resize, InteriorRoundingConstantAtItsBoundary) {
    // The trilinear case uses factor 1 and offset -(0.5 - 2^-22), giving even columns 2 + (0.5 -
    // 2^-22) and a border from x = 39, where s >= 39. The cubic case uses factor 0.25, so every d
    // has i = 4d + 1; taps 4d..4d + 3 read 0, 0, 1, 1. The border is s >= 38, reached from d = 10.
    struct Case {
        int32_t code, width, height, pattern[4];
        double scaleX, offsetX;
        int32_t row;          // an interior row
        float before;         // the value before rounding there
        int32_t firstBorder;  // first border column of that row
        int32_t period;       // columns x with x % period == 0 hold that value
    } cases[] = {
        // s = d + 0.5 - 2^-22: a + (b - a) f = 2 + (0.5 - 2^-22)
        {InterpTrilinear, 40, 2, {2, 3, 2, 3}, 1.0, -(0.5 - 0x1p-22), 0, 0x1.3ffffep+1f, 39, 2},
        // s = 4d + 1.5 - 2^-23: taps 0, 0, 1, 1 at f = 0.5 - 2^-23
        {InterpCubicLagrange, 40, 5, {0, 0, 1, 1}, 0.25, 0x1p-25, 1, 0x1.fffff8p-2f, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Geometry g{{0, 0, 0, c.width, c.height, 1},
                         {0, 0, 0, c.width, c.height, 1},
                         {c.scaleX, 1, 1},
                         {c.offsetX, 0, 0}};
        auto fill = [&](auto& src) {
            for (int32_t y = 0; y < c.height; ++y)
                for (int32_t x = 0; x < c.width; ++x) src.at(x, y, 0) = c.pattern[x % 4];
        };
        auto check = [&](int32_t x, int32_t y, float v, float expected) {
            // Voxels outside the probed row, border columns and off-period columns always pass;
            // only the probed values are compared.
            return y != c.row || x >= c.firstBorder || x % c.period != 0 || v == expected;
        };
        Volume<float> srcF(c.width, c.height, 1, Layout::V);
        fill(srcF);
        ResizeAndCompare(srcF, Layout::V, g, c.code, [&](int32_t x, int32_t y, int32_t, float v) {
            return check(x, y, v, c.before);
        });
        for (Layout layout : {Layout::V, Layout::PV}) {
            Volume<uint16_t> src16(c.width, c.height, 1, layout);
            fill(src16);
            ResizeAndCompare(src16, layout, g, c.code,
                             [&](int32_t x, int32_t y, int32_t, uint16_t v) {
                                 // Integer results must round up to the next integer, which is the
                                 // point of the interior constant.
                                 return check(x, y, v, std::ceil(c.before));
                             });
            if (c.code == InterpTrilinear) continue;  // 8u trilinear is fixed point
            Volume<uint8_t> src8(c.width, c.height, 1, layout);
            fill(src8);
            ResizeAndCompare(src8, layout, g, c.code,
                             [&](int32_t x, int32_t y, int32_t, uint8_t v) {
                                 return check(x, y, v, std::ceil(c.before));
                             });
        }
    }
}

// Fixed point: a half (value * 64 = 64k + 32) rounds up in the interior z
// pass, in the plane without z pass and in the 8-bit border passes.
TEST(Resize, FixedPointHalvesRoundUp) {
    Volume<uint8_t> src(9, 4, 3, Layout::V);
    for (int32_t z = 0; z < 3; ++z)
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 9; ++x) src.at(x, y, z) = uint8_t(21 * x + y + z);
    // x fraction 0.5 (weights 8192 each), y and z fractions 0.
    Geometry g{{0, 0, 0, 9, 4, 3}, {0, 0, 0, 8, 4, 3}, {1, 1, 1}, {-0.5, 0, 0}};
    ResizeAndCompare(src, Layout::V, g, InterpTrilinear,
                     [&](int32_t x, int32_t y, int32_t z, uint8_t v) {
                         return v == (src.at(x, y, z) + src.at(x + 1, y, z) + 1) / 2;
                     });
}

// A written region whose scratch size does not fit in int32 (the size the
// sizing query refuses) is refused before anything is written.
TEST(Resize, ScratchBeyondInt32IsRefused) {
    // A single source voxel is scaled by factors equal to the destination's width and height, so a
    // huge written region arises from tiny buffers. The call must return the size error with the
    // 64 destination bytes still 7.
    const uint8_t source = 200;
    std::vector<uint8_t> dest(64, 7), work(4096);
    struct Case {
        int32_t code, width, height;
    } cases[] = {{InterpTrilinear, 70000, 70000},
                 {InterpCubicCatmullRom, 20000, 20000},
                 {InterpNearest, 600000000, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(lumrResize_8u_C1V(&source, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, dest.data(), 1, 1, 0,
                                    0, 0, c.width, c.height, 1, c.width, c.height, 1, 0, 0, 0,
                                    c.code, work.data()),
                  StatusBadSize);
        for (uint8_t v : dest) ASSERT_EQ(v, 7);
    }
}
