// SPDX-License-Identifier: Apache-2.0
// Single-plane affine warp (a source one plane deep): plane 0 of the source is
// warped into plane 0 of dest by the 2x3 matrix (a00, a01, a03; a10, a11, a13).
// The image of the source region, a parallelogram, is rasterised into one
// column span per destination row; only pixels of those spans are mapped back
// and sampled.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "frame/alloc.h"
#include "lumr.h"
#include "volume/sampling.h"
#include "volume/sampling_plane.h"
#include "volume/volume.h"
#include "volume/warp.h"

namespace lumr {
namespace {

// 2x3 affine map: (m[0] x + m[1] y + m[2], m[3] x + m[4] y + m[5]).
struct Affine2D {
    double m[6];
    double X(double x, double y) const { return m[0] * x + m[1] * y + m[2]; }
    double Y(double x, double y) const { return m[3] * x + m[4] * y + m[5]; }
};

Affine2D Inverse(const Affine2D& a) {
    double det = a.m[0] * a.m[4] - a.m[1] * a.m[3];
    Affine2D c;
    c.m[0] = a.m[4] / det;
    c.m[1] = -a.m[1] / det;
    c.m[3] = -a.m[3] / det;
    c.m[4] = a.m[0] / det;
    c.m[2] = -(c.m[0] * a.m[2] + c.m[1] * a.m[5]);
    c.m[5] = -(c.m[3] * a.m[2] + c.m[4] * a.m[5]);
    return c;
}

// The four cross products of consecutive edges of the mapped region are all
// of one sign (none zero).
bool MapsToProperQuad(const Affine2D& a, const RegionBounds& r) {
    const double cx[4] = {double(r.x0), double(r.x1), double(r.x1), double(r.x0)};
    const double cy[4] = {double(r.y0), double(r.y0), double(r.y1), double(r.y1)};
    double px[4], py[4];
    for (int k = 0; k < 4; ++k) {
        px[k] = a.X(cx[k], cy[k]);
        py[k] = a.Y(cx[k], cy[k]);
    }
    int positive = 0, negative = 0;
    for (int k = 0; k < 4; ++k) {
        int k1 = (k + 1) % 4, k2 = (k + 2) % 4;
        double cross = (px[k1] - px[k]) * (py[k2] - py[k1]) - (py[k1] - py[k]) * (px[k2] - px[k1]);
        positive += cross > 0;
        negative += cross < 0;
    }
    return positive == 4 || negative == 4;
}

// Source points that miss the region by less than this still get their
// destination pixel into a span; the exact bounds test decides later.
constexpr double kSpanSlack = 1e-6;

// Narrows [lo, hi] to the x for which lower <= c x + b <= upper.
void Constrain(double c, double b, double lower, double upper, double* lo, double* hi) {
    if (c > 0) {
        *lo = std::fmax(*lo, (lower - b) / c);
        *hi = std::fmin(*hi, (upper - b) / c);
    } else if (c < 0) {
        *lo = std::fmax(*lo, (upper - b) / c);
        *hi = std::fmin(*hi, (lower - b) / c);
    } else if (!(b >= lower && b <= upper)) {
        *hi = -INFINITY;
    }
}

// One [first, last] column pair per destination row from firstRow on, in a
// Malloc32 block; rows without pixels hold first > last.
struct Spans {
    int32_t* columns = nullptr;
    int32_t firstRow = 0, rowCount = 0;
    int32_t widest = 0;
    ~Spans() { FreeBlock(columns); }
};

// Fills spans with the destination pixels whose source point lies (within
// the slack) in the source region. Returns StatusNoDestinationOverlap when
// none does, StatusAllocFailed when the span list cannot be allocated.
Status Rasterise(const Affine2D& forward, const Affine2D& inverse, const RegionBounds& r,
                 const Cuboid& destRegion, Spans* spans) {
    double top = INFINITY, bottom = -INFINITY;
    for (double x : {double(r.x0), double(r.x1)}) {
        for (double y : {double(r.y0), double(r.y1)}) {
            top = std::fmin(top, forward.Y(x, y));
            bottom = std::fmax(bottom, forward.Y(x, y));
        }
    }
    const double destLeft = destRegion.x, destRight = double(destRegion.x) + destRegion.width - 1;
    const double destTop = destRegion.y, destBottom = double(destRegion.y) + destRegion.height - 1;
    // One row of margin on both sides; those rows simply get empty spans.
    double first = std::fmax(destTop, std::floor(top) - 1);
    double last = std::fmin(destBottom, std::ceil(bottom) + 1);
    if (!(first <= last)) return StatusNoDestinationOverlap;
    double rows = last - first + 1;
    if (rows > INT32_MAX / 2) return StatusAllocFailed;
    spans->firstRow = static_cast<int32_t>(first);
    spans->rowCount = static_cast<int32_t>(rows);
    spans->columns = static_cast<int32_t*>(Malloc32(2 * spans->rowCount));
    if (!spans->columns) return StatusAllocFailed;

    bool any = false;
    for (int32_t j = 0; j < spans->rowCount; ++j) {
        double y = double(spans->firstRow) + j;
        double lo = destLeft, hi = destRight;
        Constrain(inverse.m[0], inverse.m[1] * y + inverse.m[2], r.x0 - kSpanSlack,
                  r.x1 + kSpanSlack, &lo, &hi);
        Constrain(inverse.m[3], inverse.m[4] * y + inverse.m[5], r.y0 - kSpanSlack,
                  r.y1 + kSpanSlack, &lo, &hi);
        int32_t* span = spans->columns + 2 * j;
        span[0] = 1;
        span[1] = 0;
        if (!(lo <= hi)) continue;
        double from = std::ceil(lo), to = std::floor(hi);
        if (from > to) continue;
        span[0] = static_cast<int32_t>(from);
        span[1] = static_cast<int32_t>(to);
        int64_t width = int64_t(span[1]) - span[0] + 1;
        if (width > spans->widest) spans->widest = width > INT32_MAX ? INT32_MAX : int32_t(width);
        any = true;
    }
    return any ? StatusOk : StatusNoDestinationOverlap;
}

// Frees a block on every way out of a scope.
struct BlockGuard {
    void* block;
    ~BlockGuard() { FreeBlock(block); }
};

}  // namespace

template <class T>
Status WarpAffinePlane(const T* const* source, const VolumeSize& sourceSize, int32_t sourceRowStep,
                       const Cuboid& sourceRegion, T* const* dest, int32_t destRowStep,
                       const Cuboid& destRegion, const double* a, int32_t interp) {
    if (!source[0] || !dest[0]) return StatusNullPointer;
    if (interp == InterpCubicBSpline || interp == InterpCubicB50C30) return StatusBadInterpolation;
    if (NearlyEqualProducts(a[0] * a[5], a[1] * a[4]) || HasNonFiniteEntry(a, {0, 1, 3, 4, 5, 7}))
        return StatusSingularTransform;
    const PlaneSampler sampler = PlaneSamplerOf(interp, sourceSize.width, sourceSize.height, true);
    if (sourceRegion.x >= sourceSize.width || sourceRegion.y >= sourceSize.height)
        return StatusPlaneOutside;
    Cuboid flat = sourceRegion;
    flat.z = 0;
    flat.depth = 1;
    RegionBounds bounds = CutBackToVolume(flat, sourceSize.width, sourceSize.height, 1);
    if (bounds.x1 - bounds.x0 < 1 || bounds.y1 - bounds.y0 < 1) return StatusRegionTooSmall;
    const Affine2D forward{{a[0], a[1], a[3], a[4], a[5], a[7]}};
    if (!MapsToProperQuad(forward, bounds)) return StatusSingularTransform;

    const Affine2D inverse = Inverse(forward);
    Spans spans;
    Status status = Rasterise(forward, inverse, bounds, destRegion, &spans);
    if (status != StatusOk) return status;
    if (spans.widest > INT32_MAX / 16) return StatusAllocFailed;
    BlockGuard points{MallocBytes(16 * spans.widest)};
    if (!points.block) return StatusAllocFailed;
    double* X = static_cast<double*>(points.block);
    double* Y = X + spans.widest;

    const SourceView<T, double> view = PlaneView<double>(source, sourceRowStep, sourceSize, bounds);
    RowKernel<T, double> kernel = PlaneKernel<NearestPlane, T, double>(sampler);
    const double* c = inverse.m;
    double rowX = c[1] * spans.firstRow + c[2];
    double rowY = c[4] * spans.firstRow + c[5];
    for (int32_t j = 0; j < spans.rowCount; ++j, rowX += c[1], rowY += c[4]) {
        const int32_t* span = spans.columns + 2 * j;
        if (span[0] > span[1]) continue;
        int32_t n = span[1] - span[0] + 1;
        double x = rowX + c[0] * span[0];
        double y = rowY + c[3] * span[0];
        for (int32_t i = 0; i < n; ++i, x += c[0], y += c[3]) {
            X[i] = x;
            Y[i] = y;
        }
        kernel(view, X, Y, nullptr, n, RowAt(dest[0], spans.firstRow + j, destRowStep) + span[0]);
    }
    return StatusOk;
}

template Status WarpAffinePlane<uint8_t>(const uint8_t* const*, const VolumeSize&, int32_t,
                                         const Cuboid&, uint8_t* const*, int32_t, const Cuboid&,
                                         const double*, int32_t);
template Status WarpAffinePlane<uint16_t>(const uint16_t* const*, const VolumeSize&, int32_t,
                                          const Cuboid&, uint16_t* const*, int32_t, const Cuboid&,
                                          const double*, int32_t);
template Status WarpAffinePlane<float>(const float* const*, const VolumeSize&, int32_t,
                                       const Cuboid&, float* const*, int32_t, const Cuboid&,
                                       const double*, int32_t);

}  // namespace lumr
