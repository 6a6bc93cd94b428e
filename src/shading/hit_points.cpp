// SPDX-License-Identifier: Apache-2.0
// Hit points from ray origins, directions and scaled hit distances, for
// rays that share one origin (S0) or have one origin each (M0). A scale
// slightly below 1 keeps the point on the origin's side of the surface.
#include <cstdint>

#include "frame/checks.h"
#include "lumr.h"
#include "shading/shading.h"
#include "simd/simd.h"

namespace lumr {
namespace {

// The eye or light point shared by every ray.
struct SharedOrigin {
    Vec3 point;
    bool aligned() const { return true; }
    float at(int k, int32_t) const { return point[k]; }
    vfloat4 at4(int k, int32_t) const { return vfloat4(point[k]); }
};

// One origin per ray, in three planes.
struct PerRayOrigin {
    const float* plane[3];
    bool aligned() const { return AllAligned16(plane[0], plane[1], plane[2]); }
    float at(int k, int32_t i) const { return plane[k][i]; }
    vfloat4 at4(int k, int32_t i) const { return vfloat4::load(plane[k] + i); }
};

struct HitArgs {
    Vec3Planes direction;
    const float* distance;
    const int32_t* index;
    Vec3Planes hitPoint;
    int32_t count;
    float scale;
};

// (D s) t + O per component; a miss gets (0, 0, 0).
template <class Origin>
void HitPointsScalar(const Origin& origin, const HitArgs& a) {
    const float* d[3] = {a.direction.x, a.direction.y, a.direction.z};
    float* out[3] = {a.hitPoint.x, a.hitPoint.y, a.hitPoint.z};
    for (int32_t i = 0; i < a.count; ++i) {
        float p[3] = {0.0f, 0.0f, 0.0f};
        if (IsHit(a.index[i])) {
            const float t = a.distance[i];
            for (int k = 0; k < 3; ++k) p[k] = (d[k][i] * a.scale) * t + origin.at(k, i);
        }
        for (int k = 0; k < 3; ++k) out[k][i] = p[k];
    }
}

// Four rays at a time, multiplying in the order (D t) s + O.
template <class Origin>
void HitPointsFourWide(const Origin& origin, const HitArgs& a) {
    const float* d[3] = {a.direction.x, a.direction.y, a.direction.z};
    float* out[3] = {a.hitPoint.x, a.hitPoint.y, a.hitPoint.z};
    const vfloat4 scale(a.scale);
    for (int32_t i = 0; i < a.count; i += 4) {
        const vbool4 hit = IsHit(vint4::load(a.index + i));
        if (none(hit)) {
            for (float* p : out) vfloat4::zero().store(p + i);
            continue;
        }
        const vfloat4 t = vfloat4::load(a.distance + i);
        vfloat4 p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = selectOrZero(hit, (vfloat4::load(d[k] + i) * t) * scale + origin.at4(k, i));
        for (int k = 0; k < 3; ++k) p[k].store(out[k] + i);
    }
}

template <class Origin>
void HitPoints(const Origin& origin, const HitArgs& a) {
    if (a.count % 4 == 0 && origin.aligned() && AllAligned16(a.distance, a.index) &&
        AllPlanesAligned16(a.direction) && AllPlanesAligned16(a.hitPoint))
        HitPointsFourWide(origin, a);
    else
        HitPointsScalar(origin, a);
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrHitPoint3DEpsS0_32f_M(
    const Point3D* origin, const Vec3Planes* direction, const float* distance,
    const int32_t* triangleIndex, const Vec3Planes* hitPoint, int32_t count, float distanceScale) {
    if (!distance || !triangleIndex || !direction || !hitPoint) return StatusNullPointer;
    if (!origin || HasNullPlane(direction) || HasNullPlane(hitPoint)) return StatusNullPointer;
    if (count < 1) return StatusOk;
    HitPoints(SharedOrigin{Vec3(*origin)},
              HitArgs{*direction, distance, triangleIndex, *hitPoint, count, distanceScale});
    return StatusOk;
}

extern "C" LUMR_API Status lumrHitPoint3DEpsM0_32f_M(
    const Vec3Planes* origin, const Vec3Planes* direction, const float* distance,
    const int32_t* triangleIndex, const Vec3Planes* hitPoint, int32_t count, float distanceScale) {
    if (!distance || !triangleIndex || !direction || !hitPoint || !origin) return StatusNullPointer;
    if (HasNullPlane(origin) || HasNullPlane(direction) || HasNullPlane(hitPoint))
        return StatusNullPointer;
    if (count < 1) return StatusOk;
    HitPoints(PerRayOrigin{{origin->x, origin->y, origin->z}},
              HitArgs{*direction, distance, triangleIndex, *hitPoint, count, distanceScale});
    return StatusOk;
}
