// SPDX-License-Identifier: Apache-2.0
// The scene of the ray benchmarks: a real mesh ready to trace, and the eye
// and light placed around it, shared so that the peer comparison traces
// exactly the scene of the library's own benchmark.
#pragma once

#include <string>

#include "lumr.h"
#include "mesh_scene.h"

struct BenchScene : lumrtest::MeshScene {
    Point3D eye, light;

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
};
