// SPDX-License-Identifier: Apache-2.0
// A real mesh ready to trace: its triangle records, its box and an SAH tree
// under the parameters the ray tests and benchmarks share.
#pragma once

#include <string>
#include <vector>

#include "lumr.h"
#include "test_util.h"

namespace lumrtest {

struct MeshScene {
    Mesh mesh;
    std::vector<TriangleAccel> accel;
    BoundBox box;
    KDTreeNode* tree = nullptr;
    IntersectContext context;

    MeshScene() = default;
    MeshScene(const MeshScene&) = delete;
    MeshScene& operator=(const MeshScene&) = delete;
    ~MeshScene() { lumrKDTreeFree(tree); }

    // Loads the mesh of the shared collection and makes the records and the
    // box; false when the mesh is missing.
    bool Load(const std::string& name) {
        if (!LoadPly(MeshPath(name), &mesh)) return false;
        accel.resize(size_t(mesh.triangleCount()));
        lumrTriangleAccelInit(accel.data(), mesh.vertices.data(), mesh.indices.data(),
                              mesh.triangleCount());
        lumrSetBoundBox_32f(mesh.vertices.data(), mesh.vertexCount(), &box);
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

}  // namespace lumrtest
