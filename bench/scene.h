// SPDX-License-Identifier: Apache-2.0
// The scene of the ray benchmarks: a real mesh with its triangle records,
// scene box and SAH tree, and the eye and light placed around it, shared so
// that the peer comparison traces exactly the scene of the library's own
// benchmark.
#pragma once

#include <string>
#include <vector>

#include "lumr.h"
#include "test_util.h"

struct BenchScene {
    lumrtest::Mesh mesh;
    std::vector<TriangleAccel> accel;
    BoundBox box;
    KDTreeNode* tree = nullptr;
    IntersectContext context;
    Point3D eye, light;

    BenchScene() = default;
    BenchScene(const BenchScene&) = delete;
    BenchScene& operator=(const BenchScene&) = delete;
    ~BenchScene() { lumrKDTreeFree(tree); }

    // Loads the mesh of the shared collection and makes the records, the box,
    // the eye and the light; false when the mesh is missing.
    bool Load(const std::string& name) {
        if (!lumrtest::LoadPly(lumrtest::MeshPath(name), &mesh)) return false;
        accel.resize(size_t(mesh.triangleCount()));
        lumrTriangleAccelInit(accel.data(), mesh.vertices.data(), mesh.indices.data(),
                              mesh.triangleCount());
        lumrSetBoundBox_32f(mesh.vertices.data(), mesh.vertexCount(), &box);
        const float ex = box.max[0] - box.min[0], ey = box.max[1] - box.min[1];
        const float ez = box.max[2] - box.min[2];
        eye = {box.min[0] + 0.6f * ex, box.min[1] + 0.55f * ey, box.max[2] + 1.5f * ez};
        light = {box.max[0] + 0.5f * ex, box.max[1] + 0.5f * ey, box.max[2] + 0.5f * ez};
        return true;
    }

    // Builds the SAH tree (replacing an earlier one) and the context.
    bool BuildTree() {
        lumrKDTreeFree(tree);
        tree = nullptr;
        const KDTreeBuildParams params = {KDTreeBuildSAH, 50, 0.5f, 2048, nullptr};
        int32_t size = 0;
        const bool built = lumrKDTreeBuildAlloc(&tree, mesh.vertices.data(), mesh.indices.data(),
                                                mesh.vertexCount(), mesh.triangleCount(), &size,
                                                &params) == StatusOk;
        context = {&box, accel.data(), tree};
        return built;
    }
};
