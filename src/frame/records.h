// SPDX-License-Identifier: Apache-2.0
// Defined access to the public records: a Point3D is three named float32
// members, not an array, so its coordinates are read by name and arrays of
// records are read as bytes.
#pragma once

#include <cstddef>

#include "lumr.h"

namespace lumr {

static_assert(sizeof(Point3D) == 3 * sizeof(float) && offsetof(Point3D, y) == sizeof(float) &&
                  offsetof(Point3D, z) == 2 * sizeof(float),
              "a Point3D array is packed float32 triples");

// int32 entries per triangle in a triangle-vertex array: the three vertex
// numbers and one entry the library does not read.
constexpr ptrdiff_t kTriangleStride = 4;

// Coordinate a of p: 0 x, 1 y, 2 z.
inline float Coordinate(const Point3D& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }

}  // namespace lumr
