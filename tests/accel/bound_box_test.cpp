// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "lumr.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

// Compares bit patterns rather than values, so -0.0f against 0.0f or a one-ulp difference fails,
// and the message names the failing axis.
void ExpectBox(const BoundBox& box, const float lo[3], const float hi[3]) {
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(Bits(box.min[a]), Bits(lo[a])) << "axis " << a;
        EXPECT_EQ(Bits(box.max[a]), Bits(hi[a])) << "axis " << a;
    }
}

// The box is filled with 0xAB bytes first, so a bound the call leaves unwritten shows as that
// pattern instead of passing by chance.
BoundBox Box(const std::vector<Point3D>& v) {
    BoundBox box;
    std::memset(&box, 0xAB, sizeof box);
    EXPECT_EQ(lumrSetBoundBox_32f(v.data(), static_cast<int32_t>(v.size()), &box), StatusOk);
    return box;
}

}  // namespace

// Every call has at least one null pointer, including count 0 with both null and a negative count
// with a null box, and each returns StatusNullPointer.
TEST(BoundBox, VertexArrayIsCheckedBeforeTheOutputBox) {
    const Point3D v[1] = {{1, 2, 3}};
    BoundBox box;
    std::memset(&box, 0xAB, sizeof box);
    EXPECT_EQ(lumrSetBoundBox_32f(nullptr, 1, &box), StatusNullPointer);
    EXPECT_EQ(lumrSetBoundBox_32f(nullptr, 0, nullptr), StatusNullPointer);
    EXPECT_EQ(lumrSetBoundBox_32f(v, 1, nullptr), StatusNullPointer);
    EXPECT_EQ(lumrSetBoundBox_32f(v, -1, nullptr), StatusNullPointer);
    // The min bounds still hold the fill pattern, so none of the rejected calls wrote them.
    for (int a = 0; a < 3; ++a) EXPECT_EQ(Bits(box.min[a]), 0xABABABABu);
}

TEST(BoundBox, UnitCubeCorners) {
    std::vector<Point3D> v;
    // Bits 0, 1 and 2 of i give x, y and z, so i = 0..7 lists each cube corner once; the largest
    // magnitude is 1, so every side widens by the factor itself.
    for (int i = 0; i < 8; ++i) v.push_back({float(i & 1), float((i >> 1) & 1), float(i >> 2)});
    const float lo[3] = {-9.999999747378752e-05f, -9.999999747378752e-05f, -9.999999747378752e-05f};
    const float hi[3] = {1.000100016593933f, 1.000100016593933f, 1.000100016593933f};
    ExpectBox(Box(v), lo, hi);
}

TEST(BoundBox, SingleVertexAtTheOriginGetsASubnormalMargin) {
    // With all coordinates zero, the largest magnitude is FLT_MIN, the starting value of m in the
    // reference loop below; times the factor this gives a subnormal margin, which the asserts keep
    // above zero and below FLT_MIN.
    const float eps = 1.1754943508222875e-38f * 9.999999747378752e-05f;
    ASSERT_GT(eps, 0.0f);
    ASSERT_LT(eps, std::numeric_limits<float>::min());
    const float lo[3] = {-eps, -eps, -eps}, hi[3] = {eps, eps, eps};
    ExpectBox(Box({{0, 0, 0}}), lo, hi);
    // Zeros of either sign give the same bits, so an input zero's sign never reaches the bounds.
    ExpectBox(Box({{-0.0f, 0.0f, -0.0f}}), lo, hi);
}

TEST(BoundBox, EmptyCountsGiveTheInvertedBoxWithoutReadingVertices) {
    const float big = 3.4024831275521393e+38f;
    const float lo[3] = {big, big, big}, hi[3] = {-big, -big, -big};
    const Point3D unused[1] = {{1, 1, 1}};
    // Zero and negative counts both return StatusOk with min at big and max at -big on each axis,
    // whatever the single vertex passed holds.
    for (int32_t count : {0, -3}) {
        BoundBox box;
        EXPECT_EQ(lumrSetBoundBox_32f(unused, count, &box), StatusOk);
        ExpectBox(box, lo, hi);
    }
}

// The margin comes from the largest magnitude on any axis: a thin scene far
// along x gets the x-derived margin on y and z too.
TEST(BoundBox, MarginFollowsTheLargestMagnitude) {
    BoundBox box = Box({{1000, 0, 0}, {1001, 1, 0.5f}, {1000.5f, -1, 0.25f}});
    // The largest magnitude is 1001 (x of the second vertex), so y and z also widen by 1001 times
    // the factor, far more than their own ranges of 2 and 0.5.
    const float eps = 1001.0f * 9.999999747378752e-05f;
    const float lo[3] = {1000 - eps, -1 - eps, 0 - eps}, hi[3] = {1001 + eps, 1 + eps, 0.5f + eps};
    ExpectBox(box, lo, hi);
}

// Any vertex count (groups of eight and a tail), any order: the same bits as a
// plain loop over the vertices.
TEST(BoundBox, ResultIsIndependentOfCountSplitAndVertexOrder) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coord(-50.0f, 50.0f);
    // 1001 is 125 groups of eight plus one.
    for (int n : {1, 7, 8, 9, 15, 16, 17, 100, 1001}) {
        std::vector<Point3D> v(n);
        for (auto& p : v) p = {coord(rng), coord(rng) * 0.01f, coord(rng) + 20.0f};
        float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
        // Reference result: plain per-axis min and max, then the largest absolute bound over all
        // axes (from FLT_MIN up) times the factor, taken off min and added to max.
        float m = FLT_MIN;
        for (const auto& p : v) {
            const float c[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], c[a]);
                hi[a] = std::max(hi[a], c[a]);
            }
        }
        for (int a = 0; a < 3; ++a) m = std::max({m, std::fabs(lo[a]), std::fabs(hi[a])});
        const float eps = m * 9.999999747378752e-05f;
        for (int a = 0; a < 3; ++a) {
            lo[a] -= eps;
            hi[a] += eps;
        }
        SCOPED_TRACE(n);
        ExpectBox(Box(v), lo, hi);
        // Shuffled and reversed inputs must give the same bits, so the bounds cannot depend on
        // where a vertex falls within a group.
        std::shuffle(v.begin(), v.end(), rng);
        ExpectBox(Box(v), lo, hi);
        std::reverse(v.begin(), v.end());
        ExpectBox(Box(v), lo, hi);
    }
}

// Signed zeros and NaN coordinates in every lane position: NaNs never enter
// the box and the sign of a zero bound does not show through the margin.
TEST(BoundBox, NaNsAreIgnoredAndZeroSignsDoNotMatter) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int pos = 0; pos < 17; ++pos) {
        // Even indices hold (-0, 0, 1) and odd ones (0, -0, 2); pos moves the NaN vertex over all
        // 17 indices, so every group position and the tail see it.
        std::vector<Point3D> v(17, Point3D{0.0f, -0.0f, 2.0f});
        for (int i = 0; i < 17; i += 2) v[i] = {-0.0f, 0.0f, 1.0f};
        v[pos] = {nan, nan, nan};
        // The true bounds are zero on x and y and [1, 2] on z; the largest magnitude is 2, so the
        // zero bounds come out as exactly -eps and eps.
        const float eps = 2.0f * 9.999999747378752e-05f;
        const float lo[3] = {-eps, -eps, 1 - eps}, hi[3] = {eps, eps, 2 + eps};
        SCOPED_TRACE(pos);
        ExpectBox(Box(v), lo, hi);
    }
}
