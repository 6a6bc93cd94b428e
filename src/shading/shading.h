// SPDX-License-Identifier: Apache-2.0
// What the per-ray shading operations share: the hit test of the
// triangle-index mask, plane access and the load/store choice of the
// four-wide paths.
#pragma once

#include <cstdint>

#include "frame/simd.h"
#include "lumr.h"

namespace lumr {

// A ray takes part when intersection found a triangle for it (index >= 0).
inline bool IsHit(int32_t index) { return index >= 0; }

// True when every pointer starts on a 16-byte boundary.
template <class... P>
bool AllAligned16(const P*... p) {
    return (IsAligned16(p) && ...);
}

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

// 32-bit integer product that wraps around like the machine's multiply.
inline int32_t WrappingProduct(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace lumr
