// SPDX-License-Identifier: Apache-2.0
// Kd-tree builds on random and degenerate meshes (coincident vertices,
// zero-area triangles, huge and tiny coordinates, NaN and infinity, clip
// boxes that cut everything or nothing), each followed by intersection
// queries through the built tree. Every built tree must pass the check of
// stored trees (lumr.hpp), and a damaged copy that passes it must be safe to
// walk.
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "lumr.hpp"

using namespace lumrfuzz;

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "kd-tree fault: %s\n", what);
        std::abort();
    }
}

void Query(Input* in, const IntersectContext* context) {
    const int w = in->intIn(0, 8), h = in->intIn(0, 8), layers = in->intIn(1, 3);
    const size_t n = static_cast<size_t>(w) * h, offset = in->flag() ? 0 : 1;
    Planes origin(n, offset, in), direction(n, offset, in);
    origin.view.y = origin.y.data();
    direction.view.y = direction.y.data();
    Buffer<float> distance(n * layers, offset), u(n * layers, offset), v(n * layers, offset);
    Buffer<int32_t> index(n * layers, offset), mask(n, offset);
    for (size_t i = 0; i < n * layers; ++i) distance[i] = in->flag() ? 1e30f : in->anyFloat();
    for (size_t i = 0; i < n; ++i) mask[i] = in->intIn(-2, 3);
    float* bary[2] = {u.data(), v.data()};
    Point3D eye = {in->anyFloat(), in->anyFloat(), in->anyFloat()};
    switch (in->pick(4)) {
        case 0:
            lumrIntersectMO_32f(&origin.view, &direction.view, distance.data(), bary, index.data(),
                                context, w, h);
            break;
        case 1:
            lumrIntersectEyeSO_32f(&eye, &direction.view, distance.data(), bary, index.data(),
                                   context, w, h);
            break;
        case 2:
            lumrIntersectMultipleSO_32f(&eye, &direction.view, distance.data(), bary, index.data(),
                                        w, h, layers, context);
            break;
        default:
            lumrIntersectAnySO_32f(&eye, &direction.view, index.data(), mask.data(), w, h, context);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const int32_t vertexCount = in.intIn(0, 48);
    const int32_t triangleCount = vertexCount ? in.intIn(0, 64) : 0;
    std::vector<Point3D> vertices(static_cast<size_t>(vertexCount) + 1);
    const float grid = in.flag() ? 1.0f : in.floatIn(1e-6f, 1e6f);
    for (int32_t i = 0; i < vertexCount; ++i) {
        if (i > 0 && in.rarely(6)) {
            vertices[i] = vertices[in.intIn(0, i - 1)];  // coincident vertex
        } else if (in.flag()) {  // on a coarse grid: many planar and touching triangles
            vertices[i] = {grid * in.intIn(-2, 2), grid * in.intIn(-2, 2), grid * in.intIn(-2, 2)};
        } else {
            vertices[i] = {in.anyFloat(), in.anyFloat(), in.anyFloat()};
        }
    }
    std::vector<int32_t> indices(static_cast<size_t>(triangleCount) * 4 + 4);
    for (int32_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 4; ++k)
            indices[4 * t + k] = k < 3 ? in.intIn(0, vertexCount - 1) : in.intIn(-9, 9);

    BoundBox clip = {{in.anyFloat(), in.anyFloat(), in.anyFloat()},
                     {in.anyFloat(), in.anyFloat(), in.anyFloat()}};
    KDTreeBuildParams params = {in.flag() ? KDTreeBuildSAH : KDTreeBuildSingleLeaf,
                                static_cast<uint32_t>(in.intIn(0, 52)), in.floatIn(-0.1f, 1.1f),
                                static_cast<uint32_t>(in.intIn(31, 128)),
                                in.flag() ? &clip : nullptr};
    KDTreeNode* tree = nullptr;
    int32_t treeSize = 0;
    Status status = lumrKDTreeBuildAlloc(&tree, vertices.data(), indices.data(), vertexCount,
                                         triangleCount, &treeSize, &params);
    if (status != StatusOk) {
        Check(tree == nullptr && treeSize == 0, "outputs written on failure");
        return 0;
    }
    // Every tree the build returns passes the check programs run on stored trees.
    const std::string problem =
        lumr::checkTreeBuffer(tree, static_cast<size_t>(treeSize), triangleCount);
    Check(problem.empty(), problem.c_str());

    std::vector<TriangleAccel> accel(static_cast<size_t>(triangleCount) + 1);
    BoundBox box;
    lumrTriangleAccelInit(accel.data(), vertices.data(), indices.data(), triangleCount);
    lumrSetBoundBox_32f(vertices.data(), vertexCount, &box);
    IntersectContext context = {&box, accel.data(), tree};
    // A stored tree may come back damaged: a copy with a few words changed
    // either fails the check or is safe to walk, so the queries may run on it.
    std::vector<uint64_t> damaged((static_cast<size_t>(treeSize) + 7) / 8);
    std::memcpy(damaged.data(), tree, static_cast<size_t>(treeSize));
    uint32_t* words = reinterpret_cast<uint32_t*>(damaged.data());
    for (int edits = in.intIn(0, 3); edits > 0; --edits)
        words[in.intIn(0, treeSize / 4 - 1)] =
            static_cast<uint32_t>(in.intIn(INT32_MIN, INT32_MAX));
    if (lumr::checkTreeBuffer(damaged.data(), static_cast<size_t>(treeSize), triangleCount).empty())
        context.kdTreeRoot = reinterpret_cast<const KDTreeNode*>(damaged.data());
    while (in.remaining() > 8) Query(&in, &context);
    lumrKDTreeFree(tree);
    return 0;
}
