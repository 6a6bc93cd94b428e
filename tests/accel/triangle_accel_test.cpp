// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lumr.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

constexpr uint32_t kAxisAligned = 0x80000000u;

uint32_t Word(const TriangleAccel& r, int i) {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(&r) + 4 * i, 4);
    return w;
}

TriangleAccel Record(Point3D a, Point3D b, Point3D c) {
    const Point3D v[3] = {a, b, c};
    const int32_t idx[4] = {0, 1, 2, 0x7EADBEEF};  // the fourth word is never read
    TriangleAccel r;
    std::memset(&r, 0xAB, sizeof r);
    EXPECT_EQ(lumrTriangleAccelInit(&r, v, idx, 1), StatusOk);
    return r;
}

float Coord(const Point3D& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// The weights of the record's contract at point p, evaluated in double from
// the stored float32 words, and a bound on their rounding error: every stored
// word carries one float32 rounding.
struct Weights {
    double w0, w1, w2, tolerance;
};

Weights Evaluate(const TriangleAccel& r, const Point3D& p) {
    const int u = (r.axisCode >> 2) & 3, w = r.axisCode & 3;
    const double du = double(Coord(p, u)) - r.originU, dw = double(Coord(p, w)) - r.originW;
    const double a = du * r.edge1W, b = dw * r.edge1U, c = dw * r.edge0U, d = du * r.edge0W;
    const double tol = 1e-6 * (std::fabs(a) + std::fabs(b) + std::fabs(c) + std::fabs(d)) + 1e-12;
    return {a - b, c - d, 1.0 - (a - b) - (c - d), tol};
}

// Checks weights (1,0,0), (0,1,0), (0,0,1) at the three corners and that the
// corners lie in the record's plane.
void ExpectCornerContract(const TriangleAccel& r, const Point3D v[3]) {
    const double expected[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int c = 0; c < 3; ++c) {
        Weights wt = Evaluate(r, v[c]);
        EXPECT_NEAR(wt.w0, expected[c][0], wt.tolerance) << "corner " << c;
        EXPECT_NEAR(wt.w1, expected[c][1], wt.tolerance) << "corner " << c;
        EXPECT_NEAR(wt.w2, expected[c][2], 2 * wt.tolerance) << "corner " << c;
        const int k = (r.axisCode >> 4) & 3, u = (r.axisCode >> 2) & 3, w = r.axisCode & 3;
        const double du = double(Coord(v[c], u)) - r.originU;
        const double dw = double(Coord(v[c], w)) - r.originW;
        const double pk = r.originK - r.normalU * du - r.normalW * dw;
        const double scale = std::fabs(r.originK) + std::fabs(r.normalU * du) +
                             std::fabs(r.normalW * dw) + std::fabs(Coord(v[c], k));
        EXPECT_NEAR(pk, Coord(v[c], k), 1e-6 * scale + 1e-30) << "corner " << c;
    }
}

}  // namespace

TEST(TriangleAccel, RecordSizeIs40Bytes) {
    EXPECT_EQ(lumrTriangleAccelGetSize(nullptr), StatusNullPointer);
    int32_t size = -1;
    EXPECT_EQ(lumrTriangleAccelGetSize(&size), StatusOk);
    EXPECT_EQ(size, 40);
    EXPECT_EQ(sizeof(TriangleAccel), 40u);
}

TEST(TriangleAccel, NullPointersComeFirstAndEmptyCountsWriteNothing) {
    const Point3D v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const int32_t idx[4] = {0, 1, 2, 0};
    TriangleAccel r;
    std::memset(&r, 0xAB, sizeof r);
    for (int32_t count : {1, 0, -5}) {
        EXPECT_EQ(lumrTriangleAccelInit(nullptr, v, idx, count), StatusNullPointer);
        EXPECT_EQ(lumrTriangleAccelInit(&r, nullptr, idx, count), StatusNullPointer);
        EXPECT_EQ(lumrTriangleAccelInit(&r, v, nullptr, count), StatusNullPointer);
    }
    EXPECT_EQ(lumrTriangleAccelInit(&r, v, idx, 0), StatusOk);
    EXPECT_EQ(lumrTriangleAccelInit(&r, v, idx, -1), StatusOk);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Word(r, i), 0xABABABABu);
}

// V0 = (1,0,0), V1 = (0,1,0), V2 = (0,0,1): n = (1,1,1), so k = x by the tie
// rule, inv = 1, and the words are the edges themselves.
TEST(TriangleAccel, HandDerivedRecord) {
    TriangleAccel r = Record({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    EXPECT_EQ(r.axisCode, 6u);
    const float expected[9] = {1, 0, 1, 0, 1, 1, -1, 0, -1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Bits((&r.normalU)[i]), Bits(expected[i])) << "word " << i + 1;
}

// Axis codes of axis-aligned planes and of the tie-breaks between equal
// normal components; the winding decides the sign of det only.
TEST(TriangleAccel, AxisCodesAndTies) {
    struct Case {
        Point3D v0, v1, v2;
        uint32_t code;
        const char* what;
    } cases[] = {
        {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}, 33 | kAxisAligned, "plane z = 2, ccw from +z"},
        {{0, 1, 2}, {1, 0, 2}, {0, 0, 2}, 33 | kAxisAligned, "plane z = 2, cw from +z"},
        {{3, 0, 0}, {3, 1, 0}, {3, 0, 1}, 6 | kAxisAligned, "plane x = 3"},
        {{0, -1, 0}, {0, -1, 1}, {1, -1, 0}, 18 | kAxisAligned, "plane y = -1"},
        {{0, 0, 0}, {1, -1, 0}, {0, 0, 1}, 6, "|n.x| = |n.y| > |n.z|"},
        {{0, 0, 0}, {1, 0, -1}, {0, 1, 0}, 6, "|n.x| = |n.z| > |n.y|"},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 6, "|n.x| = |n.y| = |n.z|"},
        {{0, 0, 0}, {0, 1, -1}, {1, 0, 0}, 18, "|n.y| = |n.z| > |n.x|"},
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, 18, "|n.y| = |n.z| > |n.x|, other winding"},
    };
    for (const Case& c : cases) {
        TriangleAccel r = Record(c.v0, c.v1, c.v2);
        EXPECT_EQ(r.axisCode, c.code) << c.what;
        if (c.code & kAxisAligned) {
            EXPECT_EQ(Bits(r.normalU), 0u) << c.what;
            EXPECT_EQ(Bits(r.normalW), 0u) << c.what;
        }
        const Point3D v[3] = {c.v0, c.v1, c.v2};
        ExpectCornerContract(r, v);
    }
}

// In the plane z = c with corners counter-clockwise from +z, det = n.z > 0:
// e0 = (1,0,0), e1 = (0,1,0), n.z = 1, so the edge words are the edges.
// In a plane y = c det is -n.y.
TEST(TriangleAccel, SignOfDeterminant) {
    TriangleAccel z = Record({1, 0, 5}, {0, 1, 5}, {0, 0, 5});
    EXPECT_EQ(z.axisCode, 33u | kAxisAligned);
    EXPECT_EQ(z.edge1U, 0.0f);
    EXPECT_EQ(z.edge1W, 1.0f);
    EXPECT_EQ(z.edge0U, 1.0f);
    EXPECT_EQ(z.edge0W, 0.0f);
    // e0 = (2,0,0), e1 = (0,0,1): n.y = -2, det = 2 = e0.x * e1.z - e0.z * e1.x.
    TriangleAccel y = Record({2, 7, 0}, {0, 7, 1}, {0, 7, 0});
    EXPECT_EQ(y.axisCode, 18u | kAxisAligned);
    EXPECT_EQ(y.edge0U, 1.0f);  // e0.x / det
    EXPECT_EQ(y.edge1W, 0.5f);  // e1.z / det
}

TEST(TriangleAccel, DegenerateTrianglesGetTenZeroWords) {
    const Point3D cases[][3] = {
        {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}},   // two equal corners
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},   // collinear
        {{-1, 0, 7}, {3, 0, 7}, {1, 0, 7}},  // collinear, axis-aligned
        {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}},   // a point
    };
    for (const auto& c : cases) {
        TriangleAccel r = Record(c[0], c[1], c[2]);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(Word(r, i), 0u);
    }
}

// Every stored value is rounded once from double. Here the normal's x
// component cancels: (1 + 2^-12)^2 - 1 = 2^-11 + 2^-24 in double, but 2^-11 in
// float32, so a float32 computation would be off in the 13th bit.
TEST(TriangleAccel, NormalIsFormedInDoublePrecision) {
    const float a = 1.0f + 0x1p-12f;
    TriangleAccel r = Record({4, a, 1}, {0, 1, a}, {0, 0, 0});
    // n = (2^-11 + 2^-24, -4a, 4): k = y, u = x, w = z.
    EXPECT_EQ(r.axisCode, 18u);
    const double nx = 0x1p-11 + 0x1p-24, ny = -4.0 * a;
    const float expected = static_cast<float>(nx * (1.0 / ny));
    EXPECT_EQ(Bits(r.normalU), Bits(expected));
    EXPECT_NE(Bits(r.normalU), Bits((a * a - 1.0f) / (-4.0f * a)));
    EXPECT_EQ(Bits(r.normalW), Bits(static_cast<float>(4.0 * (1.0 / ny))));
}

TEST(TriangleAccel, RandomTrianglesKeepTheCornerContractInBothWindings) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    std::vector<Point3D> v;
    std::vector<int32_t> idx;
    const int n = 2000;
    for (int t = 0; t < n; ++t) {
        for (int c = 0; c < 3; ++c) v.push_back({coord(rng), coord(rng), coord(rng)});
        idx.insert(idx.end(), {3 * t, 3 * t + 1, 3 * t + 2, -1});  // winding 0 1 2
        idx.insert(idx.end(), {3 * t + 1, 3 * t, 3 * t + 2, -7});  // reversed
    }
    std::vector<TriangleAccel> r(2 * n);
    ASSERT_EQ(lumrTriangleAccelInit(r.data(), v.data(), idx.data(), 2 * n), StatusOk);
    for (int t = 0; t < 2 * n; ++t) {
        const Point3D corners[3] = {v[idx[4 * t]], v[idx[4 * t + 1]], v[idx[4 * t + 2]]};
        ASSERT_NE(r[t].axisCode, 0u);
        SCOPED_TRACE(t);
        ExpectCornerContract(r[t], corners);
    }
}

// Every record of a real mesh keeps the contract (records of degenerate
// triangles are all zero).
TEST(TriangleAccel, RealMeshKeepsTheCornerContract) {
    Mesh mesh;
    const char* name = kSlowBuild ? "homer" : "bunny";
    if (!LoadPly(MeshPath(name), &mesh)) FAIL() << MeshMissing(name);
    std::vector<TriangleAccel> r(mesh.triangleCount());
    ASSERT_EQ(lumrTriangleAccelInit(r.data(), mesh.vertices.data(), mesh.indices.data(),
                                    mesh.triangleCount()),
              StatusOk);
    int checked = 0;
    for (int32_t t = 0; t < mesh.triangleCount(); ++t) {
        const int32_t* c = &mesh.indices[4 * t];
        const Point3D corners[3] = {mesh.vertices[c[0]], mesh.vertices[c[1]], mesh.vertices[c[2]]};
        if (r[t].axisCode == 0) {
            for (int i = 0; i < 10; ++i) ASSERT_EQ(Word(r[t], i), 0u);
            continue;
        }
        ASSERT_TRUE(r[t].axisCode == 6 || r[t].axisCode == 18 || r[t].axisCode == 33 ||
                    (r[t].axisCode & kAxisAligned))
            << r[t].axisCode;
        SCOPED_TRACE(t);
        ExpectCornerContract(r[t], corners);
        if (HasFailure()) return;
        ++checked;
    }
    EXPECT_GT(checked, mesh.triangleCount() * 9 / 10);
}
