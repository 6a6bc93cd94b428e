// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "lumr.h"
#include "ray_arrays.h"
#include "test_util.h"

using namespace shadingtest;

namespace {

// A quiet NaN used to check how NaN inputs pass through the turning and distance operations.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Reference dot product in the order the operations must match: x and y products summed first,
// then the z product added; another grouping can change the last bit.
float DotRule(float ax, float ay, float az, float bx, float by, float bz) {
    return (ax * bx + ay * by) + az * bz;
}

// The path cases every lighting test runs: four-wide, misaligned, and a
// count that is not a multiple of 4.
const PathCase kPaths[] = {{256, 0}, {256, 1}, {253, 0}};

// Label naming the path case in failure messages.
std::string Describe(PathCase p) {
    return "count " + std::to_string(p.count) + " offset " + std::to_string(p.offset);
}

}  // namespace

// -------------------------------------------------------------- dot product --

TEST(Dot, WorkedValuesAndMisses) {
    // For every ray a dot b = 1 * 4 + 2 * 5 + 3 * 6 = 32.
    for (PathCase p : {PathCase{4, 0}, PathCase{4, 1}, PathCase{3, 0}}) {
        RayPlanes a(4, p.offset), b(4, p.offset);
        // Index 0 marks every ray a hit until ray 1 is set to -1 below.
        RayArray<int32_t> index(4, p.offset, 0);
        RayArray<float> dot(4, p.offset, 9.0f);
        for (int i = 0; i < 4; ++i) {
            a.set(i, 1, 2, 3);
            b.set(i, 4, 5, 6);
        }
        index[1] = -1;
        Vec3Planes av = a.view(), bv = b.view();
        ASSERT_EQ(lumrDot_32f_P3C1M(&av, &bv, index.data(), dot.data(), p.count), StatusOk);
        EXPECT_EQ(dot[0], 32.0f);
        // The miss must give exactly +0.0, checked by bits.
        EXPECT_EQ(Bits(dot[1]), Bits(0.0f));
        EXPECT_EQ(dot[2], 32.0f);
        // With count 3 the fourth element keeps its 9.0 fill.
        EXPECT_EQ(dot[3], p.count == 4 ? 32.0f : 9.0f);
    }
}

// Both paths sum (x + y) + z and give the same bits.
TEST(Dot, RandomPacketsOnBothPaths) {
    for (PathCase p : kPaths) {
        std::mt19937 rng(p.count + p.offset);
        RayPlanes a(p.count, p.offset), b(p.count, p.offset);
        FillUniform(a, p.count, rng, -3.0f, 3.0f);
        FillUniform(b, p.count, rng, -3.0f, 3.0f);
        RayArray<int32_t> index = RandomIndices(p.count, p.offset, 20, rng);
        RayArray<float> dot(p.count, p.offset, 9.0f);
        std::vector<float> expected;
        // Misses expect +0.0 and hits expect DotRule; SameBits then requires both the four-wide
        // and the scalar path to sum in that order.
        for (int i = 0; i < p.count; ++i)
            expected.push_back(index[i] < 0 ? 0.0f
                                            : DotRule(a.x[i], a.y[i], a.z[i], b.x[i], b.y[i],
                                                      b.z[i]));
        Vec3Planes av = a.view(), bv = b.view();
        ASSERT_EQ(lumrDot_32f_P3C1M(&av, &bv, index.data(), dot.data(), p.count), StatusOk);
        EXPECT_TRUE(SameBits(dot.data(), expected.data(), p.count)) << Describe(p);
    }
}

// ------------------------------------------------ dot with normal turning --

namespace {

// One turning case: the ray direction d, normal n and index before the call, then the normal and
// dot expected after it.
struct TurnCase {
    const char* name;
    Point3D d, n;
    int32_t index;
    Point3D nAfter;
    float dot;
};

}  // namespace

// Each case on a group of four (four-wide) and on one ray (scalar).
TEST(DotChangeNorm, NormalsTurnToFaceTheRay) {
    // Facing away: d dot n = 1 > 0, so the normal is negated and the dot becomes -1, with negated
    // +0 giving -0. Facing the ray (dot -1) and perpendicular (dot 0) do not turn, as the dot is
    // not positive. A miss keeps its normal and gets dot 0. A NaN direction gives a NaN dot, whose
    // comparison fails, so the normal stays. Oblique: 0.6 + 0.8 = 1.4 > 0, so (1, 1, -0) becomes
    // (-1, -1, +0).
    const TurnCase cases[] = {
        {"facing away", {0, 0, 1}, {0, 0, 1}, 0, {-0.0f, -0.0f, -1}, -1},
        {"facing the ray", {0, 0, 1}, {0, 0, -1}, 0, {0, 0, -1}, -1},
        {"perpendicular", {0, 0, 1}, {1, 0, 0}, 0, {1, 0, 0}, 0},
        {"miss", {0, 0, 1}, {0, 0, 1}, -1, {0, 0, 1}, 0},
        {"NaN direction", {kNaN, 0, 1}, {0.5f, 0, 1}, 2, {0.5f, 0, 1}, kNaN},
        {"oblique", {0.6f, 0.8f, 0}, {1, 1, -0.0f}, 5, {-1, -1, 0}, -(0.6f * 1 + 0.8f * 1)},
    };
    for (const TurnCase& c : cases) {
        // Count 4 fills one group of four; count 1 leaves a single ray and keeps rays 1 to 3 as
        // untouched sentinels.
        for (int count : {4, 1}) {
            SCOPED_TRACE(std::string(c.name) + (count == 4 ? ", four-wide" : ", scalar"));
            RayPlanes d(4, 0), n(4, 0);
            // Every ray gets the case's index.
            RayArray<int32_t> index(4, 0, c.index);
            RayArray<float> dot(4, 0, 9.0f);
            for (int i = 0; i < 4; ++i) {
                d.set(i, c.d.x, c.d.y, c.d.z);
                n.set(i, c.n.x, c.n.y, c.n.z);
            }
            Vec3Planes dv = d.view(), nv = n.view();
            ASSERT_EQ(lumrDotChangeNorm_32f_IM(&dv, index.data(), &nv, dot.data(), count),
                      StatusOk);
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(Bits(n.x[i]), Bits(c.nAfter.x));
                EXPECT_EQ(Bits(n.y[i]), Bits(c.nAfter.y));
                EXPECT_EQ(Bits(n.z[i]), Bits(c.nAfter.z));
                // For the NaN case only the NaN-ness of the dot is checked, not its bits.
                if (std::isnan(c.dot))
                    EXPECT_TRUE(std::isnan(dot[i]));
                else
                    EXPECT_EQ(Bits(dot[i]), Bits(c.dot));
            }
            // Rays past count keep dot 9.0 and their original normal z.
            for (int i = count; i < 4; ++i) EXPECT_TRUE(dot[i] == 9.0f && n.z[i] == c.n.z);
        }
    }
}

TEST(DotChangeNorm, RandomPacketsOnBothPaths) {
    for (PathCase p : kPaths) {
        std::mt19937 rng(5 * p.count + p.offset);
        RayPlanes d(p.count, p.offset), n(p.count, p.offset);
        FillUniform(d, p.count, rng, -1.0f, 1.0f);
        FillUniform(n, p.count, rng, -1.0f, 1.0f);
        RayArray<int32_t> index = RandomIndices(p.count, p.offset, 20, rng);
        RayArray<float> dot(p.count, p.offset, 9.0f);
        std::vector<float> expectedDot, expectedN[3];
        int turned = 0;
        for (int i = 0; i < p.count; ++i) {
            const float s = DotRule(d.x[i], d.y[i], d.z[i], n.x[i], n.y[i], n.z[i]);
            // Only a hit with a positive dot turns; a miss keeps its normal even when s > 0, and
            // its dot is +0.0.
            const bool turn = index[i] >= 0 && s > 0.0f;
            turned += turn;
            expectedDot.push_back(index[i] < 0 ? 0.0f : (turn ? -s : s));
            for (int k = 0; k < 3; ++k) expectedN[k].push_back(turn ? -n[k][i] : n[k][i]);
        }
        // More than one eighth of the rays must turn, so the turning branch is really exercised on
        // both paths.
        EXPECT_GT(turned, p.count / 8);
        Vec3Planes dv = d.view(), nv = n.view();
        ASSERT_EQ(lumrDotChangeNorm_32f_IM(&dv, index.data(), &nv, dot.data(), p.count),
                  StatusOk);
        EXPECT_TRUE(SameBits(dot.data(), expectedDot.data(), p.count)) << Describe(p);
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(SameBits(n[k].data(), expectedN[k].data(), p.count)) << Describe(p);
    }
}

// ------------------------------------------------------ distance to light --

// L = (0, 0, 0): distances of 5, clamped ones, a miss, and a NaN point,
// which gives NaN on the scalar path and 1 on the four-wide path.
TEST(DistAttenuationSO, ClampedDistances) {
    const Point3D light = {0, 0, 0};
    // Worked numbers: (3, 4, 0) lies at sqrt(9 + 16) = 5; (0.5, 0, 0) has squared distance 0.25 <
    // 1 and clamps to 1; (1, 0, 0) gives sqrt(1) = 1; (7, 7, 7) is a miss and also gives 1.
    const Point3D point[4] = {{3, 4, 0}, {0.5f, 0, 0}, {1, 0, 0}, {7, 7, 7}};
    const int32_t index[4] = {0, 3, 1, -1};
    for (PathCase p : {PathCase{8, 0}, PathCase{8, 1}, PathCase{7, 0}}) {
        RayPlanes hit(8, p.offset);
        RayArray<int32_t> mask(8, p.offset);
        RayArray<float> distance(8, p.offset, 9.0f);
        for (int i = 0; i < 4; ++i) {
            hit.set(i, point[i].x, point[i].y, point[i].z);
            mask[i] = index[i];
        }
        // Ray 4 gets a NaN x; its result depends on the path, as checked below.
        hit.set(4, kNaN, 0, 0);
        Vec3Planes hv = hit.view();
        ASSERT_EQ(lumrDistAttenuationSO_32f_M(&light, &hv, mask.data(), distance.data(), p.count),
                  StatusOk);
        EXPECT_EQ(distance[0], 5.0f);
        EXPECT_EQ(distance[1], 1.0f);
        EXPECT_EQ(distance[2], 1.0f);
        EXPECT_EQ(distance[3], 1.0f);
        if (p.fourWide())
            EXPECT_EQ(distance[4], 1.0f);
        else
            EXPECT_TRUE(std::isnan(distance[4])) << Describe(p);
        // With count 7 element 7 keeps its 9.0 fill instead of the clamped distance.
        EXPECT_EQ(distance[7], p.count == 8 ? 1.0f : 9.0f) << Describe(p);  // at the light
    }
}

TEST(DistAttenuationSO, RandomPacketsOnBothPaths) {
    const Point3D light = {0.5f, 2.0f, -1.0f};
    for (PathCase p : kPaths) {
        std::mt19937 rng(9 * p.count + p.offset);
        RayPlanes hit(p.count, p.offset);
        FillUniform(hit, p.count, rng, -4.0f, 4.0f);
        RayArray<int32_t> index = RandomIndices(p.count, p.offset, 20, rng);
        RayArray<float> distance(p.count, p.offset, 9.0f);
        std::vector<float> expected;
        int clamped = 0;
        for (int i = 0; i < p.count; ++i) {
            // Squared distance from the light, summed (x + y) + z like DotRule.
            const float dx = hit.x[i] - light.x, dy = hit.y[i] - light.y, dz = hit.z[i] - light.z;
            const float q = (dx * dx + dy * dy) + dz * dz;
            clamped += index[i] >= 0 && q < 1.0f;
            // Misses and hits within distance 1 of the light give 1; other hits give the square
            // root of the squared distance.
            expected.push_back(index[i] < 0 || q < 1.0f ? 1.0f : std::sqrt(q));
        }
        // At least one hit must fall inside the unit radius so the clamp is exercised.
        EXPECT_GT(clamped, 0);
        Vec3Planes hv = hit.view();
        ASSERT_EQ(lumrDistAttenuationSO_32f_M(&light, &hv, index.data(), distance.data(), p.count),
                  StatusOk);
        EXPECT_TRUE(SameBits(distance.data(), expected.data(), p.count)) << Describe(p);
    }
}

// The three lighting operations follow the same rule: each null pointer or null x plane fails with
// both count 4 and count 0.
TEST(LightingTerms, NullPointersComeBeforeTheCount) {
    const Point3D light = {0, 0, 0};
    float a[4] = {1, 1, 1, 1}, n[4] = {1, 1, 1, 1}, out[4] = {7, 7, 7, 7};
    int32_t index[4] = {0, 0, 0, 0};
    Vec3Planes v = {a, a, a}, nv = {n, n, n}, noX = {nullptr, a, a};
    for (int count : {4, 0}) {
        EXPECT_EQ(lumrDot_32f_P3C1M(nullptr, &v, index, out, count), StatusNullPointer);
        EXPECT_EQ(lumrDot_32f_P3C1M(&v, nullptr, index, out, count), StatusNullPointer);
        EXPECT_EQ(lumrDot_32f_P3C1M(&v, &v, nullptr, out, count), StatusNullPointer);
        EXPECT_EQ(lumrDot_32f_P3C1M(&v, &v, index, nullptr, count), StatusNullPointer);
        EXPECT_EQ(lumrDot_32f_P3C1M(&noX, &v, index, out, count), StatusNullPointer);
        EXPECT_EQ(lumrDot_32f_P3C1M(&v, &noX, index, out, count), StatusNullPointer);

        EXPECT_EQ(lumrDotChangeNorm_32f_IM(nullptr, index, &nv, out, count), StatusNullPointer);
        EXPECT_EQ(lumrDotChangeNorm_32f_IM(&v, nullptr, &nv, out, count), StatusNullPointer);
        EXPECT_EQ(lumrDotChangeNorm_32f_IM(&v, index, nullptr, out, count), StatusNullPointer);
        EXPECT_EQ(lumrDotChangeNorm_32f_IM(&v, index, &nv, nullptr, count), StatusNullPointer);
        EXPECT_EQ(lumrDotChangeNorm_32f_IM(&noX, index, &nv, out, count), StatusNullPointer);
        EXPECT_EQ(lumrDotChangeNorm_32f_IM(&v, index, &noX, out, count), StatusNullPointer);

        EXPECT_EQ(lumrDistAttenuationSO_32f_M(&light, nullptr, index, out, count),
                  StatusNullPointer);
        EXPECT_EQ(lumrDistAttenuationSO_32f_M(&light, &v, nullptr, out, count), StatusNullPointer);
        EXPECT_EQ(lumrDistAttenuationSO_32f_M(&light, &v, index, nullptr, count),
                  StatusNullPointer);
        EXPECT_EQ(lumrDistAttenuationSO_32f_M(nullptr, &v, index, out, count), StatusNullPointer);
        EXPECT_EQ(lumrDistAttenuationSO_32f_M(&light, &noX, index, out, count), StatusNullPointer);
    }
    // Counts of 0 and -1 with valid pointers succeed as empty tasks.
    EXPECT_EQ(lumrDot_32f_P3C1M(&v, &v, index, out, 0), StatusOk);
    EXPECT_EQ(lumrDotChangeNorm_32f_IM(&v, index, &nv, out, -1), StatusOk);
    EXPECT_EQ(lumrDistAttenuationSO_32f_M(&light, &v, index, out, 0), StatusOk);
    // No call, failed or empty, changed out or the normal planes backed by n.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(out[i] == 7 && n[i] == 1);
}
