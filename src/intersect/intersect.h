// SPDX-License-Identifier: Apache-2.0
// What the intersection operations share: the checks of the pointers they
// may not use unset and the per-ray arrays of the nearest-hit operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/checks.h"
#include "lumr.h"

namespace lumr {

// A context whose scene pointers are not all set (the occlusion test does not
// read the box).
inline bool HasNullScene(const IntersectContext* c, bool needsBox) {
    return !c || !c->triangleAccel || !c->kdTreeRoot || (needsBox && !c->boundBox);
}

inline bool HasNullBarycentric(float* const* barycentric) {
    return !barycentric[0] || !barycentric[1];
}

// Per-ray arrays of a nearest-hit packet. Rays start at commonOrigin when it
// is set, else at their own origins o.
struct HitArrays {
    const Point3D* commonOrigin;
    const float* o[3];
    const float* d[3];
    float* distance;
    float* u;
    float* v;
    int32_t* index;
};

// The arguments of the single-origin nearest-hit operations: false when a
// pointer they need is null (the outputs first, then everything else).
inline bool SingleOriginArgumentsSet(const Point3D* origin, const Vec3Planes* direction,
                                     const float* distance, float* const* barycentric,
                                     const int32_t* triangleIndex,
                                     const IntersectContext* context) {
    if (!direction || !distance || !barycentric) return false;
    return origin && triangleIndex && !HasNullScene(context, true) && !HasNullPlane(direction) &&
           !HasNullBarycentric(barycentric);
}

// The hit arrays of rays from one origin.
inline HitArrays SingleOriginHits(const Point3D* origin, const Vec3Planes* direction,
                                  float* distance, float* const* barycentric,
                                  int32_t* triangleIndex) {
    return {origin,
            {nullptr, nullptr, nullptr},
            {direction->x, direction->y, direction->z},
            distance,
            barycentric[0],
            barycentric[1],
            triangleIndex};
}

}  // namespace lumr
