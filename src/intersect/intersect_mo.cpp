// SPDX-License-Identifier: Apache-2.0
// Nearest hits of rays with one origin each (reflection and other secondary
// rays): the box cut, the kd-tree walk and the ray/triangle test per ray, or
// per packet of rays on the four-wide path.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "intersect/intersect.h"
#include "lumr.h"

namespace lumr {
namespace {

// Slab cut of one ray to the box. A zero-like direction component keeps the
// interval but needs the origin strictly inside that slab; it walks with the
// substitute inverse as a positive direction.
bool CutToBox(const BoundBox& box, Ray* ray, float tmax, float* tnear, float* tfar) {
    float n = 0.0f, f = tmax;
    for (int a = 0; a < 3; ++a) {
        const float o = ray->o[a], d = ray->d[a];
        if (std::fabs(d) <= kDirEpsilon) {
            if (!(box.min[a] < o && o < box.max[a])) return false;
            ray->inv[a] = kSubstituteInverse;
            ray->negative[a] = false;
            continue;
        }
        const float inv = 1.0f / d;
        const float t1 = (box.max[a] - o) * inv;
        const float t2 = (box.min[a] - o) * inv;
        n = MaxF(n, MinF(t1, t2));
        f = MinF(f, MaxF(t1, t2));
        ray->inv[a] = inv;
        ray->negative[a] = d < 0.0f;
        if (n > f) return false;
    }
    *tnear = n;
    *tfar = f + kExitPad;
    return true;
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrIntersectMO_32f(const Vec3Planes* origin,
                                               const Vec3Planes* direction, float* distance,
                                               float* const* barycentric, int32_t* triangleIndex,
                                               const IntersectContext* context, int32_t width,
                                               int32_t height) {
    if (!origin || !direction || !distance) return StatusNullPointer;
    if (!barycentric || HasNullBarycentric(barycentric) || !triangleIndex ||
        HasNullScene(context, true) || HasNullPlane(origin) || HasNullPlane(direction))
        return StatusNullPointer;
    if (height < 1 || width < 1) return StatusOk;

    const HitArrays io = {nullptr,
                          {origin->x, origin->y, origin->z},
                          {direction->x, direction->y, direction->z},
                          distance,
                          barycentric[0],
                          barycentric[1],
                          triangleIndex};
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const bool packets = width % 4 == 0 && height % 4 == 0 &&
                         AllAligned16(io.o[0], io.o[1], io.o[2], distance, io.d[0], io.d[1],
                                      io.d[2], io.u, io.v, triangleIndex);
    if (!packets) {
        auto cut = [&](Ray* ray, float tmax, float* tnear, float* tfar) {
            return CutToBox(*context->boundBox, ray, tmax, tnear, tfar);
        };
        for (size_t i = 0; i < count; ++i)
            TraceNearestRay<MultipleOriginRules>(*context, io, i, cut);
        return StatusOk;
    }
    TraceNearestTiles(*context, io, width, height, true);
    return StatusOk;
}
