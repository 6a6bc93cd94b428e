// SPDX-License-Identifier: Apache-2.0
// Nearest hits of rays with one origin each (reflection and other secondary
// rays): the box cut, the kd-tree walk and the ray/triangle test per ray, or
// per packet of rays on the four-wide path.
#include <cstddef>
#include <cstdint>

#include "intersect/box_cut.h"
#include "intersect/intersect.h"
#include "intersect/nearest_packet.h"
#include "intersect/nearest_ray.h"
#include "lumr.h"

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
    // Sizes below one return StatusOk after the null checks, with nothing written.
    if (height < 1 || width < 1) return StatusOk;

    // commonOrigin is null, so each ray reads its own origin from the o planes.
    const HitArrays io = {nullptr,
                          {origin->x, origin->y, origin->z},
                          {direction->x, direction->y, direction->z},
                          distance,
                          barycentric[0],
                          barycentric[1],
                          triangleIndex};
    // Widened before multiplying so width * height cannot overflow int32_t.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Unlike the single-origin calls, the three origin planes must be 16-byte aligned too, since
    // packets load them per lane.
    const bool packets = width % 4 == 0 && height % 4 == 0 &&
                         AllAligned16(io.o[0], io.o[1], io.o[2], distance, io.d[0], io.d[1],
                                      io.d[2], io.u, io.v, triangleIndex);
    if (!packets) {
        // With no shared origin, each ray is cut against the scene box directly.
        auto cut = [&](Ray* ray, float tmax, float* tnear, float* tfar) {
            return CutToBox(*context->boundBox, ray, tmax, tnear, tfar);
        };
        // With MultipleOriginRules, a ray near-parallel to a triangle's plane misses, and a new
        // hit must be nearer than the current one by kHitMargin.
        for (size_t i = 0; i < count; ++i)
            TraceNearestRay<MultipleOriginRules>(*context, io, i, cut);
        return StatusOk;
    }
    // With true, a tile whose rays share one sign class goes as two two-row packets; mixed tiles
    // go row by row as four-ray packets.
    TraceNearestTiles(*context, io, width, height, true);
    return StatusOk;
}
