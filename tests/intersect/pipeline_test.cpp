// SPDX-License-Identifier: Apache-2.0
// A direct-lighting pass on a real mesh, step by step as a host drives it:
// eye rays, nearest hits, hit points, flat normals turned to the viewer,
// shadow rays to a point light and their occlusion, each step checked
// against a brute-force double-precision reference for every pixel.
#include <gtest/gtest.h>

#include <cmath>

#include "scene.h"

using namespace lumrtest;

namespace {

struct D3 {
    double x, y, z;
};
D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 a, D3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
D3 Corner(const Scene& s, int32_t t, int c) {
    const Point3D& p = s.Corner(t, c);
    return {p.x, p.y, p.z};
}

// Whether the segment from `from` to `to` crosses a triangle clearly inside
// (0 < t < 1 away from both ends, away from every edge), and whether some
// triangle comes too close to call.
void Segment(const Scene& s, D3 from, D3 to, bool* blocked, bool* ambiguous) {
    const double o[3] = {from.x, from.y, from.z};
    const double d[3] = {to.x - from.x, to.y - from.y, to.z - from.z};
    *blocked = *ambiguous = false;
    for (int32_t t = 0; t < s.mesh.triangleCount(); ++t) {
        RefHit h;
        if (s.accel[t].axisCode == 0 || !ReferenceHit(s, t, o, d, &h)) continue;
        const bool inside = h.margin > 1e-4 && h.t > 1e-3 && h.t < 1 - 1e-3;
        const bool near = h.margin > -1e-4 && h.t > -1e-3 && h.t < 1 + 1e-3;
        *blocked |= inside;
        *ambiguous |= near && !inside;
    }
}

class Pipeline : public ::testing::TestWithParam<int> {};

}  // namespace

// Parameter: element offset of the per-ray arrays, 0 for the four-wide and
// packet paths, 1 for the element-wise and single-ray paths.
TEST_P(Pipeline, DirectLightingMatchesTheReference) {
    Mesh mesh;
    if (!LoadPly(MeshPath("homer"), &mesh)) FAIL() << MeshMissing("homer");
    const Scene s(std::move(mesh), TreeKind::SAH);
    const int32_t w = 24, h = 24, n = w * h, off = GetParam();

    // Camera in front of the mesh; the window covers the scene box.
    float eye[3];
    EyeInFront(s, eye);
    const Point3D origin = {eye[0], eye[1], eye[2]};
    const BoundBox& b = s.box;
    const float zc = 0.5f * (b.min[2] + b.max[2]);
    const Point3D base = {b.min[0] - eye[0], b.max[1] - eye[1], zc - eye[2]};
    const Point3D column = {(b.max[0] - b.min[0]) / w, 0, 0},
                  row = {0, -(b.max[1] - b.min[1]) / h, 0};

    RayArrays r(n, off);
    AlignedVector<float> hx(n + off), hy(n + off), hz(n + off), nx(n + off), ny(n + off),
        nz(n + off), facing(n + off), ldn(n + off), sx(n + off), sy(n + off), sz(n + off);
    AlignedVector<int32_t> lit(n + off), occluder(n + off);
    Vec3Planes hit = {hx.data() + off, hy.data() + off, hz.data() + off};
    Vec3Planes normal = {nx.data() + off, ny.data() + off, nz.data() + off};
    Vec3Planes shadow = {sx.data() + off, sy.data() + off, sz.data() + off};
    std::vector<Point3D> triangleNormals(s.mesh.triangleCount());

    ASSERT_EQ(lumrCastEye_32f(&base, &column, &row, w, h, 0, 0, &r.direction, w, h), StatusOk);
    for (int32_t i = 0; i < n; ++i) r.dist()[i] = 1e30f;
    ASSERT_EQ(
        lumrIntersectEyeSO_32f(&origin, &r.direction, r.dist(), r.bary, r.idx(), &s.context, w, h),
        StatusOk);
    ASSERT_EQ(lumrHitPoint3DEpsS0_32f_M(&origin, &r.direction, r.dist(), r.idx(), &hit, n, 1.0f),
              StatusOk);
    ASSERT_EQ(lumrTriangleNormal_32f(s.mesh.vertices.data(), s.mesh.indices.data(),
                                     triangleNormals.data(), s.mesh.triangleCount()),
              StatusOk);
    ASSERT_EQ(lumrSurfFlatNormal_32f(triangleNormals.data(), r.idx(), &normal, n), StatusOk);
    ASSERT_EQ(lumrDotChangeNorm_32f_IM(&r.direction, r.idx(), &normal, facing.data() + off, n),
              StatusOk);

    const D3 light = {b.max[0] + (b.max[0] - b.min[0]), b.max[1] + (b.max[1] - b.min[1]),
                      b.max[2] + 2 * (b.max[2] - b.min[2])};
    const Point3D lightPoint = {float(light.x), float(light.y), float(light.z)};
    std::memcpy(lit.data() + off, r.idx(), sizeof(int32_t) * n);
    ASSERT_EQ(lumrCastShadowSO_32f(&lightPoint, facing.data() + off, &normal, &hit,
                                   lit.data() + off, ldn.data() + off, &shadow, n),
              StatusOk);
    // The shadow rays end at the hit points themselves: a point on its own
    // triangle may be blocked by it at t just below 1, so the rays are cut a
    // little short of the surface, as a renderer does.
    for (int32_t i = 0; i < n; ++i) {
        shadow.x[i] *= 0.999f, shadow.y[i] *= 0.999f, shadow.z[i] *= 0.999f;
    }
    std::vector<int32_t> litBefore(lit.begin() + off, lit.end());
    ASSERT_EQ(lumrIntersectAnySO_32f(&lightPoint, &shadow, occluder.data() + off, lit.data() + off,
                                     w, h, &s.context),
              StatusOk);

    int hits = 0, shadowed = 0, litCount = 0;
    for (int32_t i = 0; i < n; ++i) {
        float o[3], d[3];
        r.Origin(0, o);
        r.Direction(i, d);
        const std::string what = "pixel " + std::to_string(i);
        const int32_t tri = r.idx()[i];
        ExpectNearest(s, eye, d, 1e30f, tri, r.dist()[i], r.bary[0][i], r.bary[1][i], 0.0, what);
        if (tri < 0) {
            EXPECT_EQ(hit.x[i], 0.0f) << what;
            EXPECT_EQ(litBefore[i], -1) << what;
            continue;
        }
        ++hits;
        // The hit point lies on the ray at the reported distance.
        const double t = r.dist()[i];
        const D3 p = {eye[0] + d[0] * t, eye[1] + d[1] * t, eye[2] + d[2] * t};
        const double scale = s.Diagonal();
        EXPECT_NEAR(hit.x[i], p.x, 1e-5 * scale) << what;
        EXPECT_NEAR(hit.y[i], p.y, 1e-5 * scale) << what;
        EXPECT_NEAR(hit.z[i], p.z, 1e-5 * scale) << what;
        // The normal is the triangle's unit normal, turned against the ray.
        D3 g = Cross(Sub(Corner(s, tri, 0), Corner(s, tri, 2)),
                     Sub(Corner(s, tri, 1), Corner(s, tri, 2)));
        const double len = std::sqrt(Dot(g, g));
        if (len == 0) continue;
        g = {g.x / len, g.y / len, g.z / len};
        const D3 dir = {d[0], d[1], d[2]};
        if (Dot(g, dir) > 0) g = {-g.x, -g.y, -g.z};
        EXPECT_NEAR(normal.x[i], g.x, 1e-5) << what;
        EXPECT_NEAR(normal.y[i], g.y, 1e-5) << what;
        EXPECT_NEAR(normal.z[i], g.z, 1e-5) << what;
        EXPECT_LE(facing[off + i], 0.0f) << what;
        EXPECT_NEAR(facing[off + i], Dot(g, dir), 1e-5 * std::sqrt(Dot(dir, dir))) << what;

        // The light reaches the point's side of the surface unless grazing.
        const D3 toPoint = Sub(p, light);
        const double s0 = Dot(toPoint, g);
        if (std::fabs(s0) < 2 * 0.0017453292) continue;  // too close to the grazing limit
        const bool facesLight = s0 < 0;
        EXPECT_EQ(litBefore[i] >= 0, facesLight) << what;
        if (!facesLight) continue;
        EXPECT_NEAR(ldn[off + i], std::fabs(s0), 1e-4 * std::fabs(s0) + 1e-6) << what;

        // Occlusion of the segment from the light to just short of the point.
        const D3 end = {light.x + toPoint.x * 0.999, light.y + toPoint.y * 0.999,
                        light.z + toPoint.z * 0.999};
        bool blocked, ambiguous;
        Segment(s, light, end, &blocked, &ambiguous);
        if (ambiguous) continue;
        EXPECT_EQ(lit[off + i] < 0, blocked) << what;
        if (blocked) {
            ++shadowed;
            EXPECT_GE(occluder[off + i], 0) << what;
        } else {
            ++litCount;
            EXPECT_EQ(occluder[off + i], -1) << what;
        }
    }
    // The view shows the mesh with lit and shadowed parts.
    EXPECT_GT(hits, n / 10);
    EXPECT_GT(litCount, 10);
    EXPECT_GT(shadowed, 5);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, Pipeline, ::testing::Values(0, 1));
