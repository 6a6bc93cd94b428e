// SPDX-License-Identifier: Apache-2.0
// Kd-tree build and release: the argument checks of both build modes, the
// single-leaf build, and the entry to the surface-area build.
#include "accel/kdtree_build.h"

#include <cstring>

#include "frame/alloc.h"
#include "lumr.h"

namespace lumr {
namespace {

constexpr uint32_t kMaxTreeDepth = 50;
constexpr uint32_t kMinMemoryMiB = 32;

// One list leaf of all triangles: the root, a zero word pair, then the
// indices 0 .. T-1.
Status BuildSingleLeaf(int32_t triangleCount, KDTreeNode** tree, int32_t* treeSize) {
    const int64_t size = 4 * int64_t(triangleCount) + 16;
    if (size > INT32_MAX) return StatusOutOfMemory;
    const int32_t blocks = static_cast<int32_t>((size >> 3) + 1);
    uint32_t* words = static_cast<uint32_t*>(Malloc64(blocks));
    if (!words) return StatusOutOfMemory;
    std::memset(words, 0, static_cast<size_t>(blocks) * 8);
    words[0] = 0xFFFFFFF0u;  // the list starts 16 bytes after the root
    words[1] = static_cast<uint32_t>(triangleCount);
    for (int32_t t = 0; t < triangleCount; ++t) words[4 + t] = static_cast<uint32_t>(t);
    *tree = reinterpret_cast<KDTreeNode*>(words);
    *treeSize = static_cast<int32_t>(size);
    return StatusOk;
}

}  // namespace
}  // namespace lumr

extern "C" LUMR_API Status lumrKDTreeBuildAlloc(KDTreeNode** tree, const Point3D* vertex,
                                                const int32_t* triangleVertex, int32_t vertexCount,
                                                int32_t triangleCount, int32_t* treeSize,
                                                const KDTreeBuildParams* params) {
    using namespace lumr;
    if (!tree || !vertex || !triangleVertex || !treeSize) return StatusNullPointer;
    if (vertexCount < 0 || triangleCount < 0) return StatusBadSize;
    if (!params) return StatusNullPointer;
    switch (params->buildMode) {
        case KDTreeBuildSingleLeaf:
            if (params->maxDepth > kMaxTreeDepth) return StatusBadParameters;
            return BuildSingleLeaf(triangleCount, tree, treeSize);
        case KDTreeBuildSAH: {
            if (params->maxDepth > kMaxTreeDepth) return StatusBadParameters;
            // A NaN factor passes both tests.
            if (params->subdivisionFactor < 0.0f || params->subdivisionFactor > 1.0f)
                return StatusBadParameters;
            if (params->memoryLimitMiB < kMinMemoryMiB) return StatusOutOfMemory;
            // The limit in 64 bits: fields of 4096 MiB and more do not wrap.
            const SahParams sah = {static_cast<int32_t>(params->maxDepth),
                                   params->subdivisionFactor, int64_t(params->memoryLimitMiB) << 20,
                                   params->clipBox};
            return BuildSahTree(vertex, triangleVertex, vertexCount, triangleCount, sah, tree,
                                treeSize);
        }
        default:
            return StatusBadArgument;
    }
}

extern "C" LUMR_API void lumrKDTreeFree(KDTreeNode* tree) { lumr::FreeBlock(tree); }
