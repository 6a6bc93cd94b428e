// SPDX-License-Identifier: Apache-2.0
// The first program of examples/first_hit.c in C++: the same square, the
// same 4 x 4 packet of eye rays, the tree owned by a unique_ptr.
#include <cstdio>
#include <memory>
#include <vector>

#include "lumr.h"

int main() {
    const std::vector<Point3D> vertex = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<int32_t> triangle = {0, 1, 2, 0, 0, 2, 3, 0};  // 3 corners + 1 unused
    const int32_t triangles = static_cast<int32_t>(triangle.size() / 4);

    std::vector<TriangleAccel> accel(triangles);
    lumrTriangleAccelInit(accel.data(), vertex.data(), triangle.data(), triangles);
    BoundBox box;
    lumrSetBoundBox_32f(vertex.data(), static_cast<int32_t>(vertex.size()), &box);

    const KDTreeBuildParams params = {KDTreeBuildSAH, 50, 0.5f, 128, nullptr};
    KDTreeNode* root = nullptr;
    int32_t treeSize = 0;
    if (Status s = lumrKDTreeBuildAlloc(&root, vertex.data(), triangle.data(),
                                        static_cast<int32_t>(vertex.size()), triangles,
                                        &treeSize, &params);
        s != StatusOk) {
        std::fprintf(stderr, "kd-tree build failed: status %d\n", static_cast<int>(s));
        return 1;
    }
    const std::unique_ptr<KDTreeNode, decltype(&lumrKDTreeFree)> tree(root, lumrKDTreeFree);
    const IntersectContext scene = {&box, accel.data(), tree.get()};

    // Eye above the square's centre, rays at a 4 x 4 grid over -0.25 .. 1.25.
    const Point3D eye = {0.5f, 0.5f, 2.0f};
    constexpr int n = 16;
    std::vector<float> dx(n), dy(n), dz(n, -eye.z), distance(n, 10.0f), u(n), v(n);
    std::vector<int32_t> hit(n);
    for (int i = 0; i < n; ++i) {
        dx[i] = -0.25f + 0.5f * static_cast<float>(i % 4) - eye.x;
        dy[i] = -0.25f + 0.5f * static_cast<float>(i / 4) - eye.y;
    }
    const Vec3Planes direction = {dx.data(), dy.data(), dz.data()};
    float* barycentric[2] = {u.data(), v.data()};
    if (Status s = lumrIntersectEyeSO_32f(&eye, &direction, distance.data(), barycentric,
                                          hit.data(), &scene, 4, 4);
        s != StatusOk) {
        std::fprintf(stderr, "intersection failed: status %d\n", static_cast<int>(s));
        return 1;
    }
    for (int i = 0; i < n; ++i) {
        if (hit[i] >= 0)
            std::printf("ray %2d: triangle %d at t = %.3f\n", i, hit[i], distance[i]);
        else
            std::printf("ray %2d: no hit\n", i);
    }
    return 0;
}
