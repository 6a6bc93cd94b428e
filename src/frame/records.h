// SPDX-License-Identifier: Apache-2.0
// Defined access to the public records: a Point3D is three named float32
// members, not an array, so its coordinates are read by name and arrays of
// records are read as bytes.
#pragma once

#include <cstddef>
#include <cstring>

#include "lumr.h"
#include "simd/simd.h"

namespace lumr {

static_assert(sizeof(Point3D) == 3 * sizeof(float) && offsetof(Point3D, y) == sizeof(float) &&
                  offsetof(Point3D, z) == 2 * sizeof(float),
              "a Point3D array is packed float32 triples");

// int32 entries per triangle in a triangle-vertex array: the three vertex
// numbers and one entry the library does not read.
constexpr ptrdiff_t kTriangleStride = 4;

// A triangle index (or a mask of triangle indices) of zero or more marks a
// ray that hit a triangle: the lanes every masked operation works on.
inline bool IsHit(int32_t index) { return index >= 0; }
inline vbool4 IsHit(vint4 index) {
    return vbool4(_mm_castsi128_ps(_mm_cmpgt_epi32(index.m, _mm_set1_epi32(-1))));
}

// Coordinate a of p: 0 x, 1 y, 2 z, read through the record's bytes (the
// three floats are adjacent), which compiles to one load for any a.
inline float Coordinate(const Point3D& p, int a) {
    float c;
    std::memcpy(&c, reinterpret_cast<const unsigned char*>(&p) + sizeof(float) * a, sizeof c);
    return c;
}

}  // namespace lumr
