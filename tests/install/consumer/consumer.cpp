// SPDX-License-Identifier: Apache-2.0
// A small C++ program of another project, through the installed C++ face:
// builds a scene of one triangle, traces a ray at it, turns a refused call
// into lumr::Error, and prints the library's version.
#include <cstdio>

#include <lumr.hpp>

int main() {
    const lumr::Scene scene({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0}, lumr::sahParams(128));
    const Point3D eye = {0.25f, 0.25f, 1.0f};
    float dx = 0, dy = 0, dz = -1, t = 10, u = 0, v = 0;
    float* barycentric[2] = {&u, &v};
    int32_t hit = -2;
    const Vec3Planes direction = {&dx, &dy, &dz};
    const IntersectContext context = scene.context();
    lumr::check(lumrIntersectEyeSO_32f(&eye, &direction, &t, barycentric, &hit, &context, 1, 1),
                "lumrIntersectEyeSO_32f");
    if (hit != 0 || t != 1.0f) {
        std::fprintf(stderr, "the ray hit %d at %g\n", hit, t);
        return 1;
    }
    try {
        lumr::check(lumrTriangleAccelGetSize(nullptr), "lumrTriangleAccelGetSize");
        return 1;
    } catch (const lumr::Error& e) {
        if (e.status() != StatusNullPointer) return 1;
    }
    const LibVersion* version = lumrGetLibVersion();
    std::printf("lumr %d.%d.%d\n", version->versionMajor, version->versionMinor,
                version->versionPatch);
    return 0;
}
