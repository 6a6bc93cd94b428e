// SPDX-License-Identifier: Apache-2.0
// The scene of the ray benchmarks: a real mesh ready to trace, the views of
// it and the light, shared so that the peer comparison traces exactly the
// scene of the library's own benchmark.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "camera.h"
#include "lumr.h"
#include "mesh_scene.h"

struct BenchScene : lumrtest::MeshScene {
    Point3D eye, light;  // the eye of the first view ("front")

    // Loads the mesh and places the eye and the light; false when the mesh
    // is missing.
    bool Load(const std::string& name) {
        if (!MeshScene::Load(name)) return false;
        const float ex = box.max[0] - box.min[0], ey = box.max[1] - box.min[1];
        const float ez = box.max[2] - box.min[2];
        eye = {box.min[0] + 0.6f * ex, box.min[1] + 0.55f * ey, box.max[2] + 1.5f * ez};
        light = {box.max[0] + 0.5f * ex, box.max[1] + 0.5f * ey, box.max[2] + 0.5f * ez};
        return true;
    }

    // The views the benchmarks trace:
    // - front: the eye above and to the right of the front, the window just
    //   covering the box (most rays hit);
    // - centred: straight in front, the mesh in the middle of a wide margin
    //   (about a fifth of the rays hit the armadillo: many rays cross the
    //   scene box through empty cells only);
    // - close-up: near the front, the mesh filling the frame (every ray hits);
    // - behind-below: from behind the mesh and below it, looking up.
    std::vector<View> Views() const {
        const float c[3] = {0.5f * (box.min[0] + box.max[0]), 0.5f * (box.min[1] + box.max[1]),
                            0.5f * (box.min[2] + box.max[2])};
        const float ex = box.max[0] - box.min[0], ey = box.max[1] - box.min[1];
        const float ez = box.max[2] - box.min[2];
        const float size = std::max({ex, ey, ez});
        const View front = {"front",   eye,       {c[0], c[1], c[2]},
                            {1, 0, 0}, {0, 1, 0}, 0.55f * std::max(ex, ey)};
        const Point3D ahead = {c[0], c[1], c[2] + 2.5f * size};
        const Point3D near = {c[0], c[1], box.max[2] + 0.6f * size};
        const Point3D below = {c[0] + 0.4f * ex, box.min[1] - 1.2f * size,
                               box.min[2] - 1.5f * size};
        return {front, LookAt("centred", ahead, c, 0.7f * size),
                LookAt("close-up", near, c, 0.12f * size),
                LookAt("behind-below", below, c, 0.6f * size)};
    }
};
