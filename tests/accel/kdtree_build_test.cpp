// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "alloc_monitor.h"
#include "kdtree_reader.h"
#include "lumr.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

constexpr uint32_t kSah = KDTreeBuildSAH;
constexpr uint32_t kSingle = KDTreeBuildSingleLeaf;

// A built tree, released at the end of the scope.
struct Tree {
    KDTreeNode* root = nullptr;
    int32_t size = 0;
    Status status = StatusOk;
    Tree() = default;
    Tree(const Tree&) = delete;
    ~Tree() { lumrKDTreeFree(root); }
    std::vector<uint32_t> words() const {
        std::vector<uint32_t> w(static_cast<size_t>(size) / 4);
        if (root) std::memcpy(w.data(), root, w.size() * 4);
        return w;
    }
};

void Build(Tree* t, const std::vector<Point3D>& v, const std::vector<int32_t>& idx,
           const KDTreeBuildParams& params) {
    t->status = lumrKDTreeBuildAlloc(&t->root, v.data(), idx.data(), static_cast<int32_t>(v.size()),
                                     static_cast<int32_t>(idx.size() / 4), &t->size, &params);
}

uint32_t FloatBits(float f) { return Bits(f); }

// Triangles (0,0,0) (1,1,0) (0,1,1) shifted by x0 on x.
void AddTriangle(std::vector<Point3D>* v, std::vector<int32_t>* idx, float x0) {
    const int32_t b = static_cast<int32_t>(v->size());
    v->push_back({x0, 0, 0});
    v->push_back({x0 + 1, 1, 0});
    v->push_back({x0, 1, 1});
    idx->insert(idx->end(), {b, b + 1, b + 2, -1});
}

// count small random triangles in [0, 10]^3.
void RandomMesh(int count, uint32_t seed, std::vector<Point3D>* v, std::vector<int32_t>* idx) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(0.0f, 10.0f), off(-0.6f, 0.6f);
    for (int t = 0; t < count; ++t) {
        const Point3D c = {pos(rng), pos(rng), pos(rng)};
        const int32_t b = static_cast<int32_t>(v->size());
        for (int k = 0; k < 3; ++k) v->push_back({c.x + off(rng), c.y + off(rng), c.z + off(rng)});
        idx->insert(idx->end(), {b, b + 1, b + 2, 12345});
    }
}

void VertexBox(const std::vector<Point3D>& v, float lo[3], float hi[3]) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::numeric_limits<float>::max();
        hi[a] = -lo[a];
    }
    for (const Point3D& p : v) {
        const float c[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
        }
    }
}

double Coord(const Point3D& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }

// Whether the triangle, clipped in double precision to the box grown by tol
// on every side, keeps at least minPoints distinct points (3: a piece with
// area or extent, as the build keeps; 1: it touches the box).
bool TriangleMeetsBox(const Point3D corners[3], const float lo[3], const float hi[3], double tol,
                      size_t minPoints = 1) {
    std::vector<std::array<double, 3>> poly;
    for (int k = 0; k < 3; ++k)
        poly.push_back({Coord(corners[k], 0), Coord(corners[k], 1), Coord(corners[k], 2)});
    for (int a = 0; a < 3; ++a) {
        for (int side = 0; side < 2; ++side) {
            const double plane = side == 0 ? lo[a] - tol : hi[a] + tol;
            auto inside = [&](const std::array<double, 3>& p) {
                return side == 0 ? p[a] >= plane : p[a] <= plane;
            };
            std::vector<std::array<double, 3>> out;
            for (size_t i = 0; i < poly.size(); ++i) {
                const auto& p = poly[i];
                const auto& q = poly[(i + 1) % poly.size()];
                if (inside(p)) out.push_back(p);
                if (inside(p) != inside(q)) {
                    const double t = (plane - p[a]) / (q[a] - p[a]);
                    out.push_back({p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t,
                                   p[2] + (q[2] - p[2]) * t});
                }
            }
            poly = out;
            if (poly.empty()) return false;
        }
    }
    std::sort(poly.begin(), poly.end());
    return size_t(std::unique(poly.begin(), poly.end()) - poly.begin()) >= minPoints;
}

// Whether some leaf whose cell contains p (within tol of a split plane, both
// sides are taken) holds triangle t.
bool PointReachesTriangle(const KDTreeNode* root, const float p[3], int32_t t, float tol) {
    std::vector<const uint8_t*> stack = {reinterpret_cast<const uint8_t*>(root)};
    while (!stack.empty()) {
        const uint8_t* node = stack.back();
        stack.pop_back();
        uint32_t w0, w1;
        std::memcpy(&w0, node, 4);
        std::memcpy(&w1, node + 4, 4);
        if (!(w0 & 0x80000000u)) {
            const uint8_t* pair = node + (w0 & ~7u);
            const float split = FromBits(w1), c = p[w0 & 3u];
            if (c <= split + tol) stack.push_back(pair);
            if (c >= split - tol) stack.push_back(pair + 8);
            continue;
        }
        std::vector<int32_t> tris;
        if (w1 & 0x80000000u) {
            const int32_t b = static_cast<int32_t>((w1 & 0x7FFFFFFCu) >> 2);
            const int32_t a = static_cast<int32_t>(w0 & 0x7FFFFFFFu);
            switch (w1 & 3u) {
                case 1:
                    tris = {a};
                    break;
                case 2:
                    tris = {a, b};
                    break;
                default:
                    tris = {b - (a >> 16), b, b + (a & 0xFFFF)};
            }
        } else {
            const uint8_t* list = node - static_cast<int32_t>(w0);
            for (uint32_t i = 0; i < w1; ++i) {
                int32_t tri;
                std::memcpy(&tri, list + 4 * i, 4);
                tris.push_back(tri);
            }
        }
        if (std::find(tris.begin(), tris.end(), t) != tris.end()) return true;
    }
    return false;
}

const KDTreeBuildParams kDefaultParams = {kSah, 50, 0.5f, 2048, nullptr};

}  // namespace

// ---------------------------------------------------------------- checks --

TEST(KDTreeBuild, ArgumentChecksInOrder) {
    const Point3D v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const int32_t idx[4] = {0, 1, 2, 0};
    KDTreeNode* const untouched = reinterpret_cast<KDTreeNode*>(uintptr_t(0x1234));
    const KDTreeBuildParams sah = {kSah, 10, 0.5f, 64, nullptr};
    const KDTreeBuildParams unknownTag = {0x12345678, 99, -5.0f, 0, nullptr};
    const KDTreeBuildParams singleDepthMinus1 = {kSingle, 0xFFFFFFFFu, 0.5f, 64, nullptr};
    const KDTreeBuildParams sahDepthMinus1 = {kSah, 0xFFFFFFFFu, 0.5f, 0, nullptr};
    const bool T = true, F = false;
    struct Case {
        bool tree, vertex, index, size, params;
        int32_t vertexCount, triangleCount;
        KDTreeBuildParams p;
        Status expected;
    } cases[] = {
        {F, T, T, T, T, 3, 1, sah, StatusNullPointer},
        {T, F, T, T, F, -1, -1, sah, StatusNullPointer},
        {T, T, F, T, T, 3, 1, sah, StatusNullPointer},
        {T, T, T, F, T, 3, 1, sah, StatusNullPointer},
        {T, T, T, T, F, -1, 1, sah, StatusBadSize},
        {T, T, T, T, F, 3, -1, sah, StatusBadSize},
        {T, T, T, T, F, 3, 1, sah, StatusNullPointer},
        {T, T, T, T, T, 3, 1, unknownTag, StatusBadArgument},
        {T, T, T, T, T, 3, 1, {kSingle, 51, 0.5f, 64, nullptr}, StatusBadParameters},
        {T, T, T, T, T, 3, 1, singleDepthMinus1, StatusBadParameters},
        {T, T, T, T, T, 3, 1, {kSah, 51, 0.5f, 64, nullptr}, StatusBadParameters},
        {T, T, T, T, T, 3, 1, sahDepthMinus1, StatusBadParameters},
        {T, T, T, T, T, 3, 1, {kSah, 50, -0.001f, 0, nullptr}, StatusBadParameters},
        {T, T, T, T, T, 3, 1, {kSah, 50, 1.001f, 0, nullptr}, StatusBadParameters},
        {T, T, T, T, T, 3, 1, {kSah, 50, 1.0f, 31, nullptr}, StatusOutOfMemory},
        {T, T, T, T, T, 3, 1, {kSah, 50, 0.0f, 32, nullptr}, StatusOutOfMemory},
    };
    for (const Case& c : cases) {
        KDTreeNode* tree = untouched;
        int32_t size = -7;
        Status st = lumrKDTreeBuildAlloc(c.tree ? &tree : nullptr, c.vertex ? v : nullptr,
                                         c.index ? idx : nullptr, c.vertexCount, c.triangleCount,
                                         c.size ? &size : nullptr, c.params ? &c.p : nullptr);
        EXPECT_EQ(st, c.expected) << "case " << (&c - cases);
        EXPECT_EQ(tree, untouched);
        EXPECT_EQ(size, -7);
    }
}

// A NaN subdivision factor passes both range tests.
TEST(KDTreeBuild, NaNFactorIsAccepted) {
    std::vector<Point3D> v;
    std::vector<int32_t> idx;
    AddTriangle(&v, &idx, 0);
    Tree t;
    Build(&t, v, idx, {kSah, 50, std::numeric_limits<float>::quiet_NaN(), 256, nullptr});
    EXPECT_EQ(t.status, StatusOk);
}

// ------------------------------------------------------ hand-derived trees --

TEST(KDTreeBuild, EmptyMeshIsOneEmptyListLeafInBothModes) {
    const Point3D v[1] = {{0, 0, 0}};
    const int32_t idx[4] = {0, 0, 0, 0};
    for (KDTreeBuildParams p : {KDTreeBuildParams{kSingle, 0, 0, 0, nullptr},
                                KDTreeBuildParams{kSah, 50, 0.5f, 33, nullptr}}) {
        for (int32_t vertexCount : {0, 1}) {
            KDTreeNode* tree = nullptr;
            int32_t size = 0;
            ASSERT_EQ(lumrKDTreeBuildAlloc(&tree, v, idx, vertexCount, 0, &size, &p), StatusOk);
            ASSERT_EQ(size, 16);
            uint32_t w[4];
            std::memcpy(w, tree, 16);
            EXPECT_EQ(w[0], 0xFFFFFFF0u);
            EXPECT_EQ(w[1], 0u);
            EXPECT_EQ(w[2], 0u);
            EXPECT_EQ(w[3], 0u);
            lumrKDTreeFree(tree);
        }
    }
}

// The single-leaf build reads neither the vertices nor the SAH fields.
TEST(KDTreeBuild, SingleLeafModeListsEveryTriangle) {
    std::vector<Point3D> v = {{std::nanf(""), 0, 0}};
    std::vector<int32_t> idx(12, 99);
    const BoundBox* bogusBox = reinterpret_cast<const BoundBox*>(uintptr_t(8));
    Tree t;
    Build(&t, v, idx, {kSingle, 50, -3.0f, 0, bogusBox});
    ASSERT_EQ(t.status, StatusOk);
    ASSERT_EQ(t.size, 28);
    EXPECT_EQ(t.words(), std::vector<uint32_t>({0xFFFFFFF0u, 3, 0, 0, 0, 1, 2}));
}

// Depth 0: the root is a leaf of every triangle in triangle order, inline up
// to three triangles.
TEST(KDTreeBuild, DepthZeroGivesTheRootLeafInItsEncodings) {
    struct Case {
        int triangles;
        std::vector<uint32_t> words;
    } cases[] = {
        {1, {0x80000000u, 0x80000001u, 0, 0}},
        {2, {0x80000001u, 0x80000002u, 0, 0}},  // word1 takes the first
        {3, {0x80010001u, 0x80000007u, 0, 0}},  // lo 0, mid 1, hi 2
        {4, {0xFFFFFFF0u, 4, 0, 0, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<Point3D> v;
        std::vector<int32_t> idx;
        for (int i = 0; i < c.triangles; ++i) AddTriangle(&v, &idx, 3.0f * i);
        Tree t;
        Build(&t, v, idx, {kSah, 0, 0.5f, 256, nullptr});
        ASSERT_EQ(t.status, StatusOk);
        EXPECT_EQ(t.size, static_cast<int32_t>(4 * c.words.size()));
        EXPECT_EQ(t.words(), c.words) << c.triangles << " triangles";
    }
}

// Two unit triangles at x in [0, 1] and [9, 10] with p = 1: the root splits
// at x = 1 (cost 2 x 11 against 42); the upper cell [1, 10] cuts off its empty
// space at x = 9 (cost 2 x 0.7 x 1.5 against 19), leaving an empty leaf; the
// remaining cells are cheaper as leaves.
TEST(KDTreeBuild, HandDerivedSplitsAndEmptySpace) {
    std::vector<Point3D> v;
    std::vector<int32_t> idx;
    AddTriangle(&v, &idx, 0);
    AddTriangle(&v, &idx, 9);
    Tree t;
    Build(&t, v, idx, {kSah, 50, 1.0f, 256, nullptr});
    ASSERT_EQ(t.status, StatusOk);
    ASSERT_EQ(t.size, 48);
    EXPECT_EQ(t.words(), std::vector<uint32_t>({
                             16, FloatBits(1.0f), 0, 0,  // root: x = 1, pair at 16
                             0x80000000u, 0x80000001u,   // [16] triangle 0
                             8, FloatBits(9.0f),         // [24] x = 9, pair at 32
                             0xFFFFFFF0u, 0,             // [32] empty, list at 48
                             0x80000001u, 0x80000001u,   // [40] triangle 1
                         }));
    // p = 0.5 raises the leaf threshold above the saving: one leaf.
    Tree shallow;
    Build(&shallow, v, idx, {kSah, 50, 0.5f, 256, nullptr});
    ASSERT_EQ(shallow.status, StatusOk);
    EXPECT_EQ(shallow.words(), std::vector<uint32_t>({0x80000001u, 0x80000002u, 0, 0}));
}

// A triangle in the lower z face of the clip box: no empty-space candidate on
// z, the face candidate at z = 0 keeps it below with the 0.7 factor and wins;
// the upper child is an empty leaf.
TEST(KDTreeBuild, PlanarTriangleInTheLowerFace) {
    const std::vector<Point3D> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<int32_t> idx = {0, 1, 2, 0};
    const BoundBox box = {{0, 0, 0}, {1, 1, 1}};
    Tree t;
    Build(&t, v, idx, {kSah, 50, 1.0f, 256, &box});
    ASSERT_EQ(t.status, StatusOk);
    EXPECT_EQ(t.words(), std::vector<uint32_t>({0x12, 0, 0, 0,             // z = 0, pair at 16
                                                0x80000000u, 0x80000001u,  // triangle 0
                                                0xFFFFFFF8u, 0}));         // empty, list at 32
}

// Leaves named by a clip box that keeps three chosen triangles of many; the
// others lie outside it and are dropped.
TEST(KDTreeBuild, InlineLimitsOfThreeTriangleLeaves) {
    struct Case {
        int32_t lo, mid, hi;
        bool inlineLeaf;
    } cases[] = {
        {5, 7, 9, true},         {5, 7, 65542, true},      {5, 7, 65543, false},
        {1, 32768, 32769, true}, {0, 32768, 32769, false},
    };
    const BoundBox box = {{0, 0, 0}, {1, 1, 1}};
    for (const Case& c : cases) {
        std::vector<Point3D> v = {{0.1f, 0.1f, 0.5f}, {0.9f, 0.1f, 0.5f}, {0.1f, 0.9f, 0.5f},
                                  {5, 5, 5},          {6, 5, 5},          {5, 6, 5}};
        std::vector<int32_t> idx(4 * static_cast<size_t>(c.hi + 1));
        for (int32_t t = 0; t <= c.hi; ++t) {
            const bool kept = t == c.lo || t == c.mid || t == c.hi;
            for (int k = 0; k < 3; ++k) idx[4 * t + k] = (kept ? 0 : 3) + k;
        }
        Tree t;
        Build(&t, v, idx, {kSah, 0, 0.5f, 256, &box});
        ASSERT_EQ(t.status, StatusOk);
        const std::vector<uint32_t> w = t.words();
        if (c.inlineLeaf) {
            ASSERT_EQ(t.size, 16);
            EXPECT_EQ(w[0], 0x80000000u | uint32_t(c.mid - c.lo) << 16 | uint32_t(c.hi - c.mid));
            EXPECT_EQ(w[1], 0x80000003u | uint32_t(c.mid) << 2);
        } else {
            EXPECT_EQ(w, std::vector<uint32_t>({0xFFFFFFF0u, 3, 0, 0, uint32_t(c.lo),
                                                uint32_t(c.mid), uint32_t(c.hi)}));
        }
    }
}

TEST(KDTreeBuild, ClipBoxWithoutTrianglesGivesAnEmptyLeaf) {
    std::vector<Point3D> v;
    std::vector<int32_t> idx;
    RandomMesh(50, 1, &v, &idx);
    const BoundBox box = {{20, 20, 20}, {30, 30, 30}};
    Tree t;
    Build(&t, v, idx, {kSah, 50, 0.5f, 256, &box});
    ASSERT_EQ(t.status, StatusOk);
    EXPECT_EQ(t.words(), std::vector<uint32_t>({0xFFFFFFF0u, 0, 0, 0}));
}

// ------------------------------------------------------------- memory --

// The minimum test: 12V + 52T + 33554676 bytes. With T = 0, V = 87361 it is
// exactly 33 MiB.
TEST(KDTreeBuild, MinimumMemory) {
    std::vector<Point3D> v(87362, Point3D{1, 2, 3});
    const int32_t idx[4] = {0, 0, 0, 0};
    KDTreeBuildParams p = {kSah, 50, 0.5f, 33, nullptr};
    KDTreeNode* tree = nullptr;
    int32_t size = 0;
    EXPECT_EQ(lumrKDTreeBuildAlloc(&tree, v.data(), idx, 87362, 0, &size, &p), StatusOutOfMemory);
    ASSERT_EQ(lumrKDTreeBuildAlloc(&tree, v.data(), idx, 87361, 0, &size, &p), StatusOk);
    lumrKDTreeFree(tree);
}

// Polygon records keep the triangle number above a 5-bit vertex count in 32
// bits, so an SAH build numbers at most 2^27 triangles. One more is refused
// before any array is read (the index array here holds a single triangle),
// with a limit large enough to pass the minimum test.
TEST(KDTreeBuild, TriangleCountBeyondTheRecordNumbering) {
    const Point3D v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const int32_t idx[4] = {0, 1, 2, 0};
    const KDTreeBuildParams p = {kSah, 50, 0.5f, 8192, nullptr};
    KDTreeNode* tree = reinterpret_cast<KDTreeNode*>(uintptr_t(0x40));
    int32_t size = -3;
    EXPECT_EQ(lumrKDTreeBuildAlloc(&tree, v, idx, 3, (1 << 27) + 1, &size, &p), StatusBadSize);
    EXPECT_EQ(tree, reinterpret_cast<KDTreeNode*>(uintptr_t(0x40)));
    EXPECT_EQ(size, -3);
}

// After the fixed charges (204 bytes, the four event arrays and the two
// 16 MiB arenas) every 16 MiB pool chunk needs 16777236 bytes of budget.
// One leaf takes a chunk of vertex arrays and one of index lists; a split
// takes a chunk of node records as well.
TEST(KDTreeBuild, PoolChunksNeedTheirBudget) {
    std::vector<Point3D> v;
    std::vector<int32_t> idx;
    AddTriangle(&v, &idx, 0);
    const int64_t fixed = 204 + 16 + (int64_t(2) << 24);
    ASSERT_LT(64 * (int64_t(1) << 20), fixed + 2 * 16777236);
    ASSERT_GE(65 * (int64_t(1) << 20), fixed + 2 * 16777236);
    for (uint32_t mib : {64u, 65u}) {
        ResetAllocMonitor();
        Tree t;
        Build(&t, v, idx, {kSah, 0, 0.5f, mib, nullptr});
        EXPECT_EQ(t.status, mib == 64 ? StatusAllocFailed : StatusOk) << mib;
        EXPECT_EQ(GetAllocStats().liveBlocks, t.status == StatusOk ? 1 : 0);
    }
    // The two-triangle tree of HandDerivedSplitsAndEmptySpace: three chunks.
    AddTriangle(&v, &idx, 9);
    const int64_t fixed2 = 204 + 32 + (int64_t(2) << 24);
    ASSERT_LT(80 * (int64_t(1) << 20), fixed2 + 3 * 16777236);
    ASSERT_GE(81 * (int64_t(1) << 20), fixed2 + 3 * 16777236);
    for (uint32_t mib : {80u, 81u}) {
        Tree t;
        Build(&t, v, idx, {kSah, 50, 1.0f, mib, nullptr});
        EXPECT_EQ(t.status, mib == 80 ? StatusAllocFailed : StatusOk) << mib;
    }
}

// Each identical large triangle cut by the clip box leaves new vertices in
// the vertex arena (16 MiB for three vertices, 1398101 vertices); 400000 of
// them overflow it.
TEST(KDTreeBuild, FullVertexArenaFails) {
    const std::vector<Point3D> v = {{-10, -10, 0.5f}, {30, -10, 0.5f}, {-10, 30, 0.5f}};
    const int n = 400000;
    std::vector<int32_t> idx;
    for (int t = 0; t < n; ++t) idx.insert(idx.end(), {0, 1, 2, 0});
    const BoundBox box = {{0, 0, 0}, {1, 1, 1}};
    ResetAllocMonitor();
    Tree t;
    Build(&t, v, idx, {kSah, 50, 0.5f, 512, &box});
    EXPECT_EQ(t.status, StatusAllocFailed);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(GetAllocStats().liveBlocks, 0);
    // A tenth of them fit.
    idx.resize(idx.size() / 10);
    Tree fits;
    Build(&fits, v, idx, {kSah, 50, 0.5f, 512, &box});
    EXPECT_EQ(fits.status, StatusOk);
}

// 400000 random triangles over a floor: two triangles in the plane y = -1
// reaching 10 beyond them in x and z. The first splits cut off the floor and
// the margins around the triangles, each sending almost every polygon to one
// side, so a build that kept a split node's records until its subtree was
// done would hold several copies of the whole list and overflow the record
// arena (1398101 records, 3.5 per triangle) by depth 5. The records of a
// split node are taken back at once: the build succeeds and covers every
// triangle.
TEST(KDTreeBuild, SplitNodesGiveTheirRecordsBack) {
    std::vector<Point3D> v;
    std::vector<int32_t> idx;
    RandomMesh(400000, 3, &v, &idx);
    const int32_t b = static_cast<int32_t>(v.size());
    v.insert(v.end(), {{-10, -1, -10}, {20, -1, -10}, {20, -1, 20}, {-10, -1, 20}});
    idx.insert(idx.end(), {b, b + 1, b + 2, 0, b, b + 2, b + 3, 0});
    Tree t;
    Build(&t, v, idx, {kSah, 6, 0.5f, 512, nullptr});
    ASSERT_EQ(t.status, StatusOk);
    float lo[3], hi[3];
    VertexBox(v, lo, hi);
    TreeLayout layout = TreeReader(t.root, t.size).Read(lo, hi);
    ASSERT_EQ(layout.error, "");
    EXPECT_EQ(layout.maxDepth, 6);
    std::vector<char> seen(idx.size() / 4, 0);
    for (const TreeLeaf& leaf : layout.leaves)
        for (int32_t tri : leaf.triangles) seen[static_cast<size_t>(tri)] = 1;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
}

// Failing each allocation of a build in turn: StatusOutOfMemory, outputs
// untouched and every block released; with no failure the tree is the only
// block left.
TEST(KDTreeBuild, EveryAllocationFailureReleasesEverything) {
    std::vector<Point3D> v;
    std::vector<int32_t> idx;
    RandomMesh(300, 5, &v, &idx);
    const BoundBox box = {{1, 1, 1}, {9, 9, 9}};
    for (const KDTreeBuildParams& p : {kDefaultParams, KDTreeBuildParams{kSah, 50, 0.5f, 256, &box},
                                       KDTreeBuildParams{kSingle, 0, 0, 0, nullptr}}) {
        ResetAllocMonitor();
        Tree reference;
        Build(&reference, v, idx, p);
        ASSERT_EQ(reference.status, StatusOk);
        const int64_t calls = GetAllocStats().mallocCalls;
        ASSERT_EQ(GetAllocStats().liveBlocks, 1);
        ASSERT_GE(calls, p.buildMode == kSah ? 8 : 1);
        for (int64_t n = 1; n <= calls; ++n) {
            ResetAllocMonitor();
            FailAllocationNumber(n);
            KDTreeNode* tree = reinterpret_cast<KDTreeNode*>(uintptr_t(0x40));
            int32_t size = -3;
            EXPECT_EQ(lumrKDTreeBuildAlloc(&tree, v.data(), idx.data(), int32_t(v.size()),
                                           int32_t(idx.size() / 4), &size, &p),
                      StatusOutOfMemory)
                << "allocation " << n;
            EXPECT_EQ(tree, reinterpret_cast<KDTreeNode*>(uintptr_t(0x40)));
            EXPECT_EQ(size, -3);
            EXPECT_EQ(GetAllocStats().liveBlocks, 0) << "allocation " << n;
        }
        FailAllocationNumber(0);
    }
}

// A polygon whose first vertex is NaN has NaN extents: a planar event that
// the sweep counts above any position. Here the z split at 0 keeps the
// planar polygons at 0 below, and the NaN polygon follows them there, so the
// counts differ from the search's: StatusInternalError, nothing returned,
// nothing kept. Random NaN vertices end in success or that error, never
// in a fault or a leak.
TEST(KDTreeBuild, NaNVerticesAreReportedOrSurvived) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Point3D> v = {{0, 0, 0},       {1, 0, 0},          {0, 1, 0},
                                    {0, 0, 1},       {1, 0, 1},          {0, 1, 1},
                                    {nan, nan, nan}, {0.2f, 0.2f, 0.5f}, {0.3f, 0.2f, 0.6f}};
    const std::vector<int32_t> idx = {0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0};
    ResetAllocMonitor();
    Tree t;
    Build(&t, v, idx, {kSah, 50, 1.0f, 256, nullptr});
    EXPECT_EQ(t.status, StatusInternalError);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(t.size, 0);
    EXPECT_EQ(GetAllocStats().liveBlocks, 0);

    std::vector<Point3D> soup;
    std::vector<int32_t> soupIdx;
    RandomMesh(400, 9, &soup, &soupIdx);
    soup[7] = {nan, 1, 1};
    soup[100] = {nan, nan, nan};
    soup[200].z = nan;
    const BoundBox box = {{0, 0, 0}, {10, 10, 10}};
    for (const BoundBox* clip : {static_cast<const BoundBox*>(nullptr), &box}) {
        ResetAllocMonitor();
        Tree r;
        Build(&r, soup, soupIdx, {kSah, 50, 0.5f, 256, clip});
        EXPECT_TRUE(r.status == StatusOk || r.status == StatusInternalError) << r.status;
        EXPECT_EQ(GetAllocStats().liveBlocks, r.status == StatusOk ? 1 : 0);
    }
}

// ------------------------------------------------------------ structure --

struct MeshCase {
    const char* name;
    bool clip;
};

void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name << (c.clip ? " clipped" : ""); }

class KDTreeMesh : public ::testing::TestWithParam<MeshCase> {};

// On the real meshes: a valid layout; every triangle (that meets the clip
// box) in some leaf; every leaf triangle meets its leaf's cell; points on each
// triangle lead down to a leaf holding it; the same bytes from a second build
// and from a byte copy of the tree.
TEST_P(KDTreeMesh, StructureAndCoverage) {
    const MeshCase& c = GetParam();
    Mesh mesh;
    if (!LoadPly(MeshPath(c.name), &mesh)) FAIL() << MeshMissing(c.name);
    float lo[3], hi[3];
    VertexBox(mesh.vertices, lo, hi);
    BoundBox clip;
    KDTreeBuildParams p = kDefaultParams;
    if (c.clip) {
        // The lower-left-front part of the mesh, cutting through it.
        for (int a = 0; a < 3; ++a) {
            clip.min[a] = lo[a] - 1.0f;
            clip.max[a] = lo[a] + (hi[a] - lo[a]) * 0.6f;
            lo[a] = clip.min[a];
            hi[a] = clip.max[a];
        }
        p.clipBox = &clip;
    }
    Tree t;
    Build(&t, mesh.vertices, mesh.indices, p);
    ASSERT_EQ(t.status, StatusOk);

    TreeLayout layout = TreeReader(t.root, t.size).Read(lo, hi);
    ASSERT_EQ(layout.error, "");
    EXPECT_GT(layout.leaves.size(), 100u);
    EXPECT_GT(layout.maxDepth, 10);

    const int32_t n = mesh.triangleCount();
    auto corners = [&](int32_t tri, Point3D out[3]) {
        for (int k = 0; k < 3; ++k) out[k] = mesh.vertices[mesh.indices[4 * tri + k]];
    };
    double extent = 0;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, double(hi[a]) - lo[a]);
    const double tol = extent * 1e-6;
    std::vector<int> seen(n, 0);
    for (const TreeLeaf& leaf : layout.leaves) {
        for (int32_t tri : leaf.triangles) {
            ASSERT_TRUE(tri >= 0 && tri < n) << tri;
            ++seen[tri];
            Point3D v[3];
            corners(tri, v);
            ASSERT_TRUE(TriangleMeetsBox(v, leaf.min, leaf.max, tol)) << "triangle " << tri;
        }
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.02, 0.98);
    const float* clipMin = c.clip ? clip.min : nullptr;
    for (int32_t tri = 0; tri < n; ++tri) {
        Point3D v[3];
        corners(tri, v);
        const bool meets = !c.clip || TriangleMeetsBox(v, clip.min, clip.max, 0.0, 3);
        if (!meets) {
            ASSERT_EQ(seen[tri], 0) << "triangle " << tri << " lies outside the clip box";
            continue;
        }
        ASSERT_GT(seen[tri], 0) << "triangle " << tri << " is in no leaf";
        // Random points on the triangle (inside the clip box) reach it.
        for (int s = 0; s < 3; ++s) {
            double a = unit(rng), b = unit(rng) * (1 - a);
            float pt[3];
            for (int k = 0; k < 3; ++k)
                pt[k] =
                    float(a * Coord(v[0], k) + b * Coord(v[1], k) + (1 - a - b) * Coord(v[2], k));
            bool inside = true;
            for (int k = 0; k < 3 && clipMin; ++k)
                inside = inside && pt[k] >= clip.min[k] && pt[k] <= clip.max[k];
            if (!inside) continue;
            ASSERT_TRUE(PointReachesTriangle(t.root, pt, tri, float(tol))) << "triangle " << tri;
        }
    }

    // Deterministic and relocatable.
    Tree again;
    Build(&again, mesh.vertices, mesh.indices, p);
    ASSERT_EQ(again.status, StatusOk);
    ASSERT_EQ(again.size, t.size);
    EXPECT_EQ(std::memcmp(again.root, t.root, static_cast<size_t>(t.size)), 0);
    std::vector<uint64_t> copy(static_cast<size_t>(t.size + 7) / 8);
    std::memcpy(copy.data(), t.root, static_cast<size_t>(t.size));
    TreeLayout moved =
        TreeReader(reinterpret_cast<const KDTreeNode*>(copy.data()), t.size).Read(lo, hi);
    ASSERT_EQ(moved.error, "");
    ASSERT_EQ(moved.leaves.size(), layout.leaves.size());
    for (size_t i = 0; i < moved.leaves.size(); ++i)
        ASSERT_EQ(moved.leaves[i].triangles, layout.leaves[i].triangles);
}

INSTANTIATE_TEST_SUITE_P(RealMeshes, KDTreeMesh,
                         ::testing::Values(MeshCase{"homer", false}, MeshCase{"homer", true},
                                           MeshCase{"bunny", false}, MeshCase{"bunny", true}),
                         [](const ::testing::TestParamInfo<MeshCase>& info) {
                             return std::string(info.param.name) +
                                    (info.param.clip ? "Clipped" : "");
                         });

// Random triangle soups, with and without a clip box, at several depths and
// factors: a valid layout and every triangle reachable.
TEST(KDTreeBuild, RandomSoupsAreCovered) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::vector<Point3D> v;
        std::vector<int32_t> idx;
        RandomMesh(kSlowBuild ? 300 : 1500, seed, &v, &idx);
        // Some axis-aligned planar triangles sharing planes.
        for (int i = 0; i < 40; ++i) {
            const int32_t b = static_cast<int32_t>(v.size());
            const float z = float(i % 4) * 2.5f;
            v.push_back({float(i % 10), 1, z});
            v.push_back({float(i % 10) + 1, 1, z});
            v.push_back({float(i % 10), 2, z});
            idx.insert(idx.end(), {b, b + 1, b + 2, 0});
        }
        const BoundBox box = {{2, 2, 2}, {8, 7, 7.5f}};
        const KDTreeBuildParams p = {kSah, 5 + 9 * (seed % 5), float(seed % 3) * 0.5f, 256,
                                     seed % 2 ? &box : nullptr};
        Tree t;
        Build(&t, v, idx, p);
        ASSERT_EQ(t.status, StatusOk) << seed;
        float lo[3], hi[3];
        VertexBox(v, lo, hi);
        if (p.clipBox) {
            std::copy(box.min, box.min + 3, lo);
            std::copy(box.max, box.max + 3, hi);
        }
        TreeLayout layout = TreeReader(t.root, t.size).Read(lo, hi);
        ASSERT_EQ(layout.error, "") << seed;
        EXPECT_LE(layout.maxDepth, int(p.maxDepth));
        std::set<int32_t> seen;
        for (const TreeLeaf& leaf : layout.leaves)
            seen.insert(leaf.triangles.begin(), leaf.triangles.end());
        for (int32_t tri = 0; tri < int32_t(idx.size() / 4); ++tri) {
            Point3D c[3];
            for (int k = 0; k < 3; ++k) c[k] = v[idx[4 * tri + k]];
            const bool meets = !p.clipBox || TriangleMeetsBox(c, box.min, box.max, 0.0, 3);
            EXPECT_EQ(seen.count(tri) > 0, meets) << "seed " << seed << " triangle " << tri;
        }
    }
}
