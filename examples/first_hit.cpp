// SPDX-License-Identifier: Apache-2.0
// The first program of examples/first_hit.c in C++, through the C++ face
// lumr.hpp: the same square, the same 4 x 4 packet of eye rays; the scene
// owns its records, tree and box, and a failing call throws lumr::Error.
#include <cstdio>
#include <vector>

#include "lumr.hpp"

int main() try {
    // Three corners and one unused int32 per triangle.
    const lumr::Scene scene({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                            {0, 1, 2, 0, 0, 2, 3, 0}, lumr::sahParams(128));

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
    const IntersectContext context = scene.context();
    lumr::check(lumrIntersectEyeSO_32f(&eye, &direction, distance.data(), barycentric, hit.data(),
                                       &context, 4, 4),
                "lumrIntersectEyeSO_32f");
    for (int i = 0; i < n; ++i) {
        if (hit[i] >= 0)
            std::printf("ray %2d: triangle %d at t = %.3f\n", i, hit[i], distance[i]);
        else
            std::printf("ray %2d: no hit\n", i);
    }
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
}
