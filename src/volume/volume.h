// SPDX-License-Identifier: Apache-2.0
// Vocabulary shared by the volume operations: argument checks on sizes and
// regions, interpolation codes, the sampler choice of remap and warp,
// the cubic weight tables, and element conversions.
#pragma once

#include <cmath>
#include <cstdint>

#include "lumr.h"
#include "lumr.hpp"

namespace lumr {

// Codes 1, 2, 4, 5, 6 and 7 exist; 0 and 3 do not.
inline bool IsInterpolationCode(int32_t code) {
    return code == InterpNearest || code == InterpTrilinear ||
           (code >= InterpCubicLagrange && code <= InterpCubicB50C30);
}
// 8u bilinear (remap, warp) and trilinear (resize) in fixed point: weights
// in 14 bits, 1.0 being kFixedOne. A row blended along x and shifted by
// kRowShift holds value * 64 (14 - 8 = 6 bits of fraction), so the last
// blend, weighted in 14 bits again, returns to 8 bits by kToEightBitShift.
constexpr int32_t kFixedOne = 1 << 14;
constexpr int kRowShift = 8;
constexpr int kToEightBitShift = 14 + 6;

inline bool IsCubic(int32_t code) {
    return code >= InterpCubicLagrange && code <= InterpCubicB50C30;
}

// A whole volume needs width, height and depth of at least 1.
inline bool IsValidVolumeSize(int32_t width, int32_t height, int32_t depth) {
    return width >= 1 && height >= 1 && depth >= 1;
}

// A region needs x, y, z >= 0 and width, height, depth >= 1 (tested as x,
// width, y, height, z, depth; every failure is StatusBadSize).
inline bool IsValidCuboid(const Cuboid& c) {
    return c.x >= 0 && c.width >= 1 && c.y >= 0 && c.height >= 1 && c.z >= 0 && c.depth >= 1;
}

// The first voxel of the region lies outside a volume of the given size.
inline bool StartsOutside(const Cuboid& region, int32_t width, int32_t height, int32_t depth) {
    return region.x >= width || region.y >= height || region.z >= depth;
}

// Inclusive bounds of a region cut back to its volume (which it starts in).
struct RegionBounds {
    int32_t x0, x1, y0, y1, z0, z1;
};
inline RegionBounds CutBackToVolume(const Cuboid& r, int32_t width, int32_t height, int32_t depth) {
    auto last = [](int32_t start, int32_t extent, int32_t size) {
        int32_t kept = extent < size - start ? extent : size - start;
        return start + kept - 1;
    };
    return {r.x, last(r.x, r.width, width), r.y, last(r.y, r.height, height),
            r.z, last(r.z, r.depth, depth)};
}

// The sampler of a remap or warp of a volume: an interpolation kind. Only
// VolumeSamplerOf makes one from a code, so every value has a row kernel
// and a bad code cannot be dispatched.
using VolumeSampler = Interp;

// Remap and warp on a source of the given size: a cubic code becomes
// trilinear below 4 voxels on any axis, any code nearest below 2. The
// callers have refused every other code; one would sample as nearest.
inline VolumeSampler VolumeSamplerOf(int32_t code, int32_t width, int32_t height, int32_t depth) {
    if (width < 2 || height < 2 || depth < 2) return VolumeSampler::Nearest;
    if (IsCubic(code) && (width < 4 || height < 4 || depth < 4)) return VolumeSampler::Linear;
    if (code == InterpTrilinear || IsCubic(code)) return static_cast<VolumeSampler>(code);
    return VolumeSampler::Nearest;
}
inline bool IsCubic(VolumeSampler s) { return IsCubic(static_cast<int32_t>(s)); }

// The cubic kernel of a code at distance t >= 0, evaluated in F in these
// forms and this order: float64 in the resize, float32 (Catmull-Rom) in the
// plane samplers. 0 from t = 2 on. The remap and warp tables are exact
// values instead (cubic_table.cpp): they differ where a form leaves a
// rounding residue, as Lagrange's 1.1e-16 at t = 1.
template <class F>
inline F CubicKernel(int32_t code, F t) {
    if (!(t < F(2))) return F(0);
    const bool near = t < F(1);
    switch (code) {
        case InterpCubicLagrange:
            return near ? (t * F(0.5) * t - t - F(0.5)) * t + F(1)
                        : (F(-0.16666666666666666) * t * t + t - F(1.8333333333333333)) * t + F(1);
        case InterpCubicBSpline:
            return near ? (t * F(0.5) * t - t) * t + F(0.6666666666666666)
                        : (F(-0.16666666666666666) * t * t + t) * t +
                              (F(1.3333333333333333) - t - t);
        case InterpCubicCatmullRom:
            return near ? (t * F(1.5) - F(2.5)) * t * t + F(1)
                        : ((F(-0.5) * t + F(2.5)) * t - F(4)) * t + F(2);
        default:
            return near ? (t * F(0.95) - F(1.7)) * t * t + F(0.8333333333333334)
                        : ((F(-0.38333333333333336) * t + F(2)) * t - F(3.4)) * t +
                              F(1.8666666666666667);
    }
}

// CubicKernelTable: per cubic code, 208 float32; entry j (0..200) holds the
// kernel at distance j/100, entries 201..207 are 0.
constexpr int kCubicTableSize = 208;
const float* CubicKernelTable(int32_t code);  // code 4..7

// Kernel weight for a distance t by table lookup with linear interpolation,
// all in float32.
inline float CubicWeight(const float* table, float t) {
    float d = std::fabs(t);
    if (!(d < 2.0f)) d = 2.0f;
    float p = d * 100.0f;
    int32_t j = static_cast<int32_t>(p);
    float r = p - static_cast<float>(j);
    return table[j] + (table[j + 1] - table[j]) * r;
}

// Round to the nearest integer, halves to even (the default rounding mode),
// and saturate to the element's range.
template <class T>
inline T RoundSaturate(float v);
template <>
inline uint8_t RoundSaturate<uint8_t>(float v) {
    float r = std::nearbyint(v);
    return r >= 255.0f ? 255 : (r > 0.0f ? static_cast<uint8_t>(r) : 0);
}
template <>
inline uint16_t RoundSaturate<uint16_t>(float v) {
    float r = std::nearbyint(v);
    return r >= 65535.0f ? 65535 : (r > 0.0f ? static_cast<uint16_t>(r) : 0);
}
template <>
inline float RoundSaturate<float>(float v) {
    return v;
}

}  // namespace lumr

// ---- Volume addressing (layouts V and PV) ------------------------------------
namespace lumr {

// A byte step turned into elements by an arithmetic shift, as every volume
// operation does (a step must be a multiple of the element size).
template <class T>
inline ptrdiff_t ElementStep(int32_t bytes) {
    return static_cast<ptrdiff_t>(bytes >> (sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2));
}

// One addressing for both layouts: V (origin pointer and a plane step, which
// may be negative) and PV (an array of plane pointers). T may be const.
template <class T>
struct VolumeAccess {
    T* origin;
    ptrdiff_t planeStep;  // elements, layout V
    T* const* planes;     // layout PV, null for V
    ptrdiff_t rowStep;    // elements

    static VolumeAccess Block(T* origin, int32_t rowStepBytes, int32_t planeStepBytes) {
        return {origin, ElementStep<T>(planeStepBytes), nullptr, ElementStep<T>(rowStepBytes)};
    }
    static VolumeAccess Planes(T* const* planes, int32_t rowStepBytes) {
        return {nullptr, 0, planes, ElementStep<T>(rowStepBytes)};
    }
    T* plane(int32_t z) const { return planes ? planes[z] : origin + z * planeStep; }
    T* row(int32_t z, int32_t y) const { return plane(z) + y * rowStep; }
};

}  // namespace lumr
