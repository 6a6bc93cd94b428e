// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "intersect/box_cut.h"
#include "lumr.h"
#include "scene.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

Status TraceMO(RayArrays& r, const IntersectContext& c, int32_t width, int32_t height) {
    return lumrIntersectMO_32f(&r.origin, &r.direction, r.dist(), r.bary, r.idx(), &c, width,
                               height);
}

// Runs the same rays on the single-ray path (arrays off alignment) and on the
// packet path (a 4 x 4 tile, the ray repeated), returning the results of
// ray 0 of each.
struct Both {
    int32_t index[2];
    float t[2], u[2], v[2];
};

Both TraceBothPaths(const Scene& s, const float o[3], const float d[3], float tmax) {
    Both b;
    for (int path = 0; path < 2; ++path) {
        RayArrays r(16, path == 0 ? 1 : 0);
        for (int i = 0; i < 16; ++i) r.SetRay(i, o, d, tmax);
        EXPECT_EQ(TraceMO(r, s.context, path == 0 ? 16 : 4, path == 0 ? 1 : 4), StatusOk);
        b.index[path] = r.idx()[0];
        b.t[path] = r.dist()[0];
        b.u[path] = r.bary[0][0];
        b.v[path] = r.bary[1][0];
    }
    return b;
}

}  // namespace

TEST(IntersectConstants, BitPatterns) {
    EXPECT_EQ(Bits(lumr::kDirEpsilon), 0x34000000u);
    EXPECT_EQ(Bits(lumr::kSubstituteInverse), 0x47A3D70Au);
    EXPECT_EQ(Bits(lumr::kExitPad), 0x38D1B717u);
    EXPECT_EQ(Bits(lumr::kSplitEpsilon), 0x3727C5ACu);
    EXPECT_EQ(Bits(lumr::kParallelEpsilon), 0x35A00000u);
    EXPECT_EQ(Bits(lumr::kPacketSubstitute), 0x37480000u);
    EXPECT_EQ(Bits(lumr::kOriginSubstituteInverse), 0x4E480000u);
}

TEST(IntersectMO, NullPointersComeBeforeSizesAndWriteNothing) {
    Scene s(Squares(), TreeKind::SingleLeaf);
    RayArrays r(4);
    const float o[3] = {0.2f, 0.1f, 2}, d[3] = {0, 0, -1};
    for (int i = 0; i < 4; ++i) r.SetRay(i, o, d, 10);
    r.index.assign(r.index.size(), 7);
    float* noU[2] = {nullptr, r.bary[1]};
    float* noV[2] = {r.bary[0], nullptr};
    Vec3Planes noY = {r.origin.x, nullptr, r.origin.z};
    IntersectContext noBox = s.context, noAccel = s.context, noTree = s.context;
    noBox.boundBox = nullptr;
    noAccel.triangleAccel = nullptr;
    noTree.kdTreeRoot = nullptr;
    for (int32_t width : {4, 0}) {
        auto mo = [&](const Vec3Planes* o, const Vec3Planes* d, float* dist, float* const* b,
                      int32_t* idx, const IntersectContext* c) {
            return lumrIntersectMO_32f(o, d, dist, b, idx, c, width, 1);
        };
        EXPECT_EQ(mo(nullptr, &r.direction, r.dist(), r.bary, r.idx(), &s.context),
                  StatusNullPointer);
        EXPECT_EQ(mo(&r.origin, nullptr, r.dist(), r.bary, r.idx(), &s.context), StatusNullPointer);
        EXPECT_EQ(mo(&r.origin, &r.direction, nullptr, r.bary, r.idx(), &s.context),
                  StatusNullPointer);
        EXPECT_EQ(mo(&r.origin, &r.direction, r.dist(), nullptr, r.idx(), &s.context),
                  StatusNullPointer);
        EXPECT_EQ(mo(&r.origin, &r.direction, r.dist(), noU, r.idx(), &s.context),
                  StatusNullPointer);
        EXPECT_EQ(mo(&r.origin, &r.direction, r.dist(), noV, r.idx(), &s.context),
                  StatusNullPointer);
        EXPECT_EQ(mo(&r.origin, &r.direction, r.dist(), r.bary, nullptr, &s.context),
                  StatusNullPointer);
        EXPECT_EQ(mo(&r.origin, &r.direction, r.dist(), r.bary, r.idx(), nullptr),
                  StatusNullPointer);
        EXPECT_EQ(mo(&r.origin, &r.direction, r.dist(), r.bary, r.idx(), &noBox),
                  StatusNullPointer);
        EXPECT_EQ(mo(&r.origin, &r.direction, r.dist(), r.bary, r.idx(), &noAccel),
                  StatusNullPointer);
        EXPECT_EQ(mo(&r.origin, &r.direction, r.dist(), r.bary, r.idx(), &noTree),
                  StatusNullPointer);
        EXPECT_EQ(mo(&noY, &r.direction, r.dist(), r.bary, r.idx(), &s.context), StatusNullPointer);
        EXPECT_EQ(mo(&r.origin, &noY, r.dist(), r.bary, r.idx(), &s.context), StatusNullPointer);
    }
    for (auto [w, h] : {std::pair<int32_t, int32_t>{0, 4}, {4, 0}, {-4, 1}, {1, -4}})
        EXPECT_EQ(TraceMO(r, s.context, w, h), StatusOk);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.idx()[i], 7);
        EXPECT_EQ(r.dist()[i], 10.0f);
    }
}

// Edge cases of the single-ray rules on a scene of three triangles, each
// row run on both paths where the rules agree.
TEST(IntersectMO, EdgeCasesOnASmallScene) {
    Scene s(Squares(), TreeKind::SingleLeaf);
    struct Case {
        const char* what;
        float o[3], d[3], tmax;
        int32_t index;  // -1: miss; -2: either triangle 0 or 1
        float t;
    };
    const Case cases[] = {
        {"straight down onto the square", {0.5f, -0.25f, 2}, {0, 0, -1}, 100, 0, 2},
        {"limit zero never hits", {0.5f, -0.25f, 2}, {0, 0, -1}, 0, -1, 0},
        {"negative limit never hits", {0.5f, -0.25f, 2}, {0, 0, -1}, -3, -1, -3},
        {"limit before the square", {0.5f, -0.25f, 2}, {0, 0, -1}, 1.5f, -1, 1.5f},
        {"hit behind the origin is not reported", {0.5f, -0.25f, -0.5f}, {0, 0, -1}, 100, 2, 0.5f},
        {"a hit at the origin is not reported", {0.5f, -0.25f, 0}, {0, 0, -1}, 100, 2, 1},
        {"through the shared edge", {0.25f, 0.25f, 2}, {0, 0, -1}, 100, -2, 2},
        {"unnormalised direction", {0.5f, -0.25f, 2}, {0, 0, -4}, 100, 0, 0.5f},
        {"zero x and y inside their slabs", {-0.5f, 0.25f, 2}, {0.0f, -0.0f, -2}, 100, 1, 1},
        {"tiny x inside its slab", {-0.5f, 0.25f, 2}, {1e-9f, 0, -2}, 100, 1, 1},
        {"oblique ray", {-3, 0.5f, 2}, {1, 0, -1}, 100, 1, 2},
        {"axis-parallel ray beside the scene", {-1.5f, 2.5f, 2}, {0, 0, -1}, 100, -1, 100},
        {"pointing away", {0.5f, -0.25f, 2}, {0, 0, 1}, 100, -1, 100},
    };
    for (const Case& c : cases) {
        const Both b = TraceBothPaths(s, c.o, c.d, c.tmax);
        for (int path = 0; path < 2; ++path) {
            const std::string what = std::string(c.what) + (path ? " (packet)" : " (single)");
            if (c.index == -2) {
                EXPECT_TRUE(b.index[path] == 0 || b.index[path] == 1) << what;
            } else {
                EXPECT_EQ(b.index[path], c.index) << what;
            }
            EXPECT_NEAR(b.t[path], c.t, 1e-6f) << what;
        }
    }
}

TEST(IntersectMO, BarycentricWeightsLocateTheHit) {
    Scene s(Squares(), TreeKind::SingleLeaf);
    // Triangle 0 has corners (-1,-1), (1,-1), (1,1): the point (0.5, -0.25)
    // has weights 0.25, 0.375 and 0.375.
    const float o[3] = {0.5f, -0.25f, 2}, d[3] = {0, 0, -1};
    const Both b = TraceBothPaths(s, o, d, 100);
    for (int path = 0; path < 2; ++path) {
        EXPECT_EQ(b.index[path], 0);
        EXPECT_NEAR(b.u[path], 0.25f, 1e-6f);
        EXPECT_NEAR(b.v[path], 0.375f, 1e-6f);
    }
}

// The box in the context decides: an axis-parallel ray whose origin lies on
// a box face misses although a triangle lies below it, one just inside hits.
TEST(IntersectMO, OriginOnABoxFaceMisses) {
    Scene s(Squares(), TreeKind::SingleLeaf);
    s.box = {{-0.5f, -0.5f, -2}, {0.5f, 0.5f, 3}};
    const float d[3] = {0, 0, -1};
    const float onFace[3] = {0.5f, 0.0f, 2}, inside[3] = {0.49f, 0.0f, 2};
    const Both miss = TraceBothPaths(s, onFace, d, 100);
    EXPECT_EQ(miss.index[0], -1);  // strict inside test of the single-ray path
    const Both hit = TraceBothPaths(s, inside, d, 100);
    EXPECT_EQ(hit.index[0], 0);
    EXPECT_EQ(hit.index[1], 0);
}

// Two coplanar copies of triangle 0 and one 5e-6 nearer: the single-ray path
// keeps the first tested within the 1e-5 margin; the packet path takes any
// strictly nearer hit.
TEST(IntersectMO, HitsWithinTheMarginKeepTheFirstTested) {
    Scene s(MakeMesh({{-1, -1, 0},
                      {1, -1, 0},
                      {1, 1, 0},
                      {-1, -1, 0},
                      {1, -1, 0},
                      {1, 1, 0},
                      {-1, -1, 5e-6f},
                      {1, -1, 5e-6f},
                      {1, 1, 5e-6f}}),
            TreeKind::SingleLeaf);
    const float o[3] = {0.5f, -0.25f, 2}, d[3] = {0, 0, -1};
    const Both b = TraceBothPaths(s, o, d, 100);
    EXPECT_EQ(b.index[0], 0);
    EXPECT_EQ(b.t[0], 2.0f);
    EXPECT_EQ(b.index[1], 2);
}

// A ray that grazes the plane of a triangle (|dn| below 1.1920929e-6) is no
// hit on the single-ray path; the packet test has no such threshold.
TEST(IntersectMO, NearlyParallelRaysHitOnlyOnThePacketPath) {
    Scene s(Squares(), TreeKind::SingleLeaf);
    const float o[3] = {-0.9f, 0.1f, 1e-7f}, d[3] = {1, 0, -1e-6f};
    const Both b = TraceBothPaths(s, o, d, 100);
    EXPECT_EQ(b.index[0], -1);
    EXPECT_EQ(b.index[1], 1);
    EXPECT_NEAR(b.t[1], 0.1f, 1e-3f);
}

namespace {

// Random rays over a real mesh, compared with the brute-force reference:
// origins inside the box or on the surface, random directions and lengths.
void RandomRaysAgainstReference(const char* meshName, TreeKind kind, int32_t width, int32_t height,
                                int32_t offset) {
    Mesh mesh;
    if (!LoadPly(MeshPath(meshName), &mesh)) FAIL() << MeshMissing(meshName);
    Scene s(std::move(mesh), kind);
    const int32_t n = width * height;
    RayArrays r(n, offset);
    std::mt19937 rng(uint32_t(n * 31 + offset));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), dir(-1.0f, 1.0f);
    for (int32_t i = 0; i < n; ++i) {
        float o[3], d[3];
        if (i % 2 == 0) {
            for (int a = 0; a < 3; ++a)
                o[a] = s.box.min[a] + (s.box.max[a] - s.box.min[a]) * unit(rng);
        } else {  // a point on a triangle: a secondary ray
            const int32_t t = int32_t(rng() % uint32_t(s.mesh.triangleCount()));
            float a = unit(rng), b = unit(rng) * (1 - a);
            for (int k = 0; k < 3; ++k)
                o[k] = a * (&s.Corner(t, 0).x)[k] + b * (&s.Corner(t, 1).x)[k] +
                       (1 - a - b) * (&s.Corner(t, 2).x)[k];
        }
        for (float& c : d) c = dir(rng) * (0.5f + unit(rng));
        r.SetRay(i, o, d, i % 5 == 0 ? 0.2f * s.Diagonal() : 1e30f);
    }
    ASSERT_EQ(TraceMO(r, s.context, width, height), StatusOk);
    int hits = 0;
    for (int32_t i = 0; i < n; ++i) {
        float o[3], d[3];
        r.Origin(i, o);
        r.Direction(i, d);
        const float tmax = i % 5 == 0 ? 0.2f * s.Diagonal() : 1e30f;
        const size_t k = r.At(i);
        hits += r.index[k] >= 0;
        ExpectNearest(s, o, d, tmax, r.index[k], r.distance[k], r.u[k], r.v[k], 0.0,
                      std::string(meshName) + " ray " + std::to_string(i));
        if (r.index[k] < 0) {
            EXPECT_EQ(r.distance[k], tmax);
        }
    }
    EXPECT_GT(hits, n / 4);
}

}  // namespace

TEST(IntersectMO, RandomRaysMatchTheReferenceOnTheSingleRayPath) {
    RandomRaysAgainstReference("homer", TreeKind::SAH, 20, kSlowBuild ? 5 : 15, 1);
    RandomRaysAgainstReference("homer", TreeKind::Median, 20, kSlowBuild ? 5 : 15, 1);
    if (!kSlowBuild) RandomRaysAgainstReference("bunny", TreeKind::SAH, 24, 10, 1);
}

TEST(IntersectMO, RandomRaysMatchTheReferenceOnThePacketPath) {
    RandomRaysAgainstReference("homer", TreeKind::SAH, 16, kSlowBuild ? 4 : 16, 0);
    RandomRaysAgainstReference("homer", TreeKind::Median, 16, kSlowBuild ? 4 : 16, 0);
    if (!kSlowBuild) RandomRaysAgainstReference("bunny", TreeKind::SAH, 16, 16, 0);
}

TEST(IntersectMO, SingleLeafTreeGivesTheSameNearestHits) {
    RandomRaysAgainstReference("homer", TreeKind::SingleLeaf, 8, kSlowBuild ? 4 : 8, 1);
    RandomRaysAgainstReference("homer", TreeKind::SingleLeaf, 8, kSlowBuild ? 4 : 8, 0);
}

// A chain of 60 interior nodes, each split below the last, with the ray's
// interval straddling every split: the walk would push 60 far cells (empty
// leaves), more than the 50 a tree from the builder can need. The walk
// stays within its stack and still reaches the triangle in the deepest cell.
TEST(IntersectMO, TreesDeeperThanTheBuilderMakesStayWithinTheStack) {
    Scene s(MakeMesh({{0.1f, -1, -1}, {0.1f, 1, -1}, {0.1f, 0, 1}}), TreeKind::SingleLeaf);
    s.box = {{-2, -2, -2}, {2, 2, 2}};
    std::vector<lumr::KdNode> nodes(2);
    size_t at = 0;
    for (int level = 0; level < 60; ++level) {
        const size_t pair = nodes.size();
        nodes.resize(pair + 2);
        nodes[at] = lumr::KdNode::Interior(0, uint32_t(pair - at) * 8, 0.9f - 0.01f * level);
        nodes[pair + 1] = lumr::KdNode::ListLeaf(8, 0);  // empty
        at = pair;
    }
    nodes[at] = lumr::KdNode::Inline1(0);
    s.tree.assign(reinterpret_cast<const uint32_t*>(nodes.data()),
                  reinterpret_cast<const uint32_t*>(nodes.data() + nodes.size()));
    s.context.kdTreeRoot = reinterpret_cast<const KDTreeNode*>(s.tree.data());
    const float o[3] = {-1, 0, 0}, d[3] = {1, 0, 0};
    const Both b = TraceBothPaths(s, o, d, 100);
    for (int path = 0; path < 2; ++path) {
        EXPECT_EQ(b.index[path], 0) << path;
        EXPECT_NEAR(b.t[path], 1.1f, 1e-6f) << path;
    }
}
