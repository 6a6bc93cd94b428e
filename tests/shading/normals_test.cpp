// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lumr.h"
#include "ray_arrays.h"
#include "test_util.h"

using namespace shadingtest;
using lumrtest::FromBits;

namespace {

// Unit normal of a triangle computed in double from its float corners:
// (V0 - V2) x (V1 - V2) over its length, zero below a squared length of 2^-52.
Point3D ReferenceNormal(const Point3D& a, const Point3D& b, const Point3D& c) {
    const double e0[3] = {double(a.x) - c.x, double(a.y) - c.y, double(a.z) - c.z};
    const double e1[3] = {double(b.x) - c.x, double(b.y) - c.y, double(b.z) - c.z};
    const double n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2],
                         e0[0] * e1[1] - e0[1] * e1[0]};
    const double squared = (n[0] * n[0] + n[1] * n[1]) + n[2] * n[2];
    if (squared < 0x1p-52) return {0, 0, 0};
    const double length = std::sqrt(squared);
    return {float(n[0] / length), float(n[1] / length), float(n[2] / length)};
}

::testing::AssertionResult SameNormal(const Point3D& actual, const Point3D& expected) {
    if (Bits(actual.x) == Bits(expected.x) && Bits(actual.y) == Bits(expected.y) &&
        Bits(actual.z) == Bits(expected.z))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", "
                                         << actual.z << ") instead of (" << expected.x << ", "
                                         << expected.y << ", " << expected.z << ")";
}

}  // namespace

// ---------------------------------------------------------- triangle normals --

// Worked triangles, computed two at a time with a single last one, and each
// on its own: the same results. The fourth index word is never used.
TEST(TriangleNormal, OrientationAndDegenerateTriangles) {
    const std::vector<Point3D> v = {{1, 0, 0},      {0, 1, 0},      {0, 0, 0},    {1, 1, 1},
                                    {2, 2, 2},      {1e-4f, 0, 0},  {0, 1e-4f, 0}, {1, 2, 3},
                                    {4, 6, 9.5f},   {-2, 5, 1}};
    const int32_t unused = INT32_MIN;
    const std::vector<int32_t> tri = {0, 1, 2, unused,  1, 0, 2, unused,  2, 3, 4, unused,
                                      5, 6, 2, unused,  7, 8, 9, unused};
    const Point3D expected[5] = {{0, 0, 1}, {0, 0, -1}, {0, 0, 0}, {0, 0, 0},
                                 ReferenceNormal(v[7], v[8], v[9])};
    std::vector<Point3D> together(5, Point3D{9, 9, 9});
    ASSERT_EQ(lumrTriangleNormal_32f(v.data(), tri.data(), together.data(), 5), StatusOk);
    for (int t = 0; t < 5; ++t) {
        Point3D alone = {9, 9, 9};
        ASSERT_EQ(lumrTriangleNormal_32f(v.data(), tri.data() + 4 * t, &alone, 1), StatusOk);
        EXPECT_TRUE(SameNormal(together[t], expected[t])) << "triangle " << t;
        EXPECT_TRUE(SameNormal(alone, expected[t])) << "triangle " << t;
    }
    EXPECT_NE(expected[4].x, 0.0f);
}

// A real mesh with an odd count (the last triangle on its own) against the
// double-precision reference, bit for bit.
TEST(TriangleNormal, RealMeshMatchesTheReference) {
    lumrtest::Mesh mesh;
    if (!lumrtest::LoadPly(lumrtest::MeshPath("homer"), &mesh))
        FAIL() << lumrtest::MeshMissing("homer");
    int32_t count = mesh.triangleCount();
    if (count % 2 == 0) --count;
    std::vector<Point3D> normal(static_cast<size_t>(count) + 1, Point3D{9, 9, 9});
    ASSERT_EQ(lumrTriangleNormal_32f(mesh.vertices.data(), mesh.indices.data(), normal.data(),
                                     count),
              StatusOk);
    for (int32_t t = 0; t < count; ++t) {
        const int32_t* c = &mesh.indices[4 * static_cast<size_t>(t)];
        ASSERT_TRUE(SameNormal(normal[t], ReferenceNormal(mesh.vertices[c[0]], mesh.vertices[c[1]],
                                                          mesh.vertices[c[2]])))
            << "triangle " << t;
    }
    EXPECT_EQ(normal[count].x, 9.0f);
}

TEST(TriangleNormal, NullPointersAndEmptyCounts) {
    const Point3D v[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    const int32_t tri[4] = {0, 1, 2, 0};
    Point3D out = {9, 9, 9};
    for (int count : {1, 0}) {
        EXPECT_EQ(lumrTriangleNormal_32f(nullptr, tri, &out, count), StatusNullPointer);
        EXPECT_EQ(lumrTriangleNormal_32f(v, nullptr, &out, count), StatusNullPointer);
        EXPECT_EQ(lumrTriangleNormal_32f(v, tri, nullptr, count), StatusNullPointer);
    }
    EXPECT_EQ(lumrTriangleNormal_32f(v, tri, &out, 0), StatusOk);
    EXPECT_EQ(lumrTriangleNormal_32f(v, tri, &out, -2), StatusOk);
    EXPECT_EQ(out.x, 9.0f);
}

// -------------------------------------------------------------- flat normals --

// Groups of one triangle (broadcast), of misses and of mixed indices, on the
// gather path and the scalar path: stored records copied bit for bit, a
// signalling NaN and -0.0 included; zeros for misses.
TEST(SurfFlatNormal, CopiesTheStoredRecord) {
    const float sNaN = FromBits(0x7F800001u);
    AlignedVector<Point3D> records = {{0, 0, 2}, {1, 2, 3}, {sNaN, -0.0f, 5}, {-1, 0.5f, 0}};
    const int32_t index[20] = {0, 0, 0, 0,    -1, -1, -1, -1,  2, -1, 1, 3,
                               -4, -4, -4, -4,  1, 1, 0, -4};
    for (PathCase p : {PathCase{20, 0}, PathCase{20, 1}, PathCase{19, 0}}) {
        RayArray<int32_t> mask(20, p.offset);
        for (int i = 0; i < 20; ++i) mask[i] = index[i];
        RayPlanes out(20, p.offset, 9.0f);
        Vec3Planes view = out.view();
        ASSERT_EQ(lumrSurfFlatNormal_32f(records.data(), mask.data(), &view, p.count), StatusOk);
        for (int i = 0; i < p.count; ++i) {
            const Point3D e = index[i] >= 0 ? records[index[i]] : Point3D{0, 0, 0};
            EXPECT_EQ(Bits(out.x[i]), Bits(e.x)) << "ray " << i << " count " << p.count;
            EXPECT_EQ(Bits(out.y[i]), Bits(e.y)) << "ray " << i << " count " << p.count;
            EXPECT_EQ(Bits(out.z[i]), Bits(e.z)) << "ray " << i << " count " << p.count;
        }
    }
}

TEST(SurfFlatNormal, NullPointersComeBeforeTheCount) {
    const Point3D records[1] = {{0, 0, 1}};
    const int32_t index[4] = {0, 0, 0, 0};
    float o[4] = {7, 7, 7, 7};
    Vec3Planes out = {o, o, o}, noZ = {o, o, nullptr};
    for (int count : {4, 0}) {
        EXPECT_EQ(lumrSurfFlatNormal_32f(nullptr, index, &out, count), StatusNullPointer);
        EXPECT_EQ(lumrSurfFlatNormal_32f(records, nullptr, &out, count), StatusNullPointer);
        EXPECT_EQ(lumrSurfFlatNormal_32f(records, index, nullptr, count), StatusNullPointer);
        EXPECT_EQ(lumrSurfFlatNormal_32f(records, index, &noZ, count), StatusNullPointer);
    }
    EXPECT_EQ(lumrSurfFlatNormal_32f(records, index, &out, 0), StatusOk);
    for (float f : o) EXPECT_EQ(f, 7.0f);
}

// ------------------------------------------------------------ smooth normals --

namespace {

// Vertex normals, triangles (corners a, b1, c) and the per-ray inputs of a
// smooth-normal call.
struct SmoothRays {
    AlignedVector<Point3D> vertexNormal;
    AlignedVector<int32_t> triangles;  // indexStride int32 per triangle
    int stride;
    RayArray<int32_t> index;
    RayArray<float> u, v;
    RayPlanes out;
    SmoothRays(int count, int offset, int stride)
        : stride(stride), index(count, offset), u(count, offset), v(count, offset),
          out(count, offset, 9.0f) {}
    void addTriangle(int32_t a, int32_t b1, int32_t c) {
        for (int32_t corner : {a, b1, c}) triangles.push_back(corner);
        for (int k = 3; k < stride; ++k) triangles.push_back(-1);
    }
    Status run(int count) {
        const float* bary[2] = {u.data(), v.data()};
        Vec3Planes view = out.view();
        return lumrSurfSmoothNormal_32f(vertexNormal.data(), triangles.data(), index.data(), bary,
                                        &view, count, stride);
    }
    // The blend of ray i divided by its length, in float32 as documented.
    Point3D rule(int i) const {
        const int32_t t = index[i];
        if (t < 0) return {0, 0, 0};
        const int32_t* c = &triangles[static_cast<size_t>(t) * stride];
        const Point3D &n0 = vertexNormal[c[0]], &n1 = vertexNormal[c[1]], &n2 = vertexNormal[c[2]];
        const float uu = u[i], vv = v[i];
        const float w = (1.0f - uu) - vv;
        const float m[3] = {(n1.x * vv + n0.x * uu) + w * n2.x, (n1.y * vv + n0.y * uu) + w * n2.y,
                            (n1.z * vv + n0.z * uu) + w * n2.z};
        const float squared = (m[0] * m[0] + m[1] * m[1]) + m[2] * m[2];
        if (squared < 0x1p-23f) return {0, 0, 0};
        const float q = std::sqrt(squared);
        return {m[0] / q, m[1] / q, m[2] / q};
    }
};

// The four-wide path agrees with the exact division to about one unit in
// the last place of components of at most 1.
const float kSmoothTolerance = 4e-7f;

}  // namespace

// The worked blends, each ray checked against the documented values; the
// scalar path bit for bit, the four-wide path within the tolerance. A squared
// blend length of exactly 2^-23 is normalised on the scalar path and zero on
// the four-wide path.
TEST(SurfSmoothNormal, BlendsOfVertexNormals) {
    const float tiny = 0x1p-12f;  // (tiny, tiny, 0) has squared length 2^-23
    for (PathCase p : {PathCase{8, 0}, PathCase{8, 1}, PathCase{7, 0}}) {
        SmoothRays r(8, p.offset, 4);
        r.vertexNormal = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {3, 0, 4}, {tiny, tiny, 0}};
        r.addTriangle(0, 1, 2);
        r.addTriangle(2, 3, 0);
        r.addTriangle(4, 1, 2);
        r.addTriangle(5, 1, 2);
        const int32_t index[8] = {0, 1, 2, -1, 3, 0, -3, 2};
        const float u[8] = {0.25f, 0.5f, 1, 0.3f, 1, 0, 0.5f, 0.25f};
        const float v[8] = {0.25f, 0.5f, 0, 0.3f, 0, 0, 0.5f, 0.25f};
        for (int i = 0; i < 8; ++i) {
            r.index[i] = index[i];
            r.u[i] = u[i];
            r.v[i] = v[i];
        }
        ASSERT_EQ(r.run(p.count), StatusOk);
        const float inv0 = 1.0f / std::sqrt(0.375f), inv7 = 1.0f / std::sqrt(2.875f);
        const float half = std::sqrt(0.5f);
        const Point3D documented[8] = {{0.25f * inv0, 0.25f * inv0, 0.5f * inv0},
                                       {0, 0, 0},
                                       {0.6f, 0, 0.8f},
                                       {0, 0, 0},
                                       {half, half, 0},
                                       {0, 0, 1},
                                       {0, 0, 0},
                                       {0.75f * inv7, 0.25f * inv7, 1.5f * inv7}};
        for (int i = 0; i < p.count; ++i) {
            SCOPED_TRACE(testing::Message() << "ray " << i << " count " << p.count << " offset "
                                            << p.offset);
            const Point3D out = {r.out.x[i], r.out.y[i], r.out.z[i]};
            if (!p.fourWide()) {
                EXPECT_TRUE(SameNormal(out, r.rule(i)));
            } else if (i == 4) {
                EXPECT_TRUE(SameNormal(out, Point3D{0, 0, 0}));
                continue;
            }
            EXPECT_NEAR(out.x, documented[i].x, kSmoothTolerance);
            EXPECT_NEAR(out.y, documented[i].y, kSmoothTolerance);
            EXPECT_NEAR(out.z, documented[i].z, kSmoothTolerance);
        }
        EXPECT_TRUE(SameNormal(Point3D{r.out.x[1], r.out.y[1], r.out.z[1]}, Point3D{0, 0, 0}));
    }
}

// Random packets over a small mesh: packed (stride 3) and padded (stride 4)
// triangles give the same normals, the scalar path follows the rule bit for
// bit and the four-wide path within the tolerance. Misses read no triangle.
TEST(SurfSmoothNormal, RandomPacketsAndIndexStrides) {
    for (PathCase p : {PathCase{256, 0}, PathCase{256, 1}, PathCase{254, 0}}) {
        std::vector<float> first[3];
        for (int stride : {4, 3}) {
            std::mt19937 rng(17 + p.count + p.offset);
            std::uniform_real_distribution<float> unit(-1.0f, 1.0f), weight(0.0f, 1.0f);
            std::uniform_int_distribution<int32_t> vertex(0, 39);
            SmoothRays r(p.count, p.offset, stride);
            for (int i = 0; i < 40; ++i)
                r.vertexNormal.push_back({unit(rng), unit(rng), unit(rng)});
            for (int t = 0; t < 30; ++t) r.addTriangle(vertex(rng), vertex(rng), vertex(rng));
            r.index = RandomIndices(p.count, p.offset, 30, rng);
            for (int i = 0; i < p.count; ++i) {
                r.u[i] = weight(rng);
                r.v[i] = weight(rng) * (1.0f - r.u[i]);
            }
            ASSERT_EQ(r.run(p.count), StatusOk);
            for (int i = 0; i < p.count; ++i) {
                SCOPED_TRACE(testing::Message() << "ray " << i << " count " << p.count
                                                << " offset " << p.offset << " stride " << stride);
                const Point3D out = {r.out.x[i], r.out.y[i], r.out.z[i]}, e = r.rule(i);
                if (p.fourWide()) {
                    EXPECT_NEAR(out.x, e.x, kSmoothTolerance);
                    EXPECT_NEAR(out.y, e.y, kSmoothTolerance);
                    EXPECT_NEAR(out.z, e.z, kSmoothTolerance);
                    if (r.index[i] < 0) {
                        EXPECT_TRUE(SameNormal(out, Point3D{0, 0, 0}));
                    }
                } else {
                    EXPECT_TRUE(SameNormal(out, e));
                }
            }
            for (int k = 0; k < 3; ++k) {
                if (stride == 4)
                    first[k].assign(r.out[k].data(), r.out[k].data() + p.count);
                else
                    EXPECT_TRUE(SameBits(r.out[k].data(), first[k].data(), p.count));
            }
        }
    }
}

// Triangle number times indexStride beyond the int32 range: on a 64-bit
// target the corners are read at the full offset (2^31 int32 here), where a
// 32-bit product would wrap to 2^31 elements before the array. The array is
// addressed through a base pointer 2^31 elements before it. A 32-bit target
// cannot address that far, so the test exists only on 64-bit ones.
#if UINTPTR_MAX > 0xFFFFFFFFu
TEST(SurfSmoothNormal, CornerOffsetsBeyondTheInt32Range) {
    const AlignedVector<Point3D> vn = {{3, 0, 4}, {0, 1, 0}, {0, 0, 1}};
    const AlignedVector<int32_t> tri = {0, 1, 2, -1};
    const std::uintptr_t farBefore = std::uintptr_t(sizeof(int32_t)) << 31;  // 2^31 int32
    const auto base = reinterpret_cast<const int32_t*>(
        reinterpret_cast<std::uintptr_t>(tri.data()) - farBefore);
    const AlignedVector<int32_t> index = {1 << 29, 1 << 29, 1 << 29, 1 << 29};
    const AlignedVector<float> u = {1, 1, 1, 1}, v = {0, 0, 0, 0};
    const float* bary[2] = {u.data(), v.data()};
    for (int count : {4, 3}) {  // four-wide and scalar
        RayPlanes out(4, 0, 9.0f);
        Vec3Planes view = out.view();
        ASSERT_EQ(lumrSurfSmoothNormal_32f(vn.data(), base, index.data(), bary, &view, count, 4),
                  StatusOk);
        for (int i = 0; i < count; ++i) {
            EXPECT_NEAR(out.x[i], 0.6f, kSmoothTolerance);
            EXPECT_EQ(out.y[i], 0.0f);
            EXPECT_NEAR(out.z[i], 0.8f, kSmoothTolerance);
        }
    }
}
#endif

TEST(SurfSmoothNormal, NullPointersComeBeforeTheCount) {
    const Point3D vn[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int32_t tri[4] = {0, 1, 2, 0}, index[4] = {0, 0, 0, 0};
    const float b[4] = {0.2f, 0.2f, 0.2f, 0.2f};
    const float* bary[2] = {b, b};
    const float* noV[2] = {b, nullptr};
    float o[4] = {7, 7, 7, 7};
    Vec3Planes out = {o, o, o}, noX = {nullptr, o, o};
    for (int count : {4, 0}) {
        EXPECT_EQ(lumrSurfSmoothNormal_32f(nullptr, tri, index, bary, &out, count, 4),
                  StatusNullPointer);
        EXPECT_EQ(lumrSurfSmoothNormal_32f(vn, nullptr, index, bary, &out, count, 4),
                  StatusNullPointer);
        EXPECT_EQ(lumrSurfSmoothNormal_32f(vn, tri, nullptr, bary, &out, count, 4),
                  StatusNullPointer);
        EXPECT_EQ(lumrSurfSmoothNormal_32f(vn, tri, index, nullptr, &out, count, 4),
                  StatusNullPointer);
        EXPECT_EQ(lumrSurfSmoothNormal_32f(vn, tri, index, bary, nullptr, count, 4),
                  StatusNullPointer);
        EXPECT_EQ(lumrSurfSmoothNormal_32f(vn, tri, index, noV, &out, count, 4),
                  StatusNullPointer);
        EXPECT_EQ(lumrSurfSmoothNormal_32f(vn, tri, index, bary, &noX, count, 4),
                  StatusNullPointer);
    }
    EXPECT_EQ(lumrSurfSmoothNormal_32f(vn, tri, index, bary, &out, -1, 4), StatusOk);
    for (float f : o) EXPECT_EQ(f, 7.0f);
}
