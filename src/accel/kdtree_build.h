// SPDX-License-Identifier: Apache-2.0
// Internal interface of the kd-tree builders: the node records a build
// produces and the writer that turns them into the compact tree buffer.
#pragma once

#include <cstdint>

#include "lumr.h"

namespace lumr {

// One node of a finished build: an interior node (kind = split axis) with
// its two children adjacent in memory, or a leaf with its triangle list.
struct BuildNode {
    static constexpr int32_t kLeaf = 3;
    int32_t kind;
    union {
        float split;    // interior
        int32_t count;  // leaf: number of triangles
    };
    union {
        BuildNode* children;  // interior: child 0 (below), then child 1 (above)
        const int32_t* list;  // leaf: count triangle indices
    };
};

// Writes the tree under root into a new buffer from the general allocator:
// StatusOutOfMemory when it cannot be allocated or its size does not fit in
// int32. The outputs are written on success only.
Status WriteTree(const BuildNode& root, KDTreeNode** tree, int32_t* treeSize);

struct SahParams {
    int32_t maxDepth;         // 0 .. 50
    float subdivisionFactor;  // [0, 1] or NaN
    int64_t memoryLimit;      // bytes
    const BoundBox* clipBox;  // optional
};

// The surface-area-heuristic build, from the minimum-memory test on.
Status BuildSahTree(const Point3D* vertex, const int32_t* triangleVertex, int32_t vertexCount,
                    int32_t triangleCount, const SahParams& params, KDTreeNode** tree,
                    int32_t* treeSize);

}  // namespace lumr
