// SPDX-License-Identifier: Apache-2.0
// Sampling of a source volume (or of its plane 0) at continuous points, shared
// by remap and affine warp. A row kernel takes the source points of one
// destination row, tests them four at a time against the source region and
// writes the sampled value of every point inside it; points outside the region
// (NaN included) leave their destination element unchanged.
//
// Coordinates are float32 (remap) or float64 (warp): the bounds test and the
// nearest rounding use them as they are, the other codes truncate them to an
// index and take the fraction as float32.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/interpolate.h"
#include "simd/simd.h"
#include "volume/volume.h"

namespace lumr {

template <class T>
inline const T* RowAt(const T* plane, int32_t y, int32_t rowStep) {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(plane) +
                                      static_cast<ptrdiff_t>(y) * rowStep);
}
template <class T>
inline T* RowAt(T* plane, int32_t y, int32_t rowStep) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(plane) +
                                static_cast<ptrdiff_t>(y) * rowStep);
}

// The inclusive region bounds in the coordinate type. As float32 the lower
// bound is rounded up and the upper one down, so that a point inside them
// never indexes past the region, even beyond 2^24.
template <class Coord>
struct CoordBounds {
    Coord x0, x1, y0, y1, z0, z1;
};

inline float FloatAtOrAbove(int32_t v) {
    float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? std::nextafter(f, INFINITY) : f;
}
inline float FloatAtOrBelow(int32_t v) {
    float f = static_cast<float>(v);
    return static_cast<double>(f) > v ? std::nextafter(f, -INFINITY) : f;
}
inline CoordBounds<float> ToCoordBounds(const RegionBounds& r, float) {
    return {FloatAtOrAbove(r.x0), FloatAtOrBelow(r.x1), FloatAtOrAbove(r.y0),
            FloatAtOrBelow(r.y1), FloatAtOrAbove(r.z0), FloatAtOrBelow(r.z1)};
}
inline CoordBounds<double> ToCoordBounds(const RegionBounds& r, double) {
    return {double(r.x0), double(r.x1), double(r.y0), double(r.y1), double(r.z0), double(r.z1)};
}

// Everything a row kernel needs about the source. For a plane (2-D) only
// planes[0] is read and the z bounds are ignored.
template <class T, class Coord>
struct SourceView {
    const T* const* planes;
    int32_t rowStep;      // bytes
    RegionBounds region;  // inclusive, cut back to the source
    CoordBounds<Coord> bounds;
    int32_t width, height;    // of the source plane
    const float* cubicTable;  // CubicKernelTable of the code (3-D cubic codes)
    // Bytes from plane to plane where the planes that taps may read (from
    // tapPlane on) are evenly spaced and every tap lies within 2^31 bytes of
    // planes[tapPlane]; else 0. Lets wide kernels address taps by int32
    // offsets.
    ptrdiff_t planeStep;
    int32_t tapPlane;
};

// The even plane step of SourceView over the planes that taps of points in
// bounds may read (a region one voxel deep at index z reads plane z - 1 too).
template <class T>
ptrdiff_t EvenPlaneStep(const T* const* planes, int32_t rowStep, const RegionBounds& b,
                        int32_t tapPlane) {
    const int64_t step =
        reinterpret_cast<intptr_t>(planes[b.z1]) - reinterpret_cast<intptr_t>(planes[tapPlane]);
    const int32_t gaps = b.z1 - tapPlane;
    if (gaps == 0 || step % gaps != 0) return 0;
    const int64_t planeStep = step / gaps;
    if (planeStep == 0) return 0;
    for (int32_t z = tapPlane + 1; z < b.z1; ++z)
        if (reinterpret_cast<intptr_t>(planes[z]) - reinterpret_cast<intptr_t>(planes[tapPlane]) !=
            planeStep * (z - tapPlane))
            return 0;
    const int64_t rows = static_cast<int64_t>(b.y1) * rowStep + (b.x1 + 2) * int64_t(sizeof(T));
    const int64_t low = step < 0 ? step : 0, high = (step > 0 ? step : 0) + rows;
    return low > -(int64_t(1) << 31) && high < (int64_t(1) << 31) ? planeStep : 0;
}

// The view of a source whose region is cut back to bounds. A volume sampled
// with a cubic code gets the code's kernel table; a plane gets none.
template <class Coord, class T>
SourceView<T, Coord> VolumeView(const T* const* planes, int32_t rowStep, const VolumeSize& size,
                                const RegionBounds& bounds, VolumeSampler sampler) {
    const int32_t tapPlane = bounds.z0 == bounds.z1 && bounds.z0 > 0 ? bounds.z0 - 1 : bounds.z0;
    return {planes,
            rowStep,
            bounds,
            ToCoordBounds(bounds, Coord(0)),
            size.width,
            size.height,
            IsCubic(sampler) ? CubicKernelTable(static_cast<int32_t>(sampler)) : nullptr,
            EvenPlaneStep(planes, rowStep, bounds, tapPlane),
            tapPlane};
}
template <class Coord, class T>
SourceView<T, Coord> PlaneView(const T* const* planes, int32_t rowStep, const VolumeSize& size,
                               const RegionBounds& bounds) {
    return {planes,  rowStep, bounds, ToCoordBounds(bounds, Coord(0)), size.width, size.height,
            nullptr, 0,       0};
}

// One destination row: n source points (Z is null for a plane).
template <class T, class Coord>
using RowKernel = void (*)(const SourceView<T, Coord>& source, const Coord* X, const Coord* Y,
                           const Coord* Z, int32_t n, T* dest);

// ---------------------------------------------------------- bounds test --

inline int InsideMask4(const CoordBounds<float>& b, const float* X, const float* Y,
                       const float* Z) {
    auto within = [](const float* p, float lo, float hi) {
        vfloat4 v = vfloat4::loadu(p);
        return (v >= vfloat4(lo)) & (v <= vfloat4(hi));
    };
    vbool4 inside = within(X, b.x0, b.x1) & within(Y, b.y0, b.y1);
    if (Z) inside = inside & within(Z, b.z0, b.z1);
    return movemask(inside);
}

inline int InsideMask4(const CoordBounds<double>& b, const double* X, const double* Y,
                       const double* Z) {
    auto within = [](const double* p, double lo, double hi) {
        vdouble2 v = vdouble2::loadu(p);
        return (v >= vdouble2(lo)) & (v <= vdouble2(hi));
    };
    int mask = 0;
    for (int half = 0; half < 2; ++half) {
        int k = 2 * half;
        vbool2 inside = within(X + k, b.x0, b.x1) & within(Y + k, b.y0, b.y1);
        if (Z) inside = inside & within(Z + k, b.z0, b.z1);
        mask |= movemask(inside) << k;
    }
    return mask;
}

template <class Coord>
inline bool Inside(const CoordBounds<Coord>& b, Coord x, Coord y, const Coord* z) {
    return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1 && (!z || (*z >= b.z0 && *z <= b.z1));
}

// The row kernel: one per sampler (element type, code, coordinate type).
template <class Sampler, class T, class Coord>
void SampleRow(const SourceView<T, Coord>& source, const Coord* X, const Coord* Y, const Coord* Z,
               int32_t n, T* dest) {
    const Coord zero = 0;
    auto sample = [&](int32_t i) {
        dest[i] = Sampler::Sample(source, X[i], Y[i], Z ? Z[i] : zero);
    };
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        int inside = InsideMask4(source.bounds, X + i, Y + i, Z ? Z + i : nullptr);
        while (inside) {
            sample(i + __builtin_ctz(static_cast<unsigned>(inside)));
            inside &= inside - 1;
        }
    }
    for (; i < n; ++i)
        if (Inside(source.bounds, X[i], Y[i], Z ? Z + i : nullptr)) sample(i);
}

// ------------------------------------------------------ axis arithmetic --

// Nearest integer, halves to even (the default rounding mode).
inline int32_t RoundHalfEven(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }
inline int32_t RoundHalfEven(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }

// Fraction of a point above an index, as float32 (exact for float32 points
// near their index).
inline float FractionAbove(float v, int32_t i) { return v - static_cast<float>(i); }
inline float FractionAbove(double v, int32_t i) { return static_cast<float>(v - i); }

// Two linear taps along an axis whose points lie in [first, last]: lo =
// trunc(v), moved down to last - 1 at the top edge so that the fraction there
// is 1. A region one voxel wide at index 0 keeps lo = 0 with fraction 0 and
// reads that voxel for both taps, so no tap leaves the volume.
struct LinearAxis {
    int32_t lo, hi;
    float f;
};
template <class Coord>
inline LinearAxis LinearTaps(Coord v, int32_t last) {
    int32_t lo = static_cast<int32_t>(v);
    if (lo == last && last > 0) lo = last - 1;
    return {lo, lo < last ? lo + 1 : lo, FractionAbove(v, lo)};
}

template <class T>
inline float At(const T* row, int32_t x) {
    return static_cast<float>(row[x]);
}

// ------------------------------------------------------ volume samplers --

// Code 1: the voxel nearest to the point, halves to even.
struct NearestVolume {
    template <class T, class Coord>
    static T Sample(const SourceView<T, Coord>& s, Coord x, Coord y, Coord z) {
        return RowAt(s.planes[RoundHalfEven(z)], RoundHalfEven(y), s.rowStep)[RoundHalfEven(x)];
    }
};

// Code 2: along x on the four row pairs, then along y, then along z.
struct TrilinearVolume {
    template <class T, class Coord>
    static T Sample(const SourceView<T, Coord>& s, Coord x, Coord y, Coord z) {
        LinearAxis ax = LinearTaps(x, s.region.x1);
        LinearAxis ay = LinearTaps(y, s.region.y1);
        LinearAxis az = LinearTaps(z, s.region.z1);
        auto alongX = [&](int32_t plane, int32_t row) {
            const T* r = RowAt(s.planes[plane], row, s.rowStep);
            return LerpByWeights(At(r, ax.lo), At(r, ax.hi), ax.f);
        };
        float near = LerpByWeights(alongX(az.lo, ay.lo), alongX(az.lo, ay.hi), ay.f);
        float far = LerpByWeights(alongX(az.hi, ay.lo), alongX(az.hi, ay.hi), ay.f);
        return RoundSaturate<T>(LerpByWeights(near, far, az.f));
    }
};

// Four cubic taps along an axis of the volume, clamped at index 0 below and
// at the region's last index above.
struct CubicAxis {
    int32_t tap[4];
    bool clamped;
};
inline CubicAxis CubicTaps(int32_t i, int32_t last) {
    if (i <= 0) return {{0, 0, 1, 2}, true};
    if (i == last - 1) return {{i - 1, i, last, last}, true};
    if (i >= last) return {{last - 1, last, last, last}, true};
    return {{i - 1, i, i + 1, i + 2}, false};
}

// Weights of the four taps at distances 1 + f, f, 1 - f, 2 - f, by table
// lookup with linear interpolation (the steps of CubicWeight on four lanes).
inline vfloat4 CubicWeights4(const float* table, float f) {
    vfloat4 t(-f - 1.0f, -f, 1.0f - f, 2.0f - f);
    vfloat4 p = min(abs(t), vfloat4(2.0f)) * vfloat4(100.0f);
    vint4 j = truncToInt(p);
    vfloat4 r = p - toFloat(j);
    const vfloat4 lo = gather(table, j), hi = gather(table, j, 1);
    return lo + (hi - lo) * r;
}

inline float HorizontalSum(vfloat4 v) {
    alignas(16) float lane[4];
    v.store(lane);
    return ((lane[0] + lane[1]) + lane[2]) + lane[3];
}

// Sum over the 4x4x4 taps: the four columns of a row are the lanes;
// rows are weighted and summed per plane, planes weighted and summed, and
// the column weights applied last. row(k, r) loads row r of plane k.
template <class LoadRow>
inline float CubicSum(LoadRow row, vfloat4 wx, vfloat4 wy, vfloat4 wz) {
    alignas(16) float ly[4], lz[4];
    wy.store(ly);
    wz.store(lz);
    vfloat4 total = vfloat4::zero();
    for (int k = 0; k < 4; ++k) {
        vfloat4 plane = row(k, 0) * vfloat4(ly[0]);
        for (int r = 1; r < 4; ++r) plane += row(k, r) * vfloat4(ly[r]);
        total += plane * vfloat4(lz[k]);
    }
    return HorizontalSum(total * wx);
}

// Codes 4 to 7: 64 taps weighted from the code's CubicKernelTable. Points
// whose taps need no clamping read the neighbourhood at fixed offsets.
struct CubicVolume {
    template <class T, class Coord>
    static T Sample(const SourceView<T, Coord>& s, Coord x, Coord y, Coord z) {
        int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
        int32_t iz = static_cast<int32_t>(z);
        vfloat4 wx = CubicWeights4(s.cubicTable, FractionAbove(x, ix));
        vfloat4 wy = CubicWeights4(s.cubicTable, FractionAbove(y, iy));
        vfloat4 wz = CubicWeights4(s.cubicTable, FractionAbove(z, iz));
        CubicAxis cx = CubicTaps(ix, s.region.x1), cy = CubicTaps(iy, s.region.y1);
        CubicAxis cz = CubicTaps(iz, s.region.z1);
        float sum;
        if (!cx.clamped && !cy.clamped && !cz.clamped) {
            const T* const* planes = s.planes + (iz - 1);
            sum = CubicSum(
                [&](int k, int r) {
                    return loadAsFloat(RowAt(planes[k], iy - 1 + r, s.rowStep) + (ix - 1));
                },
                wx, wy, wz);
        } else {
            sum = CubicSum(
                [&](int k, int r) {
                    return gather(RowAt(s.planes[cz.tap[k]], cy.tap[r], s.rowStep), cx.tap);
                },
                wx, wy, wz);
        }
        return RoundSaturate<T>(sum);
    }
};

// The row kernel of a volume sampler (the cubic ones differ by their table).
template <class T, class Coord>
RowKernel<T, Coord> VolumeKernel(VolumeSampler sampler) {
    switch (sampler) {
        case VolumeSampler::Nearest:
            return SampleRow<NearestVolume, T, Coord>;
        case VolumeSampler::Linear:
            return SampleRow<TrilinearVolume, T, Coord>;
        case VolumeSampler::Lagrange:
        case VolumeSampler::BSpline:
        case VolumeSampler::CatmullRom:
        case VolumeSampler::B50C30:
            break;
    }
    return SampleRow<CubicVolume, T, Coord>;
}

}  // namespace lumr
