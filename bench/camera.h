// SPDX-License-Identifier: Apache-2.0
// The pinhole cameras of the ray benchmarks, shared so that the peer
// comparison traces exactly the rays of the library's own benchmark.
#pragma once

#include <algorithm>
#include <cmath>

#include "lumr.h"

// A pinhole camera: the eye and a square window of half-width `half`
// centred on `centre`, spanned by the unit vectors `right` and `up`.
struct View {
    const char* name;
    Point3D eye;
    float centre[3], right[3], up[3];
    float half;
};

// Unit direction through pixel (x, y) of a size x size image of the view.
inline void ViewDirection(const View& v, int size, int x, int y, float d[3]) {
    const float sx = v.half * ((2.0f * x + 1) / size - 1);
    const float sy = -v.half * ((2.0f * y + 1) / size - 1);
    const float eye[3] = {v.eye.x, v.eye.y, v.eye.z};
    for (int a = 0; a < 3; ++a) d[a] = v.centre[a] + sx * v.right[a] + sy * v.up[a] - eye[a];
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a) d[a] /= len;
}

// A camera at `eye` aimed at `target`, its window there `half` wide on each
// side and upright (world y up).
inline View LookAt(const char* name, const Point3D& eye, const float target[3], float half) {
    float f[3] = {target[0] - eye.x, target[1] - eye.y, target[2] - eye.z};
    // right = f x y, up = right x f, both normalised.
    float r[3] = {-f[2], 0.0f, f[0]};
    const float rl = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    for (float& c : r) c /= rl;
    float u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    const float ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (float& c : u) c /= ul;
    View v = {name, eye, {target[0], target[1], target[2]}, {r[0], r[1], r[2]}, {u[0], u[1], u[2]},
              half};
    return v;
}
