// SPDX-License-Identifier: Apache-2.0
// Nearest hits of single rays: the rules of the operations and the leaf
// policy of the single-ray walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"
#include "intersect/intersect.h"
#include "intersect/ray_walk.h"
#include "lumr.h"

namespace lumr {

// Nearest-hit rules of the single-ray paths: whether a ray parallel to the
// plane misses, the margin by which a new hit must be nearer, the triangles
// passed over before the test (Skips) and the hits refused after it
// (Refuses).
struct MultipleOriginRules {
    static constexpr bool kParallelTest = true;   // |dn| below kParallelEpsilon: no hit
    static constexpr float kMargin = kHitMargin;  // a new hit must be nearer by this
    // The current hit is not tested again.
    bool Skips(int32_t t, int32_t current) const { return t == current; }
    bool Refuses(int32_t) const { return false; }
};
struct SingleOriginRules {
    static constexpr bool kParallelTest = false;
    static constexpr float kMargin = 0.0f;
    bool Skips(int32_t, int32_t) const { return false; }
    bool Refuses(int32_t) const { return false; }
};

// Nearest-hit leaf policy of the single-ray walk: keeps the nearest accepted
// hit, starting from the ray's distance limit.
template <class Rules>
struct NearestLeaf {
    const TriangleAccel* accel;
    const Ray* ray;
    float distance;
    Rules rules = {};
    float u = 0.0f, v = 0.0f;
    int32_t index = -1;

    bool operator()(int32_t t) {
        const TriangleAccel& r = accel[t];
        if (r.axisCode == 0 || rules.Skips(t, index)) return false;
        PlaneHit h;
        if (!RayTriangle<Rules::kParallelTest>(r, ray->o, ray->d, &h)) return false;
        const float th = h.tn / h.dn;
        if (!(th < distance - Rules::kMargin && th > 0.0f)) return false;
        if (rules.Refuses(t)) return false;
        distance = th;
        u = h.b / h.dn;
        v = h.g / h.dn;
        index = t;
        return false;
    }
    float Limit() const { return distance; }
};

// Ray i of the arrays, before its box cut.
inline Ray LoadRay(const HitArrays& io, size_t i) {
    Ray ray;
    for (int a = 0; a < 3; ++a) {
        ray.o[a] = io.commonOrigin ? Coordinate(*io.commonOrigin, a) : io.o[a][i];
        ray.d[a] = io.d[a][i];
    }
    return ray;
}

// Nearest hit of ray i by Rules, its index -1 when it has none.
// cut(ray, tmax, tnear, tfar) cuts the ray to the scene box.
template <class Rules, class Cut>
void TraceNearestRay(const IntersectContext& scene, const HitArrays& io, size_t i, Cut&& cut) {
    io.index[i] = -1;
    Ray ray = LoadRay(io, i);
    float tnear, tfar;
    if (!cut(&ray, io.distance[i], &tnear, &tfar)) return;
    NearestLeaf<Rules> leaf{scene.triangleAccel, &ray, io.distance[i]};
    WalkRay(scene.kdTreeRoot, ray, tnear, tfar, kSplitEpsilon, leaf);
    if (leaf.index < 0) return;
    io.distance[i] = leaf.distance;
    io.u[i] = leaf.u;
    io.v[i] = leaf.v;
    io.index[i] = leaf.index;
}

}  // namespace lumr
