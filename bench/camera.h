// SPDX-License-Identifier: Apache-2.0
// The pinhole camera of the ray benchmarks, shared so that the peer
// comparison traces exactly the rays of the library's own benchmark.
#pragma once

#include <algorithm>
#include <cmath>

#include "lumr.h"

// Unit direction through pixel (x, y) of a size x size image seen from eye,
// aimed at the box centre, whose square window just covers the box.
inline void CameraDirection(const BoundBox& b, const Point3D& eye, int size, int x, int y,
                            float d[3]) {
    const float cx = 0.5f * (b.min[0] + b.max[0]), cy = 0.5f * (b.min[1] + b.max[1]);
    const float cz = 0.5f * (b.min[2] + b.max[2]);
    const float half = 0.55f * std::max(b.max[0] - b.min[0], b.max[1] - b.min[1]);
    const float px = cx + half * ((2.0f * x + 1) / size - 1);
    const float py = cy - half * ((2.0f * y + 1) / size - 1);
    d[0] = px - eye.x, d[1] = py - eye.y, d[2] = cz - eye.z;
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a) d[a] /= len;
}
