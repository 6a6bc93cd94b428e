// SPDX-License-Identifier: Apache-2.0
// Nearest hits of rays that all start at one point (eye rays): the box is
// taken relative to the common origin once per call.
#include <cstddef>
#include <cstdint>

#include "intersect/box_cut.h"
#include "intersect/intersect.h"
#include "intersect/nearest_packet.h"
#include "intersect/nearest_ray.h"
#include "lumr.h"

using namespace lumr;

extern "C" LUMR_API Status lumrIntersectEyeSO_32f(const Point3D* origin,
                                                  const Vec3Planes* direction, float* distance,
                                                  float* const* barycentric, int32_t* triangleIndex,
                                                  const IntersectContext* context, int32_t width,
                                                  int32_t height) {
    // Null pointers are reported before the size check, so a null array fails even when width or
    // height is zero.
    if (!SingleOriginArgumentsSet(origin, direction, distance, barycentric, triangleIndex, context))
        return StatusNullPointer;
    // An empty or negative size writes nothing, not even the cleared indices.
    if (height < 1 || width < 1) return StatusOk;

    const HitArrays io = SingleOriginHits(origin, direction, distance, barycentric, triangleIndex);
    // Each factor is widened first, so a product above INT32_MAX does not overflow.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Packets need whole 4x4 tiles and 16-byte aligned planes; the origin is not checked because
    // it is broadcast to every lane.
    const bool packets =
        width % 4 == 0 && height % 4 == 0 &&
        AllAligned16(io.d[0], io.d[1], io.d[2], distance, io.u, io.v, triangleIndex);
    if (!packets) {
        // The box relative to the shared origin is built once and reused by every ray's cut.
        const OriginBox box(*context->boundBox, *origin);
        auto cut = [&](Ray* ray, float tmax, float* tnear, float* tfar) {
            return CutToOriginBox(box, ray, tmax, tnear, tfar);
        };
        for (size_t i = 0; i < count; ++i) TraceNearestRay<SingleOriginRules>(*context, io, i, cut);
        return StatusOk;
    }
    // With false, rows go as four-ray packets grouped by sign class.
    TraceNearestTiles(*context, io, width, height, false);
    return StatusOk;
}
