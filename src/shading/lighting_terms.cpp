// SPDX-License-Identifier: Apache-2.0
// Per-ray scalar factors of a shading pass: dot products of vector arrays,
// the cosine numerator of the incoming ray with the normal turned to face the
// ray, and the clamped distance to a point light. Each has a four-wide path
// that evaluates the same sums in the same order.
#include <cmath>
#include <cstdint>

#include "frame/checks.h"
#include "lumr.h"
#include "shading/shading.h"
#include "simd/simd.h"

namespace lumr {
namespace {

// The dot product in the order (x + y) + z, on one lane or four.
template <class T>
T Dot(const T a[3], const T b[3]) {
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

inline void Read(const Vec3Planes& p, int32_t i, float v[3]) {
    v[0] = p.x[i];
    v[1] = p.y[i];
    v[2] = p.z[i];
}

inline void Read(const Vec3Planes& p, int32_t i, vfloat4 v[3]) {
    v[0] = vfloat4::load(p.x + i);
    v[1] = vfloat4::load(p.y + i);
    v[2] = vfloat4::load(p.z + i);
}

// -------------------------------------------------------------- dot product --

void DotScalar(const Vec3Planes& a, const Vec3Planes& b, const int32_t* index, float* dot,
               int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (!IsHit(index[i])) {
            dot[i] = 0.0f;
            continue;
        }
        float va[3], vb[3];
        Read(a, i, va);
        Read(b, i, vb);
        dot[i] = Dot(va, vb);
    }
}

void DotFourWide(const Vec3Planes& a, const Vec3Planes& b, const int32_t* index, float* dot,
                 int32_t count) {
    for (int32_t i = 0; i < count; i += 4) {
        const vbool4 hit = IsHit(vint4::load(index + i));
        if (none(hit)) {
            vfloat4::zero().store(dot + i);
            continue;
        }
        vfloat4 va[3], vb[3];
        Read(a, i, va);
        Read(b, i, vb);
        selectOrZero(hit, Dot(va, vb)).store(dot + i);
    }
}

// ------------------------------------------------ dot with normal turning --

// s = D.N; a positive s turns N round (sign bits flipped) and gives -s, so
// the result is -|s| and N faces against the ray. A NaN s leaves N alone.
void DotChangeNormScalar(const Vec3Planes& d, const int32_t* index, const Vec3Planes& n, float* dot,
                         int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (!IsHit(index[i])) {
            dot[i] = 0.0f;
            continue;
        }
        float vd[3], vn[3];
        Read(d, i, vd);
        Read(n, i, vn);
        const float s = Dot(vd, vn);
        if (s > 0.0f) {
            n.x[i] = -vn[0];
            n.y[i] = -vn[1];
            n.z[i] = -vn[2];
            dot[i] = -s;
        } else {
            dot[i] = s;
        }
    }
}

void DotChangeNormFourWide(const Vec3Planes& d, const int32_t* index, const Vec3Planes& n,
                           float* dot, int32_t count) {
    for (int32_t i = 0; i < count; i += 4) {
        const vbool4 hit = IsHit(vint4::load(index + i));
        if (none(hit)) {
            vfloat4::zero().store(dot + i);
            continue;
        }
        vfloat4 vd[3], vn[3];
        Read(d, i, vd);
        Read(n, i, vn);
        const vfloat4 s = Dot(vd, vn);
        const vbool4 turn = hit & (s > vfloat4::zero());
        if (any(turn)) {
            select(turn, -vn[0], vn[0]).store(n.x + i);
            select(turn, -vn[1], vn[1]).store(n.y + i);
            select(turn, -vn[2], vn[2]).store(n.z + i);
        }
        selectOrZero(hit, select(turn, -s, s)).store(dot + i);
    }
}

// ------------------------------------------------------ distance to light --

// Euclidean distance from the light, clamped below at 1; a miss gets 1 so
// that dividing by it changes nothing.
void DistanceScalar(const Vec3& light, const Vec3Planes& p, const int32_t* index, float* distance,
                    int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        float d = 1.0f;
        if (IsHit(index[i])) {
            const float dx = p.x[i] - light[0], dy = p.y[i] - light[1], dz = p.z[i] - light[2];
            const float q = (dx * dx + dy * dy) + dz * dz;
            if (!(q < 1.0f)) d = std::sqrt(q);
        }
        distance[i] = d;
    }
}

// Four rays at a time: sqrt(max(q, 1)), which also turns a NaN q into 1.
void DistanceFourWide(const Vec3& light, const Vec3Planes& p, const int32_t* index, float* distance,
                      int32_t count) {
    const vfloat4 one(1.0f), lx(light[0]), ly(light[1]), lz(light[2]);
    for (int32_t i = 0; i < count; i += 4) {
        const vbool4 hit = IsHit(vint4::load(index + i));
        if (none(hit)) {
            one.store(distance + i);
            continue;
        }
        const vfloat4 dx = vfloat4::load(p.x + i) - lx, dy = vfloat4::load(p.y + i) - ly,
                      dz = vfloat4::load(p.z + i) - lz;
        const vfloat4 q = (dx * dx + dy * dy) + dz * dz;
        select(hit, sqrt(max(q, one)), one).store(distance + i);
    }
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrDot_32f_P3C1M(const Vec3Planes* vecA, const Vec3Planes* vecB,
                                             const int32_t* triangleIndex, float* dot,
                                             int32_t count) {
    if (!vecA || !vecB || !triangleIndex || !dot) return StatusNullPointer;
    if (HasNullPlane(vecA) || HasNullPlane(vecB)) return StatusNullPointer;
    if (count < 1) return StatusOk;
    if (count % 4 == 0 && AllAligned16(triangleIndex, dot) && AllPlanesAligned16(*vecA) &&
        AllPlanesAligned16(*vecB))
        DotFourWide(*vecA, *vecB, triangleIndex, dot, count);
    else
        DotScalar(*vecA, *vecB, triangleIndex, dot, count);
    return StatusOk;
}

extern "C" LUMR_API Status lumrDotChangeNorm_32f_IM(const Vec3Planes* direction,
                                                    const int32_t* triangleIndex,
                                                    const Vec3Planes* normal, float* dot,
                                                    int32_t count) {
    if (!direction || !triangleIndex || !normal || !dot) return StatusNullPointer;
    if (HasNullPlane(direction) || HasNullPlane(normal)) return StatusNullPointer;
    if (count < 1) return StatusOk;
    if (count % 4 == 0 && AllAligned16(triangleIndex, dot) && AllPlanesAligned16(*direction) &&
        AllPlanesAligned16(*normal))
        DotChangeNormFourWide(*direction, triangleIndex, *normal, dot, count);
    else
        DotChangeNormScalar(*direction, triangleIndex, *normal, dot, count);
    return StatusOk;
}

extern "C" LUMR_API Status lumrDistAttenuationSO_32f_M(const Point3D* light,
                                                       const Vec3Planes* hitPoint,
                                                       const int32_t* triangleIndex,
                                                       float* distance, int32_t count) {
    if (!hitPoint || !triangleIndex || !distance) return StatusNullPointer;
    if (!light || HasNullPlane(hitPoint)) return StatusNullPointer;
    if (count < 1) return StatusOk;
    if (count % 4 == 0 && AllAligned16(triangleIndex, distance) && AllPlanesAligned16(*hitPoint))
        DistanceFourWide(Vec3(*light), *hitPoint, triangleIndex, distance, count);
    else
        DistanceScalar(Vec3(*light), *hitPoint, triangleIndex, distance, count);
    return StatusOk;
}
