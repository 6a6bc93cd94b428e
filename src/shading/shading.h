// SPDX-License-Identifier: Apache-2.0
// What the per-ray shading operations share: the hit test of the
// triangle-index mask, plane access and the load/store choice of the
// four-wide paths.
#pragma once

#include <cstdint>

#include "frame/records.h"
#include "lumr.h"
#include "simd/simd.h"

namespace lumr {

inline bool AllPlanesAligned16(const Vec3Planes& v) { return AllAligned16(v.x, v.y, v.z); }

// The three components of a record, indexable.
struct Vec3 {
    float c[3];
    explicit Vec3(const Point3D& p) : c{p.x, p.y, p.z} {}
    float operator[](int k) const { return c[k]; }
};

// Four-wide loads and stores, aligned or not as the caller's arrays allow.
template <bool Aligned>
vfloat4 Load(const float* p) {
    return Aligned ? vfloat4::load(p) : vfloat4::loadu(p);
}
template <bool Aligned>
vint4 Load(const int32_t* p) {
    return Aligned ? vint4::load(p) : vint4::loadu(p);
}
template <bool Aligned, class V, class Scalar>
void Store(V v, Scalar* p) {
    if (Aligned)
        v.store(p);
    else
        v.storeu(p);
}

}  // namespace lumr
