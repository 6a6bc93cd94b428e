// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lumr.h"
#include "scene.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

// Triangles stacked along z over the square [-1, 1]^2: the squares scene
// (z = 0 and z = -1) and one more triangle in z = -2.
Mesh Stack() {
    std::vector<Point3D> corners = SquareCorners();
    corners.insert(corners.end(), {{-2, -2, -2}, {2, -2, -2}, {0, 3, -2}});
    return MakeMesh(corners);
}

Status Eye(RayArrays& r, const Point3D& o, const IntersectContext& c, int32_t w, int32_t h) {
    return lumrIntersectEyeSO_32f(&o, &r.direction, r.dist(), r.bary, r.idx(), &c, w, h);
}

Status Layers(RayArrays& r, const Point3D& o, const IntersectContext& c, int32_t w, int32_t h,
              int32_t layers) {
    return lumrIntersectMultipleSO_32f(&o, &r.direction, r.dist(), r.bary, r.idx(), w, h, layers,
                                       &c);
}

// width x height rays from one origin, all with direction d and limit tmax;
// path 0 is the single-ray path (arrays off alignment), 1 the packet path.
RayArrays SameRays(const float d[3], float tmax, int path, int32_t layers) {
    RayArrays r(16, path == 0 ? 1 : 0, layers);
    const float unused[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) r.SetRay(i, unused, d, tmax);
    return r;
}

}  // namespace

TEST(IntersectSO, NullPointersAndSizes) {
    Scene s(Stack(), TreeKind::SingleLeaf);
    const Point3D o = {0, 0, 5};
    RayArrays r(4, 0, 2);
    r.index.assign(r.index.size(), 7);
    float* noV[2] = {r.bary[0], nullptr};
    Vec3Planes noX = {nullptr, r.direction.y, r.direction.z};
    IntersectContext noBox = s.context;
    noBox.boundBox = nullptr;
    using Call = std::function<Status(const Point3D*, const Vec3Planes*, float*, float* const*,
                                      int32_t*, const IntersectContext*)>;
    const Call eye = [](auto... a) { return lumrIntersectEyeSO_32f(a..., 4, 1); };
    const Call layers = [](const Point3D* o, const Vec3Planes* d, float* t, float* const* b,
                           int32_t* i, const IntersectContext* c) {
        return lumrIntersectMultipleSO_32f(o, d, t, b, i, 4, 1, 2, c);
    };
    for (const Call& f : {eye, layers}) {
        EXPECT_EQ(f(&o, nullptr, r.dist(), r.bary, r.idx(), &s.context), StatusNullPointer);
        EXPECT_EQ(f(&o, &r.direction, nullptr, r.bary, r.idx(), &s.context), StatusNullPointer);
        EXPECT_EQ(f(&o, &r.direction, r.dist(), nullptr, r.idx(), &s.context), StatusNullPointer);
        EXPECT_EQ(f(nullptr, &r.direction, r.dist(), r.bary, r.idx(), &s.context),
                  StatusNullPointer);
        EXPECT_EQ(f(&o, &r.direction, r.dist(), r.bary, nullptr, &s.context), StatusNullPointer);
        EXPECT_EQ(f(&o, &r.direction, r.dist(), r.bary, r.idx(), nullptr), StatusNullPointer);
        EXPECT_EQ(f(&o, &r.direction, r.dist(), r.bary, r.idx(), &noBox), StatusNullPointer);
        EXPECT_EQ(f(&o, &noX, r.dist(), r.bary, r.idx(), &s.context), StatusNullPointer);
        EXPECT_EQ(f(&o, &r.direction, r.dist(), noV, r.idx(), &s.context), StatusNullPointer);
    }
    // layers below 1 is a bad size, checked after the pointers and before
    // the empty-task rule.
    EXPECT_EQ(Layers(r, o, s.context, 4, 1, 0), StatusBadSize);
    EXPECT_EQ(Layers(r, o, s.context, 0, 1, -1), StatusBadSize);
    EXPECT_EQ(
        lumrIntersectMultipleSO_32f(&o, &r.direction, r.dist(), r.bary, r.idx(), 4, 1, 0, nullptr),
        StatusNullPointer);
    // Empty tasks write nothing, also when width and height are both
    // negative (their product would be positive).
    for (auto [w, h] : {std::pair<int32_t, int32_t>{0, 4}, {4, 0}, {-2, -2}, {-4, 1}}) {
        EXPECT_EQ(Eye(r, o, s.context, w, h), StatusOk);
        EXPECT_EQ(Layers(r, o, s.context, w, h, 2), StatusOk);
    }
    for (int32_t v : r.index) EXPECT_EQ(v, 7);
}

// Distances of successive layers through the stack, on both paths.
TEST(IntersectSO, StackedTrianglesComeOutLayerByLayer) {
    Scene s(Stack(), TreeKind::SingleLeaf);
    const Point3D o = {0.5f, -0.25f, 3};
    const float d[3] = {0, 0, -0.5f};
    for (int path = 0; path < 2; ++path) {
        // Two layers above the limit of the first block: the third triangle
        // lies beyond t = 9, the caller's limit.
        RayArrays r = SameRays(d, 9.0f, path, 4);
        for (size_t k = 16 + size_t(r.offset); k < r.distance.size(); ++k) r.distance[k] = -5;
        r.u.assign(r.u.size(), 0.125f);
        ASSERT_EQ(Layers(r, o, s.context, path ? 4 : 16, path ? 4 : 1, 4), StatusOk);
        const std::string what = path ? "packet" : "single";
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(r.index[r.At(i, 0)], 0) << what;
            EXPECT_NEAR(r.distance[r.At(i, 0)], 6.0f, 1e-5f) << what;
            EXPECT_NEAR(r.u[r.At(i, 0)], 0.25f, 1e-6f) << what;
            EXPECT_EQ(r.index[r.At(i, 1)], 2) << what;
            EXPECT_NEAR(r.distance[r.At(i, 1)], 8.0f, 1e-5f) << what;
            // Later layers are not limited by the caller's distance.
            EXPECT_EQ(r.index[r.At(i, 2)], 3) << what;
            EXPECT_NEAR(r.distance[r.At(i, 2)], 10.0f, 1e-5f) << what;
            // The layer that finds nothing holds the reset distance; its
            // weights and the layers after it stay as they were.
            EXPECT_EQ(r.index[r.At(i, 3)], -1) << what;
            EXPECT_EQ(r.distance[r.At(i, 3)], FLT_MAX) << what;
            EXPECT_EQ(r.u[r.At(i, 3)], 0.125f) << what;
        }
    }
}

TEST(IntersectSO, LayersStopAtTheFirstMissAndPrefillEveryLayer) {
    Scene s(Stack(), TreeKind::SingleLeaf);
    const Point3D o = {0.5f, -0.25f, 3};
    const float away[3] = {0, 0, 1};
    for (int path = 0; path < 2; ++path) {
        RayArrays r = SameRays(away, 100, path, 3);
        r.index.assign(r.index.size(), 5);
        r.distance.assign(r.distance.size(), 100);
        ASSERT_EQ(Layers(r, o, s.context, path ? 4 : 16, path ? 4 : 1, 3), StatusOk);
        for (int i = 0; i < 16; ++i)
            for (int layer = 0; layer < 3; ++layer) {
                EXPECT_EQ(r.index[r.At(i, layer)], -1);
                EXPECT_EQ(r.distance[r.At(i, layer)], 100);
            }
    }
}

// With a zero direction component the single-origin box cut makes no inside
// test: an origin outside that slab of the box still walks the tree. The
// packet path puts the substitute through the slab formulas instead, and
// there the ray misses the box.
TEST(IntersectSO, ZeroComponentOutsideItsSlab) {
    Scene s(Stack(), TreeKind::SingleLeaf);
    s.box = {{-0.5f, -0.5f, -3}, {0.5f, 0.5f, 4}};
    const Point3D o = {0.75f, 0.0f, 3};  // x outside the box, over triangle 0
    const float d[3] = {0, 0, -1};
    for (int path = 0; path < 2; ++path) {
        RayArrays eye = SameRays(d, 100, path, 1), layers = SameRays(d, 100, path, 2);
        ASSERT_EQ(Eye(eye, o, s.context, path ? 4 : 16, path ? 4 : 1), StatusOk);
        ASSERT_EQ(Layers(layers, o, s.context, path ? 4 : 16, path ? 4 : 1, 2), StatusOk);
        EXPECT_EQ(eye.idx()[0], path ? -1 : 0);
        EXPECT_EQ(layers.index[layers.At(0, 0)], path ? -1 : 0);
        EXPECT_EQ(layers.index[layers.At(0, 1)], path ? -1 : 2);
    }
}

TEST(IntersectSO, EyeRaysEdgeCases) {
    Scene s(Stack(), TreeKind::SingleLeaf);
    struct Case {
        const char* what;
        Point3D o;
        float d[3], tmax;
        int32_t index;
        float t;
    };
    const Case cases[] = {
        {"nearest of the stack", {0.5f, -0.25f, 3}, {0, 0, -1}, 100, 0, 3},
        {"limit zero", {0.5f, -0.25f, 3}, {0, 0, -1}, 0, -1, 0},
        {"limit before the first", {0.5f, -0.25f, 3}, {0, 0, -1}, 2.5f, -1, 2.5f},
        {"origin between layers looks down", {0.5f, -0.25f, -0.5f}, {0, 0, -1}, 100, 2, 0.5f},
        {"origin on a triangle", {0.5f, -0.25f, -1}, {0, 0, -1}, 100, 3, 1},
        {"shared edge", {0.3f, 0.3f, 3}, {0, 0, -1}, 100, -2, 3},
        {"oblique", {-3, 0.5f, 2}, {1, 0, -1}, 100, 1, 2},
    };
    for (const Case& c : cases)
        for (int path = 0; path < 2; ++path) {
            RayArrays r = SameRays(c.d, c.tmax, path, 1);
            ASSERT_EQ(Eye(r, c.o, s.context, path ? 4 : 16, path ? 4 : 1), StatusOk);
            const std::string what = std::string(c.what) + (path ? " (packet)" : " (single)");
            for (int i = 0; i < 16; ++i) {
                if (c.index == -2) {
                    EXPECT_TRUE(r.idx()[i] == 0 || r.idx()[i] == 1) << what;
                } else {
                    EXPECT_EQ(r.idx()[i], c.index) << what;
                }
                EXPECT_NEAR(r.dist()[i], c.t, 1e-6f) << what;
            }
        }
}

namespace {

// Camera rays over a real mesh, checked against the reference: nearest hits,
// and for the layered search every layer in increasing distance with no
// clear hit skipped between two layers.
void CameraRaysAgainstReference(const char* meshName, int32_t width, int32_t height, int path,
                                int32_t layers, float fixedDx = 1.0f) {
    Mesh mesh;
    if (!LoadPly(MeshPath(meshName), &mesh)) FAIL() << MeshMissing(meshName);
    Scene s(std::move(mesh), TreeKind::SAH);
    const int32_t n = width * height;
    RayArrays r(n, path == 0 ? 1 : 0, std::max(layers, 1));
    float eye[3];
    EyeInFront(s, eye);
    CameraRays(s, eye, width, height, &r);
    // A fixed x component (in place of the camera's) puts every ray in the
    // plane through the eye.
    if (fixedDx != 1.0f)
        for (int32_t i = 0; i < n; ++i) r.dx[r.At(i)] = fixedDx;
    const Point3D o = {eye[0], eye[1], eye[2]};
    ASSERT_EQ(layers == 0 ? Eye(r, o, s.context, width, height)
                          : Layers(r, o, s.context, width, height, layers),
              StatusOk);
    int hits = 0, deep = 0;
    for (int32_t i = 0; i < n; ++i) {
        float d[3];
        r.Direction(i, d);
        const std::string what = std::string(meshName) + " ray " + std::to_string(i);
        const size_t k = r.At(i);
        hits += r.index[k] >= 0;
        ExpectNearest(s, eye, d, 1e30f, r.index[k], r.distance[k], r.u[k], r.v[k], 0.0, what);
        if (layers == 0 || r.index[k] < 0) continue;
        const Tolerance tol = ToleranceFor(s, d);
        const std::vector<RefHit> all = ReferenceHits(s, eye, d, 0.0);
        for (int32_t layer = 1; layer < layers; ++layer) {
            const size_t at = r.At(i, layer), before = r.At(i, layer - 1);
            const std::string w = what + " layer " + std::to_string(layer);
            const double from = r.distance[before];
            if (r.index[at] < 0) {
                for (const RefHit& h : all)
                    EXPECT_FALSE(h.margin > tol.margin && h.t > from + tol.t)
                        << w << ": missed triangle " << h.triangle << " at " << h.t;
                break;
            }
            deep += layer == 2;
            EXPECT_GE(r.distance[at], r.distance[before]) << w;
            // A plane is crossed once: no triangle comes back within four
            // layers (the ring the packet path keeps).
            for (int32_t back = std::max(0, layer - 3); back < layer; ++back)
                EXPECT_NE(r.index[at], r.index[r.At(i, back)]) << w;
            auto it = std::find_if(all.begin(), all.end(),
                                   [&](const RefHit& h) { return h.triangle == r.index[at]; });
            ASSERT_TRUE(it != all.end()) << w << ": triangle not on the ray";
            EXPECT_GT(it->margin, -tol.margin) << w;
            EXPECT_NEAR(it->t, r.distance[at], 4 * tol.t) << w;
            for (const RefHit& h : all)
                EXPECT_FALSE(h.margin > tol.margin && h.t > from + 4 * tol.t &&
                             h.t < r.distance[at] - 4 * tol.t)
                    << w << ": skipped triangle " << h.triangle << " at " << h.t;
        }
    }
    EXPECT_GT(hits, n / 4);
    if (layers > 2) {
        EXPECT_GT(deep, 0);
    }
}

}  // namespace

TEST(IntersectSO, EyeRaysMatchTheReference) {
    for (int path = 0; path < 2; ++path) {
        CameraRaysAgainstReference("homer", 16, kSlowBuild ? 8 : 16, path, 0);
        if (!kSlowBuild) CameraRaysAgainstReference("bunny", 16, 16, path, 0);
    }
}

// A direction component of magnitude at most 2^-23 is walked as zero with a
// positive substitute inverse, so the packet path must class it as not
// negative; classed by its sign, a tiny negative component walked the tree in
// the wrong order and the rays missed.
TEST(IntersectSO, TinyNegativeComponentIsWalkedAsZero) {
    for (int path = 0; path < 2; ++path)
        CameraRaysAgainstReference("homer", 16, 16, path, kSlowBuild ? 0 : 2, -3e-8f);
}

TEST(IntersectSO, LayeredHitsThroughARealMeshMatchTheReference) {
    for (int path = 0; path < 2; ++path) {
        CameraRaysAgainstReference("homer", 16, kSlowBuild ? 4 : 12, path, 6);
        if (!kSlowBuild) CameraRaysAgainstReference("bunny", 16, 8, path, 4);
    }
}
