// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lumr.h"
#include "ray_arrays.h"
#include "test_util.h"

using namespace shadingtest;

namespace {

// Both operations on the same rays: the shared origin of S0 is repeated in
// the per-ray origins of M0.
struct HitRays {
    // The single origin passed to the S0 operation; the constructor also copies it into every
    // per-ray origin, so S0 and M0 see the same rays.
    Point3D shared;
    // out starts filled with 9.0, so any element at or past count can be checked as left
    // untouched.
    RayPlanes origin, direction, out;
    RayArray<float> distance;
    RayArray<int32_t> index;
    // Every array is built with the same count and offset, so all views start at the same element
    // position.
    HitRays(int count, int offset, Point3D o)
        : shared(o), origin(count, offset), direction(count, offset), out(count, offset, 9.0f),
          distance(count, offset), index(count, offset) {
        for (int i = 0; i < count; ++i) origin.set(i, o.x, o.y, o.z);
    }
    // Runs M0 with the per-ray origin planes when perRayOrigin is true, otherwise S0 with the
    // shared origin; both write into out.
    Status run(bool perRayOrigin, int count, float scale) {
        Vec3Planes o = origin.view(), d = direction.view(), h = out.view();
        return perRayOrigin
                   ? lumrHitPoint3DEpsM0_32f_M(&o, &d, distance.data(), index.data(), &h, count,
                                               scale)
                   : lumrHitPoint3DEpsS0_32f_M(&shared, &d, distance.data(), index.data(), &h,
                                               count, scale);
    }
};

}  // namespace

// O = (1, 2, 3), D = (0, 0, 2), t = 5: the hit point for scales 1 and 0.5,
// zeros for a miss, on both paths of both operations.
TEST(HitPoint3D, PointsAlongTheRay) {
    // Worked numbers: the hit point is O + D t s; scale 1 gives z = 3 + 2 * 5 * 1 = 13, scale 0.5
    // gives z = 3 + 2 * 5 * 0.5 = 8, and x, y stay 1 and 2 because D has no x or y part.
    for (bool perRay : {false, true}) {
        for (PathCase p : {PathCase{8, 0}, PathCase{8, 1}, PathCase{7, 0}}) {
            for (float scale : {1.0f, 0.5f}) {
                HitRays r(8, p.offset, Point3D{1, 2, 3});
                // The arrays always hold 8 rays, so with count 7 element 7 is a sentinel that must
                // keep its fill value.
                for (int i = 0; i < 8; ++i) {
                    r.direction.set(i, 0, 0, 2);
                    r.distance[i] = 5;
                    r.index[i] = (i == 1 || i >= 4) ? -1 : i;  // rays 4 .. 7: a group of misses
                }
                ASSERT_EQ(r.run(perRay, p.count, scale), StatusOk);
                const float z = scale == 1.0f ? 13.0f : 8.0f;
                for (int i = 0; i < p.count; ++i) {
                    // A negative index is a miss, whose output must be +0.0 in all three
                    // components; comparing bits makes -0.0 fail.
                    const bool hit = r.index[i] >= 0;
                    EXPECT_EQ(Bits(r.out.x[i]), Bits(hit ? 1.0f : 0.0f)) << i;
                    EXPECT_EQ(Bits(r.out.y[i]), Bits(hit ? 2.0f : 0.0f)) << i;
                    EXPECT_EQ(Bits(r.out.z[i]), Bits(hit ? z : 0.0f)) << i;
                }
                // With count 7, element 7 must still hold 9.0, showing nothing is written past
                // count.
                if (p.count < 8) {
                    EXPECT_EQ(r.out.x[7], 9.0f);
                }
            }
        }
    }
}

// The four-wide path multiplies (D t) s + O, the scalar path (D s) t + O.
TEST(HitPoint3D, EachPathFollowsItsOrder) {
    // A scale just below 1 makes the two multiplication orders round differently on random data,
    // so bit comparisons show which order ran.
    const float scale = 0.9999f;
    for (bool perRay : {false, true}) {
        for (PathCase p : {PathCase{128, 0}, PathCase{128, 1}, PathCase{126, 0}}) {
            // The seed depends on count, offset and operation, so each case gets its own
            // repeatable data.
            std::mt19937 rng(p.count + 7 * p.offset + perRay);
            HitRays r(p.count, p.offset, Point3D{0.25f, -3.5f, 1.75f});
            FillUniform(r.direction, p.count, rng, -1.0f, 1.0f);
            FillUniform(r.distance, p.count, rng, 0.0f, 50.0f);
            // For S0 the origin planes keep the shared origin from the constructor, so expected
            // values built from r.origin are right for both operations.
            if (perRay) FillUniform(r.origin, p.count, rng, -5.0f, 5.0f);
            r.index = RandomIndices(p.count, p.offset, 10, rng);
            std::vector<float> expected[3], other[3];
            for (int i = 0; i < p.count; ++i) {
                const float t = r.distance[i];
                for (int k = 0; k < 3; ++k) {
                    const float d = r.direction[k][i], o = r.origin[k][i];
                    const float fourWide = (d * t) * scale + o, scalar = (d * scale) * t + o;
                    const bool hit = r.index[i] >= 0;
                    // expected uses the order of the path this case takes; other uses the opposite
                    // order and serves only the guard below.
                    expected[k].push_back(hit ? (p.fourWide() ? fourWide : scalar) : 0.0f);
                    other[k].push_back(hit ? (p.fourWide() ? scalar : fourWide) : 0.0f);
                }
            }
            // If the two orders gave the same bits in x and y, the test could not tell the paths
            // apart, so it stops before calling the operation.
            ASSERT_TRUE(AnyDifference(expected[0].data(), other[0].data(), p.count) ||
                        AnyDifference(expected[1].data(), other[1].data(), p.count));
            ASSERT_EQ(r.run(perRay, p.count, scale), StatusOk);
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(SameBits(r.out[k].data(), expected[k].data(), p.count))
                    << (perRay ? "M0" : "S0") << " count " << p.count << " offset " << p.offset
                    << " component " << k;
        }
    }
}

// Each null argument, including one null plane in an origin, direction or output view, must give
// StatusNullPointer with count 4 and also with count 0, so null checks run before the count is
// used.
TEST(HitPoint3D, NullPointersComeBeforeTheCount) {
    const Point3D o = {1, 1, 1};
    float a[4] = {1, 1, 1, 1}, h[4] = {7, 7, 7, 7};
    int32_t index[4] = {0, 0, 0, 0};
    Vec3Planes v = {a, a, a}, out = {h, h, h}, noY = {a, nullptr, a};
    for (int count : {4, 0}) {
        EXPECT_EQ(lumrHitPoint3DEpsS0_32f_M(&o, &v, nullptr, index, &out, count, 1),
                  StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsS0_32f_M(&o, &v, a, nullptr, &out, count, 1), StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsS0_32f_M(&o, nullptr, a, index, &out, count, 1),
                  StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsS0_32f_M(&o, &v, a, index, nullptr, count, 1),
                  StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsS0_32f_M(nullptr, &v, a, index, &out, count, 1),
                  StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsS0_32f_M(&o, &noY, a, index, &out, count, 1), StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsS0_32f_M(&o, &v, a, index, &noY, count, 1), StatusNullPointer);

        EXPECT_EQ(lumrHitPoint3DEpsM0_32f_M(&v, &v, nullptr, index, &out, count, 1),
                  StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsM0_32f_M(&v, &v, a, nullptr, &out, count, 1), StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsM0_32f_M(&v, nullptr, a, index, &out, count, 1),
                  StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsM0_32f_M(&v, &v, a, index, nullptr, count, 1),
                  StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsM0_32f_M(nullptr, &v, a, index, &out, count, 1),
                  StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsM0_32f_M(&noY, &v, a, index, &out, count, 1), StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsM0_32f_M(&v, &noY, a, index, &out, count, 1), StatusNullPointer);
        EXPECT_EQ(lumrHitPoint3DEpsM0_32f_M(&v, &v, a, index, &noY, count, 1), StatusNullPointer);
    }
    // Zero and negative counts with valid pointers are empty tasks that return StatusOk.
    EXPECT_EQ(lumrHitPoint3DEpsS0_32f_M(&o, &v, a, index, &out, 0, 1), StatusOk);
    EXPECT_EQ(lumrHitPoint3DEpsM0_32f_M(&v, &v, a, index, &out, -3, 1), StatusOk);
    // h backs every output plane and still holds 7 after all calls, so neither the failing nor the
    // empty calls wrote anything.
    for (float f : h) EXPECT_EQ(f, 7.0f);
}
