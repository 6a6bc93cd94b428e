// SPDX-License-Identifier: Apache-2.0
// The cut of a ray, or of a packet of rays, to the scene box: the parameter
// interval in which it runs inside the box.
#pragma once

#include <cmath>

#include "intersect/packet_walk.h"
#include "intersect/ray_walk.h"
#include "lumr.h"

namespace lumr {

// Packet cut to the box given relative to the rays' origins: tnear/tfar get
// the slab interval within [0, tmax], padded at the exit, and the result
// tells which lanes enter the box (strictly: an interval of one point does
// not).
template <class V>
typename V::Bool PacketBoxCut(const V (&loMinusO)[3], const V (&hiMinusO)[3],
                              const RayLanesOf<V>& ray, V tmax, V* tnear, V* tfar) {
    V n = V::zero(), f = tmax;
    for (int a = 0; a < 3; ++a) {
        const V t1 = hiMinusO[a] * ray.inv[a];
        const V t2 = loMinusO[a] * ray.inv[a];
        n = max(n, min(t1, t2));
        f = min(f, max(t1, t2));
    }
    const typename V::Bool enters = n < f;
    *tnear = n;
    *tfar = f + V(kExitPad);
    return enters;
}

// Single-origin rays: the box relative to the common origin, once per call.
struct OriginBox {
    float lo[3], hi[3];
    OriginBox(const BoundBox& box, const Point3D& origin) {
        const float o[3] = {origin.x, origin.y, origin.z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = box.min[a] - o[a];
            hi[a] = box.max[a] - o[a];
        }
    }
};

// Inverse of a zero-like direction component on the single-origin paths.
constexpr float kOriginSubstituteInverse = 0x1.9p+29f;  // 838860800, bits 0x4E480000

// Slab cut of one ray to a box within [0, tmax], axis by axis, setting the
// ray's inverse direction and signs for the walk. A zero-like direction
// component keeps the interval if keepsZeroLike(a) allows and walks as a
// positive direction with the substitute inverse; otherwise slab(a, d, &t1,
// &t2) gives the parameters at the box's upper and lower planes of axis a.
template <class KeepsZeroLike, class Slab>
inline bool CutRayToBox(Ray* ray, float tmax, float substitute, KeepsZeroLike keepsZeroLike,
                        Slab slab, float* tnear, float* tfar) {
    float n = 0.0f, f = tmax;
    for (int a = 0; a < 3; ++a) {
        const float d = ray->d[a];
        if (std::fabs(d) <= kDirEpsilon) {
            if (!keepsZeroLike(a)) return false;
            ray->inv[a] = substitute;
            ray->negative[a] = false;
            continue;
        }
        ray->inv[a] = 1.0f / d;
        ray->negative[a] = d < 0.0f;
        float t1, t2;
        slab(a, d, &t1, &t2);
        n = MaxF(n, MinF(t1, t2));
        f = MinF(f, MaxF(t1, t2));
        if (n > f) return false;
    }
    *tnear = n;
    *tfar = f + kExitPad;
    return true;
}

// Rays with their own origins: a zero-like direction component needs the
// origin strictly inside that slab.
inline bool CutToBox(const BoundBox& box, Ray* ray, float tmax, float* tnear, float* tfar) {
    return CutRayToBox(
        ray, tmax, kSubstituteInverse,
        [&](int a) { return box.min[a] < ray->o[a] && ray->o[a] < box.max[a]; },
        [&](int a, float, float* t1, float* t2) {
            *t1 = (box.max[a] - ray->o[a]) * ray->inv[a];
            *t2 = (box.min[a] - ray->o[a]) * ray->inv[a];
        },
        tnear, tfar);
}

// Rays from one origin, the box given relative to it: a zero-like direction
// component keeps the interval without an inside test.
inline bool CutToOriginBox(const OriginBox& box, Ray* ray, float tmax, float* tnear, float* tfar) {
    return CutRayToBox(
        ray, tmax, kOriginSubstituteInverse, [](int) { return true; },
        [&](int a, float d, float* t1, float* t2) {
            *t1 = box.hi[a] / d;
            *t2 = box.lo[a] / d;
        },
        tnear, tfar);
}

}  // namespace lumr
