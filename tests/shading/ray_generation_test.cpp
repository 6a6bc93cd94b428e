// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "lumr.h"
#include "ray_arrays.h"
#include "test_util.h"

using namespace shadingtest;
using lumrtest::FromBits;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kGrazing = FromBits(0x3AE4C388u);  // nearest float32 to pi/1800

float Component(const Point3D& p, int k) { return k == 0 ? p.x : (k == 1 ? p.y : p.z); }

}  // namespace

// ------------------------------------------------------------------ eye rays --

TEST(CastEye, PixelDirectionsOfATile) {
    // With these steps a pixel at column c and row r of the block gets direction base + (x0 + c) *
    // columnStep + (y0 + r) * rowStep. The tile origin here is x0 = 4 * 1 = 4 and y0 = 4 * 2 = 8,
    // so pixel (c, r) expects (4 + c, 8 + r, 1). All values are small integers, so both forms are
    // exact and must agree.
    const Point3D base = {0, 0, 1}, columnStep = {1, 0, 0}, rowStep = {0, 1, 0};
    for (int width : {3, 4}) {  // direct and incremental forms
        // The fill of -99 makes any pixel the call skips show up as a mismatch.
        RayPlanes dir(width * 2, 0, -99.0f);
        Vec3Planes out = dir.view();
        ASSERT_EQ(lumrCastEye_32f(&base, &columnStep, &rowStep, 4, 4, 1, 2, &out, width, 2),
                  StatusOk);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < width; ++c) {
                // Output is row-major with exactly `width` entries per row and no padding between
                // rows.
                int i = r * width + c;
                EXPECT_EQ(dir.x[i], 4.0f + c) << width;
                EXPECT_EQ(dir.y[i], 8.0f + r) << width;
                EXPECT_EQ(dir.z[i], 1.0f) << width;
            }
    }
}

// The block offset is a 32-bit product: only the product matters, and it
// wraps like the machine's multiply.
TEST(CastEye, TileOffsetIsAThirtyTwoBitProduct) {
    const Point3D base = {0, 0, 0}, columnStep = {1, 0, 0}, rowStep = {0, 1, 0};
    float x[1], y[1], z[1];
    Vec3Planes out = {x, y, z};
    // Tile width 8 times tile column 3 gives 24, and tile height 2 times tile row 12 also gives
    // 24. Both axes land on 24 through different factor pairs, so only the product can matter.
    ASSERT_EQ(lumrCastEye_32f(&base, &columnStep, &rowStep, 8, 2, 3, 12, &out, 1, 1), StatusOk);
    EXPECT_EQ(x[0], 24.0f);
    EXPECT_EQ(y[0], 24.0f);
    // 2^16 * 2^15 = 2^31 wraps to INT32_MIN in 32-bit arithmetic, so x becomes -2147483648. Tile
    // row 0 leaves y at 0.
    ASSERT_EQ(lumrCastEye_32f(&base, &columnStep, &rowStep, 1 << 16, 1, 1 << 15, 0, &out, 1, 1),
              StatusOk);
    EXPECT_EQ(x[0], -2147483648.0f);
}

// Widths that are multiples of 4 give the incremental form (row base advanced
// by the row step, Sc c + Q), other widths the direct form, bit for bit.
TEST(CastEye, EachWidthFollowsItsForm) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-1.3f, 1.3f);
    // The fixed seed makes the steps reproducible, and the rounding-difference check below depends
    // on these particular values.
    const Point3D base = {value(rng), value(rng), 1.0f};
    const Point3D columnStep = {0.0123f, value(rng) * 1e-3f, 0.0007f};
    const Point3D rowStep = {value(rng) * 1e-3f, -0.0117f, 0.0003f};
    const int tileWidth = 16, tileHeight = 8, tileColumn = 3, tileRow = 5, height = 9;
    // These are the block's origin in pixels: x0 = 16 * 3 = 48 and y0 = 8 * 5 = 40.
    const float x0 = 48.0f, y0 = 40.0f;
    // The form follows the width alone, not the alignment. So both 16-wide cases, including the
    // misaligned one, expect the incremental form, while 13 and 1 expect the direct form.
    for (PathCase p : {PathCase{16, 0}, PathCase{16, 1}, PathCase{13, 0}, PathCase{1, 1}}) {
        const int width = p.count, n = width * height;
        std::vector<float> direct[3], incremental[3];
        for (int k = 0; k < 3; ++k) {
            const float b = Component(base, k), sc = Component(columnStep, k),
                        sr = Component(rowStep, k);
            // q is the row base: the direct formula at column 0 of the current row, in the same
            // rounding order as the direct form.
            float q = (sr * y0 + b) + sc * x0;
            for (int r = 0; r < height; ++r) {
                for (int c = 0; c < width; ++c) {
                    const float u = static_cast<float>(c) + x0, v = static_cast<float>(r) + y0;
                    // Direct form: each pixel is evaluated from scratch as (Sr v + B) + Sc u, in
                    // float32.
                    direct[k].push_back((sr * v + b) + sc * u);
                    // Incremental form: column offset Sc c added to the running row base, which
                    // rounds differently from the direct form.
                    incremental[k].push_back(sc * static_cast<float>(c) + q);
                }
                // The row base is advanced by one row step per row, so rounding error accumulates
                // down the block.
                q = q + sr;
            }
        }
        const bool incrementalForm = width % 4 == 0;
        // Without a difference somewhere in x or y, the bit-exact check below could not tell which
        // form the call used.
        if (incrementalForm) {
            ASSERT_TRUE(AnyDifference(direct[0].data(), incremental[0].data(), n) ||
                        AnyDifference(direct[1].data(), incremental[1].data(), n));
        }
        RayPlanes dir(n, p.offset);
        Vec3Planes out = dir.view();
        ASSERT_EQ(lumrCastEye_32f(&base, &columnStep, &rowStep, tileWidth, tileHeight,
                                  tileColumn, tileRow, &out, width, height),
                  StatusOk);
        // Only the chosen form is checked bit for bit over all n = width * 9 pixels.
        const std::vector<float>* expected = incrementalForm ? incremental : direct;
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(SameBits(dir[k].data(), expected[k].data(), n))
                << "width " << width << " offset " << p.offset << " component " << k;
    }
}

// Nulls are rejected before the block size is looked at, so width 0 still reports
// StatusNullPointer.
TEST(CastEye, NullPointersAndEmptyBlocks) {
    const Point3D b = {0, 0, 1};
    float x[4] = {7, 7, 7, 7}, y[4] = {7, 7, 7, 7}, z[4] = {7, 7, 7, 7};
    Vec3Planes out = {x, y, z}, noY = {x, nullptr, z};
    for (int width : {4, 0}) {
        EXPECT_EQ(lumrCastEye_32f(&b, &b, &b, 1, 1, 0, 0, nullptr, width, 1), StatusNullPointer);
        EXPECT_EQ(lumrCastEye_32f(nullptr, &b, &b, 1, 1, 0, 0, nullptr, width, 1),
                  StatusNullPointer);
        EXPECT_EQ(lumrCastEye_32f(nullptr, &b, &b, 1, 1, 0, 0, &out, width, 1), StatusNullPointer);
        EXPECT_EQ(lumrCastEye_32f(&b, nullptr, &b, 1, 1, 0, 0, &out, width, 1), StatusNullPointer);
        EXPECT_EQ(lumrCastEye_32f(&b, &b, nullptr, 1, 1, 0, 0, &out, width, 1), StatusNullPointer);
        EXPECT_EQ(lumrCastEye_32f(&b, &b, &b, 1, 1, 0, 0, &noY, width, 1), StatusNullPointer);
    }
    // Any block with a non-positive width or height returns StatusOk and writes nothing, even when
    // the other dimension is 4 or 5.
    for (int width : {0, -3, 4})
        for (int height : {0, -1})
            EXPECT_EQ(lumrCastEye_32f(&b, &b, &b, 1, 1, 0, 0, &out, width, height), StatusOk);
    EXPECT_EQ(lumrCastEye_32f(&b, &b, &b, 1, 1, 0, 0, &out, 0, 5), StatusOk);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(x[i] == 7 && y[i] == 7 && z[i] == 7);
}

// --------------------------------------------------------------- reflections --

// Written over its own input, on the aligned and unaligned four-wide paths
// and on the scalar path: the mirror direction, zeros for the misses.
TEST(CastReflectionRay, MirrorsInPlaceAndZeroesMisses) {
    // Counts of 8 take the four-wide path at offsets 0 and 1, and a count of 7 takes the scalar
    // path.
    for (PathCase p : {PathCase{8, 0}, PathCase{8, 1}, PathCase{7, 0}}) {
        // The nonzero fills mean the miss rays 1 and 4..7 still carry data that must be replaced
        // by zeros.
        RayPlanes d(8, p.offset, 5.0f), n(8, p.offset, 0.5f);
        RayArray<int32_t> index(8, p.offset, -1);  // rays 4 .. 7: a group of misses
        // Ray 0: d·n = -1, so s = 2 * (-1) = -2 and d - n s = (1, -1 + 2, 0) = (1, 1, 0).
        d.set(0, 1, -1, 0);
        n.set(0, 0, 1, 0);
        index[0] = 0;
        index[1] = -1;
        // Ray 2: d·n = -3 and s = -6, so z = -3 + 6 = 3. Index 12 shows that any non-negative
        // index counts as a hit.
        d.set(2, 0, 0, -3);
        n.set(2, 0, 0, 1);
        index[2] = 12;
        // Ray 3: d·n = 2 * 0.6 = 1.2 and s = 2.4, giving (2 - 0.6 s, -0.8 s, 0).
        d.set(3, 2, 0, 0);
        n.set(3, 0.6f, 0.8f, 0);
        index[3] = 3;
        Vec3Planes v = d.view(), nv = n.view();
        // The output is the same Vec3Planes as the direction input, so each ray must read d before
        // overwriting it.
        ASSERT_EQ(lumrCastReflectionRay_32f(&v, index.data(), &nv, &v, p.count), StatusOk);
        const float s3 = 2.0f * (2.0f * 0.6f);
        const float expected[8][3] = {{1, 1, 0}, {0, 0, 0}, {0, 0, 3},
                                      {2 - 0.6f * s3, -0.8f * s3, 0},
                                      {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
        for (int i = 0; i < p.count; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(Bits(d[k][i]), Bits(expected[i][k]))
                    << "ray " << i << " component " << k << " count " << p.count;
    }
}

// The four-wide path sums the dot product as (x + y) + z, the scalar path as
// (y + z) + x; random data tell the two apart.
TEST(CastReflectionRay, EachPathFollowsItsOrder) {
    // Counts of 256 take the four-wide path both aligned and misaligned, and 255 takes the scalar
    // path for every ray.
    for (PathCase p : {PathCase{256, 0}, PathCase{256, 1}, PathCase{255, 0}}) {
        std::mt19937 rng(11 + p.count + p.offset);
        RayPlanes d(p.count, p.offset), n(p.count, p.offset), out(p.count, p.offset, 9.0f);
        FillUniform(d, p.count, rng, -1.0f, 1.0f);
        FillUniform(n, p.count, rng, -1.0f, 1.0f);
        RayArray<int32_t> index = RandomIndices(p.count, p.offset, 100, rng);
        // The summation order is chosen by count % 4 alone, matching the misaligned four-wide case
        // above.
        const bool groups = p.count % 4 == 0;
        std::vector<float> expected[3], other[3];
        for (int i = 0; i < p.count; ++i) {
            const float dx = d.x[i], dy = d.y[i], dz = d.z[i], nx = n.x[i], ny = n.y[i],
                        nz = n.z[i];
            const float sVector = 2.0f * ((dx * nx + dy * ny) + dz * nz);
            const float sScalar = 2.0f * ((dy * ny + dz * nz) + dx * nx);
            for (int k = 0; k < 3; ++k) {
                const float dk = k == 0 ? dx : (k == 1 ? dy : dz);
                const float nk = k == 0 ? nx : (k == 1 ? ny : nz);
                const bool hit = index[i] >= 0;
                expected[k].push_back(hit ? dk - nk * (groups ? sVector : sScalar) : 0.0f);
                other[k].push_back(hit ? dk - nk * (groups ? sScalar : sVector) : 0.0f);
            }
        }
        // Confirms the random data make the two dot-product orders round differently in at least
        // one x component; otherwise the test could not tell the paths apart.
        ASSERT_TRUE(AnyDifference(expected[0].data(), other[0].data(), p.count));
        Vec3Planes dv = d.view(), nv = n.view(), ov = out.view();
        ASSERT_EQ(lumrCastReflectionRay_32f(&dv, index.data(), &nv, &ov, p.count), StatusOk);
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(SameBits(out[k].data(), expected[k].data(), p.count))
                << "count " << p.count << " offset " << p.offset << " component " << k;
    }
}

TEST(CastReflectionRay, NullPointersComeBeforeTheCount) {
    float a[4] = {1, 2, 3, 4}, o[4] = {7, 7, 7, 7};
    int32_t index[4] = {0, 0, 0, 0};
    Vec3Planes v = {a, a, a}, out = {o, o, o}, noX = {nullptr, a, a};
    // Null checks come first even for a zero or negative count.
    for (int count : {4, 0, -2}) {
        EXPECT_EQ(lumrCastReflectionRay_32f(nullptr, index, &v, &out, count), StatusNullPointer);
        EXPECT_EQ(lumrCastReflectionRay_32f(&v, nullptr, &v, &out, count), StatusNullPointer);
        EXPECT_EQ(lumrCastReflectionRay_32f(&v, index, nullptr, &out, count), StatusNullPointer);
        EXPECT_EQ(lumrCastReflectionRay_32f(&v, index, &v, nullptr, count), StatusNullPointer);
        EXPECT_EQ(lumrCastReflectionRay_32f(&noX, index, &v, &out, count), StatusNullPointer);
        EXPECT_EQ(lumrCastReflectionRay_32f(&v, index, &noX, &out, count), StatusNullPointer);
        EXPECT_EQ(lumrCastReflectionRay_32f(&v, index, &v, &noX, count), StatusNullPointer);
    }
    EXPECT_EQ(lumrCastReflectionRay_32f(&v, index, &v, &out, 0), StatusOk);
    for (float f : o) EXPECT_EQ(f, 7.0f);
}

// --------------------------------------------------------------- shadow rays --

namespace {

// One shadow-ray situation, repeated over every ray of a packet.
struct ShadowCase {
    const char* name;
    Point3D light, point, normal;
    // The sign of the viewed side. A ray is lit only when side * s > 0, so a side of zero or NaN
    // is never lit.
    float side;
    // A negative index marks a miss.
    int32_t index;
    bool lit;
};

}  // namespace

// Each case runs on a group of four (the four-wide path) and on a single ray
// (the scalar path): lit rays get |s| and P - L, unlit ones zeros and index
// -1, and a miss keeps its index only on the scalar path.
TEST(CastShadowSO, LitAndUnlitRays) {
    // The next float below kGrazing toward zero. Because |s| is below the limit, s is treated as 0
    // and the ray is unlit whatever its side.
    const float belowGrazing = std::nextafter(kGrazing, 0.0f);
    // First case: d = P - L = (0, -10, 0) and s = -10, so side -1 gives side * s = 10 > 0 and the
    // ray is lit, with dot 10 and direction (0, -10, 0). With side +1 the product is -10 and the
    // ray is unlit.
    const ShadowCase cases[] = {
        {"light on the viewed side", {0, 10, 0}, {0, 0, 0}, {0, 1, 0}, -1.0f, 2, true},
        {"light behind", {0, 10, 0}, {0, 0, 0}, {0, 1, 0}, 1.0f, 2, false},
        {"side zero", {0, 10, 0}, {0, 0, 0}, {0, 1, 0}, 0.0f, 2, false},
        {"side NaN", {0, 10, 0}, {0, 0, 0}, {0, 1, 0}, kNaN, 2, false},
        {"s at the grazing limit", {0, 0, 0}, {0, kGrazing, 0}, {0, 1, 0}, 1.0f, 0, true},
        {"s below the grazing limit", {0, 0, 0}, {0, belowGrazing, 0}, {0, 1, 0}, 1.0f, 0, false},
        {"s below the limit, other side", {0, 0, 0}, {0, -belowGrazing, 0}, {0, 1, 0}, -1.0f, 0,
         false},
        {"miss", {0, 10, 0}, {0, 0, 0}, {0, 1, 0}, -1.0f, -5, false},
    };
    for (const ShadowCase& c : cases) {
        for (int count : {4, 1}) {
            // Arrays always hold four rays. With count 1, rays 1..3 must keep their fills.
            RayPlanes normal(4, 0), point(4, 0), dir(4, 0, 99.0f);
            RayArray<float> side(4, 0, c.side), dot(4, 0, 99.0f);
            RayArray<int32_t> index(4, 0, c.index);
            for (int i = 0; i < 4; ++i) {
                normal.set(i, c.normal.x, c.normal.y, c.normal.z);
                point.set(i, c.point.x, c.point.y, c.point.z);
            }
            Vec3Planes nv = normal.view(), pv = point.view(), dv = dir.view();
            ASSERT_EQ(lumrCastShadowSO_32f(&c.light, side.data(), &nv, &pv, index.data(),
                                           dot.data(), &dv, count),
                      StatusOk);
            const float d[3] = {c.point.x - c.light.x, c.point.y - c.light.y,
                                c.point.z - c.light.z};
            // s is the dot product of P - L with the normal.
            const float s = (d[0] * c.normal.x + d[1] * c.normal.y) + d[2] * c.normal.z;
            // Lit rays keep their index and unlit hits get -1. A miss such as -5 is kept only on
            // the scalar path; the four-wide path writes -1.
            const int32_t indexOut = c.lit ? c.index : (c.index < 0 && count == 1 ? c.index : -1);
            for (int i = 0; i < count; ++i) {
                SCOPED_TRACE(std::string(c.name) + (count == 4 ? ", four-wide" : ", scalar"));
                EXPECT_EQ(index[i], indexOut);
                // dot receives |s| bit for bit, so its sign is cleared.
                EXPECT_EQ(Bits(dot[i]), Bits(c.lit ? std::fabs(s) : 0.0f));
                for (int k = 0; k < 3; ++k) EXPECT_EQ(Bits(dir[k][i]), Bits(c.lit ? d[k] : 0.0f));
            }
            // Rays past count must be untouched in both dot and index.
            for (int i = count; i < 4; ++i) EXPECT_TRUE(dot[i] == 99.0f && index[i] == c.index);
        }
    }
}

// Random packets of every length modulo 4, aligned or not: the rays of the
// leading groups and the tail follow the same rule, except for the index of
// a miss.
TEST(CastShadowSO, RandomPackets) {
    const Point3D light = {0.3f, 4.0f, -1.5f};
    // These lengths cover every remainder of count modulo 4 (0, 3, 2, 3), aligned or misaligned.
    for (PathCase p : {PathCase{64, 0}, PathCase{64, 1}, PathCase{67, 0}, PathCase{66, 1},
                       PathCase{31, 1}}) {
        std::mt19937 rng(3 * p.count + p.offset);
        RayPlanes normal(p.count, p.offset), point(p.count, p.offset), dir(p.count, p.offset, 9);
        RayArray<float> side(p.count, p.offset), dot(p.count, p.offset, 9.0f);
        FillUniform(normal, p.count, rng, -1.0f, 1.0f);
        FillUniform(point, p.count, rng, -2.0f, 2.0f);
        FillUniform(side, p.count, rng, -1.0f, 1.0f);
        RayArray<int32_t> index = RandomIndices(p.count, p.offset, 50, rng);
        // Keeps a copy of the input indices, because the call rewrites index in place.
        std::vector<int32_t> indexIn(index.data(), index.data() + p.count);
        Vec3Planes nv = normal.view(), pv = point.view(), dv = dir.view();
        ASSERT_EQ(lumrCastShadowSO_32f(&light, side.data(), &nv, &pv, index.data(), dot.data(),
                                       &dv, p.count),
                  StatusOk);
        // Rays below `grouped` form whole groups of four; the tail after them takes the scalar
        // path. For example, 67 gives grouped 64, so rays 64..66 are scalar.
        const int grouped = p.count - p.count % 4;
        int litRays = 0;
        for (int i = 0; i < p.count; ++i) {
            SCOPED_TRACE(testing::Message() << "count " << p.count << " offset " << p.offset
                                            << " ray " << i);
            const float d[3] = {point.x[i] - light.x, point.y[i] - light.y, point.z[i] - light.z};
            float s = (d[0] * normal.x[i] + d[1] * normal.y[i]) + d[2] * normal.z[i];
            // Applies the grazing rule: |s| below kGrazing counts as zero, which leaves the ray
            // unlit.
            if (std::fabs(s) < kGrazing) s = 0.0f;
            const bool lit = indexIn[i] >= 0 && side[i] * s > 0.0f;
            litRays += lit;
            // A miss keeps its negative index only in the scalar tail; inside a group of four it
            // becomes -1.
            const bool keepsIndex = lit || (indexIn[i] < 0 && i >= grouped);
            EXPECT_EQ(index[i], keepsIndex ? indexIn[i] : -1);
            EXPECT_EQ(Bits(dot[i]), Bits(lit ? std::fabs(s) : 0.0f));
            for (int k = 0; k < 3; ++k) EXPECT_EQ(Bits(dir[k][i]), Bits(lit ? d[k] : 0.0f));
        }
        // Guards against data where almost no ray is lit, which would leave the lit branch
        // untested; 64 rays need at least nine lit.
        EXPECT_GT(litRays, p.count / 8);
    }
}

TEST(CastShadowSO, NullPointersComeBeforeTheCount) {
    const Point3D light = {0, 1, 0};
    float a[4] = {1, 1, 1, 1}, dot[4] = {7, 7, 7, 7}, o[4] = {7, 7, 7, 7};
    int32_t index[4] = {0, 1, 2, 3};
    Vec3Planes v = {a, a, a}, out = {o, o, o}, noZ = {a, a, nullptr};
    // Every null is reported both for a full count and for count 0.
    for (int count : {4, 0}) {
        EXPECT_EQ(lumrCastShadowSO_32f(&light, nullptr, &v, &v, index, dot, &out, count),
                  StatusNullPointer);
        EXPECT_EQ(lumrCastShadowSO_32f(&light, a, nullptr, &v, index, dot, &out, count),
                  StatusNullPointer);
        EXPECT_EQ(lumrCastShadowSO_32f(&light, a, &v, nullptr, index, dot, &out, count),
                  StatusNullPointer);
        EXPECT_EQ(lumrCastShadowSO_32f(&light, a, &v, &v, nullptr, dot, &out, count),
                  StatusNullPointer);
        EXPECT_EQ(lumrCastShadowSO_32f(&light, a, &v, &v, index, dot, nullptr, count),
                  StatusNullPointer);
        EXPECT_EQ(lumrCastShadowSO_32f(&light, a, &v, &v, index, nullptr, &out, count),
                  StatusNullPointer);
        EXPECT_EQ(lumrCastShadowSO_32f(nullptr, a, &v, &v, index, dot, &out, count),
                  StatusNullPointer);
        EXPECT_EQ(lumrCastShadowSO_32f(&light, a, &noZ, &v, index, dot, &out, count),
                  StatusNullPointer);
        EXPECT_EQ(lumrCastShadowSO_32f(&light, a, &v, &noZ, index, dot, &out, count),
                  StatusNullPointer);
        EXPECT_EQ(lumrCastShadowSO_32f(&light, a, &v, &v, index, dot, &noZ, count),
                  StatusNullPointer);
    }
    // A negative count returns StatusOk and leaves dot, the direction planes and the indices
    // exactly as given.
    EXPECT_EQ(lumrCastShadowSO_32f(&light, a, &v, &v, index, dot, &out, -1), StatusOk);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(dot[i] == 7 && o[i] == 7 && index[i] == i);
}
