// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "lumr.h"
#include "lumr.hpp"
#include "sampling_reference.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

// Quiet NaN used both as a map coordinate, which must count as an outside point (the nearest test
// expects the sentinel for it), and as a source value that shows up in a result if a tap reads it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A source volume, three maps and a destination the maps cover. The
// destination starts filled with a sentinel so that unwritten voxels show.
template <class T>
struct Remapping {
    TestVolume<T> source;
    // One float per destination voxel giving the source point's x, y and z; all three share one
    // shape, so run passes mapX's row step for all of them.
    TestVolume<float> mapX, mapY, mapZ;
    TestVolume<T> dest;
    // Starts as the whole source; tests may set it larger than the source, so the bounds actually
    // sampled come from bounds().
    Cuboid region;
    // 77 fits uint8_t, uint16_t and float exactly, so the same sentinel comparison works for every
    // element type.
    static constexpr T kSentinel = T(77);

    Remapping(VolumeSize s, VolumeSize d)
        : source(s.width, s.height, s.depth),
          mapX(d.width, d.height, d.depth),
          mapY(d.width, d.height, d.depth),
          mapZ(d.width, d.height, d.depth),
          dest(d.width, d.height, d.depth),
          region{0, 0, 0, s.width, s.height, s.depth} {
        // Any voxel the remap leaves alone keeps 77, which is what ExpectMatchesReference checks
        // for points with no reference value.
        dest.fill([](int, int, int) { return kSentinel; });
    }
    // Sets the point of destination voxel (i, j, k).
    void point(int i, int j, int k, float x, float y, float z) {
        mapX.at(i, j, k) = x;
        mapY.at(i, j, k) = y;
        mapZ.at(i, j, k) = z;
    }
    Status run(int32_t interp) {
        return lumr::VolumeOps<T>::remap(
            source.source(), source.width, source.height, source.depth, source.rowStep(),
            LUMR_CUBOID_ARGS(region), mapX.source(), mapY.source(), mapZ.source(), mapX.rowStep(),
            dest.dest(), dest.rowStep(), dest.width, dest.height, dest.depth, interp);
    }
    // Converts the cuboid into the bounds form the reference samplers take, using RegionOf with
    // the source size.
    RefRegion bounds() const {
        return RegionOf(LUMR_CUBOID_ARGS(region), source.width, source.height, source.depth);
    }
};

// Empty fixture; the type list below runs each TYPED_TEST once for uint8_t, once for uint16_t and
// once for float.
template <class T>
class RemapTyped : public ::testing::Test {};
using ElementTypes = ::testing::Types<uint8_t, uint16_t, float>;
TYPED_TEST_SUITE(RemapTyped, ElementTypes);

template <class T>
double MaxValue() {
    // For float, 1000 is the top of the random fill range and the scale given to Tolerance.
    return std::is_same<T, uint8_t>::value ? 255 : std::is_same<T, uint16_t>::value ? 65535 : 1000;
}

// Every destination voxel against the float64 reference: sampled voxels
// within the tolerance, voxels whose point is outside unchanged.
template <class T>
void ExpectMatchesReference(Remapping<T>& m, int code, bool plane, const char* what) {
    // The plane path blends bytes in fixed point and truncates.
    const bool fixedPoint = plane && code == 2 && std::is_same<T, uint8_t>::value;
    // 1.01 admits the one-step shortfall of truncation, for example 22 where the exact blend is 23
    // in the fourteen-bit weight test.
    const double tolerance = fixedPoint ? 1.01 : Tolerance<T>(MaxValue<T>());
    const RefRegion r = m.bounds();
    int sampled = 0, kept = 0;
    // On the plane path only destination plane 0 is compared; the plane test separately checks
    // that the other planes keep the sentinel.
    for (int k = 0; k < (plane ? 1 : m.dest.depth); ++k)
        for (int j = 0; j < m.dest.height; ++j)
            for (int i = 0; i < m.dest.width; ++i) {
                double X = m.mapX.at(i, j, k), Y = m.mapY.at(i, j, k), Z = m.mapZ.at(i, j, k);
                // An empty reference result means the point lies outside the region or is NaN, and
                // the remap must not write that voxel.
                auto ref = plane ? ReferencePlane(m.source, r, code, true, X, Y)
                                 : ReferenceVolume(m.source, r, code, X, Y, Z);
                double got = m.dest.at(i, j, k);
                if (!ref) {
                    ++kept;
                    EXPECT_EQ(got, double(Remapping<T>::kSentinel))
                        << what << " at " << i << "," << j << "," << k;
                    continue;
                }
                ++sampled;
                // The double reference is passed through Stored<T> to get the element type's
                // stored value before it is compared.
                EXPECT_NEAR(got, Stored<T>(*ref), tolerance)
                    << what << " code " << code << " at " << i << "," << j << "," << k << " point "
                    << X << "," << Y << "," << Z;
            }
    // Both counts must be positive, so a seed whose points all fall inside or all fall outside
    // fails rather than passing vacuously.
    EXPECT_GT(sampled, 0);
    EXPECT_GT(kept, 0);
}

// Random points over the region widened by 1.5 voxels, a few exactly on
// integer positions and on the region's corners, some NaN.
template <class T>
void RandomPoints(Remapping<T>& m, uint32_t seed) {
    // Fixed seeds keep the points the same from run to run, so a failure can be reproduced.
    std::mt19937 rng(seed);
    const RefRegion r = m.bounds();
    // (A plane's region may lie beyond its only plane along z.)
    std::uniform_real_distribution<float> ux(r.x0 - 1.5f, r.x1 + 1.5f),
        uy(r.y0 - 1.5f, r.y1 + 1.5f), uz(std::min(r.z0, r.z1) - 1.5f, r.z1 + 1.5f);
    // Ten equally likely kinds: three are special (rounded, corner, NaN) and the remaining seven
    // keep the uniform point.
    std::uniform_int_distribution<int> kind(0, 9);
    for (int k = 0; k < m.dest.depth; ++k)
        for (int j = 0; j < m.dest.height; ++j)
            for (int i = 0; i < m.dest.width; ++i) {
                float x = ux(rng), y = uy(rng), z = uz(rng);
                switch (kind(rng)) {
                    case 0:
                        // On integer positions every code must return the voxel itself, which
                        // tests the weights at a fraction of zero.
                        x = std::round(x), y = std::round(y), z = std::round(z);
                        break;
                    case 1:
                        // The inclusive upper x and z bounds paired with the lower y bound; such a
                        // point must still be sampled.
                        x = float(r.x1), y = float(r.y0), z = float(r.z1);
                        break;
                    case 2:
                        // Only x becomes NaN, so y and z stay in range and the NaN alone must
                        // decide that the point is outside.
                        x = kNaN;
                        break;
                    default:
                        break;
                }
                m.point(i, j, k, x, y, z);
            }
}

}  // namespace

// Volume case 7 applies source depth 0, every region and size fault, code 3, and region z = 4;
// region z = -1 is applied after z = 4 and overwrites it, and StatusBadSize must come from the
// depth.
TEST(Remap, ChecksComeInOrderAndWriteNothing) {
    // Each fault breaks one check; case i applies faults i and later, and the
    // first of them must decide. Faults on the same argument apply earliest
    // last, so an earlier fault wins.
    Remapping<uint8_t> volume({6, 5, 4}, {3, 3, 2});
    Remapping<uint8_t> plane({6, 5, 1}, {3, 3, 2});
    // One-element plane arrays whose only entry is null, so the plane path must check the entries
    // and not just the array pointers.
    const uint8_t* noSourcePlane[1] = {nullptr};
    uint8_t* noDestPlane[1] = {nullptr};
    const float* noMapPlane[1] = {nullptr};

    // Mirrors the argument list of lumrRemap_8u_C1PV so that a fault can change any single
    // argument.
    struct Args {
        const uint8_t* const* source;
        int32_t sw, sh, sd, sourceStep;
        Cuboid region;
        const float* const* mapX;
        const float* const* mapY;
        const float* const* mapZ;
        int32_t mapStep;
        uint8_t* const* dest;
        int32_t destStep, dw, dh, dd, interp;
    };
    // A valid call: destination 3x3x2 and code 2, the same values the call at the start of each
    // pass uses.
    auto argsOf = [](Remapping<uint8_t>& m) {
        return Args{m.source.source(),
                    m.source.width,
                    m.source.height,
                    m.source.depth,
                    m.source.rowStep(),
                    m.region,
                    m.mapX.source(),
                    m.mapY.source(),
                    m.mapZ.source(),
                    m.mapX.rowStep(),
                    m.dest.dest(),
                    m.dest.rowStep(),
                    3,
                    3,
                    2,
                    2};
    };
    auto call = [](const Args& a) {
        return lumrRemap_8u_C1PV(a.source, a.sw, a.sh, a.sd, a.sourceStep,
                                 LUMR_CUBOID_ARGS(a.region), a.mapX, a.mapY, a.mapZ, a.mapStep,
                                 a.dest, a.destStep, a.dw, a.dh, a.dd, a.interp);
    };
    struct Fault {
        const char* name;
        Status expected;
        std::function<void(Args&)> apply;
    };
    const std::vector<Fault> common = {
        {"source", StatusNullPointer, [](Args& a) { a.source = nullptr; }},
        {"dest", StatusNullPointer, [](Args& a) { a.dest = nullptr; }},
        {"mapX", StatusNullPointer, [](Args& a) { a.mapX = nullptr; }},
        {"mapY", StatusNullPointer, [](Args& a) { a.mapY = nullptr; }},
        {"mapZ", StatusNullPointer, [](Args& a) { a.mapZ = nullptr; }},
        {"source width", StatusBadSize, [](Args& a) { a.sw = 0; }},
        {"source height", StatusBadSize, [](Args& a) { a.sh = -1; }},
        {"region x", StatusBadSize, [](Args& a) { a.region.x = -1; }},
        {"region width", StatusBadSize, [](Args& a) { a.region.width = 0; }},
        {"region y", StatusBadSize, [](Args& a) { a.region.y = -2; }},
        {"region height", StatusBadSize, [](Args& a) { a.region.height = 0; }},
        {"region z", StatusBadSize, [](Args& a) { a.region.z = -1; }},
        {"region depth", StatusBadSize, [](Args& a) { a.region.depth = -3; }},
        {"dest width", StatusBadSize, [](Args& a) { a.dw = 0; }},
        {"dest height", StatusBadSize, [](Args& a) { a.dh = 0; }},
        {"dest depth", StatusBadSize, [](Args& a) { a.dd = 0; }},
        {"code 3", StatusBadInterpolation, [](Args& a) { a.interp = 3; }},
    };
    std::vector<Fault> volumeFaults = common;
    // Placed at index 7, right after the source height fault, so the volume path must check source
    // depth before the region.
    volumeFaults.insert(volumeFaults.begin() + 7,
                        Fault{"source depth", StatusBadSize, [](Args& a) { a.sd = 0; }});
    volumeFaults.push_back(
        {"region beyond the source", StatusSourceOutside, [](Args& a) { a.region.z = 4; }});
    std::vector<Fault> planeFaults = common;
    planeFaults.push_back(
        {"plane 0 of source", StatusNullPointer, [&](Args& a) { a.source = noSourcePlane; }});
    planeFaults.push_back(
        {"plane 0 of dest", StatusNullPointer, [&](Args& a) { a.dest = noDestPlane; }});
    planeFaults.push_back(
        {"plane 0 of mapX", StatusNullPointer, [&](Args& a) { a.mapX = noMapPlane; }});
    planeFaults.push_back(
        {"plane 0 of mapY", StatusNullPointer, [&](Args& a) { a.mapY = noMapPlane; }});
    // Codes 5 and 7 are rejected only on the plane path; code 3 is rejected on both paths.
    planeFaults.push_back({"code 5", StatusBadInterpolation, [](Args& a) { a.interp = 5; }});
    planeFaults.push_back({"code 7", StatusBadInterpolation, [](Args& a) { a.interp = 7; }});
    planeFaults.push_back({"source row step", StatusBadStep, [](Args& a) { a.sourceStep = 0; }});
    planeFaults.push_back({"dest row step", StatusBadStep, [](Args& a) { a.destStep = -8; }});
    planeFaults.push_back({"map row step", StatusBadStep, [](Args& a) { a.mapStep = 0; }});
    planeFaults.push_back(
        {"region beyond the plane", StatusPlaneOutside, [](Args& a) { a.region.y = 5; }});

    for (auto* m : {&volume, &plane}) {
        const auto& faults = m == &volume ? volumeFaults : planeFaults;
        const TestVolume<uint8_t> before = m->dest;
        // The unfaulted arguments must succeed first, so each later failure comes from the faults
        // alone.
        EXPECT_EQ(call(argsOf(*m)), StatusOk);
        // That valid call wrote dest, so dest is restored before the faulted calls are compared
        // against it.
        m->dest = before;
        for (size_t i = 0; i < faults.size(); ++i) {
            Args a = argsOf(*m);
            // Runs k from the last fault down to i, so fault i is applied last.
            for (size_t k = faults.size(); k-- > i;) faults[k].apply(a);
            EXPECT_EQ(call(a), faults[i].expected) << faults[i].name;
            // A failing call must leave every destination voxel as it was.
            EXPECT_TRUE(m->dest.sameAs(before)) << faults[i].name;
        }
    }
}

TYPED_TEST(RemapTyped, IdentityMapsCopyTheRegion) {
    using T = TypeParam;
    for (int code : {1, 2, 4, 6}) {
        Remapping<T> m({9, 7, 6}, {9, 7, 6});
        m.source.fillRandom(code, 1, 200);
        // With source height 7, rows start at 2 and cannot go past 6, while x covers 1..6 and z
        // covers 1..4.
        m.region = {1, 2, 1, 6, 9, 4};  // cut back to rows 2..6
        for (int k = 0; k < 6; ++k)
            for (int j = 0; j < 7; ++j)
                for (int i = 0; i < 9; ++i) m.point(i, j, k, float(i), float(j), float(k));
        ASSERT_EQ(m.run(code), StatusOk);
        for (int k = 0; k < 6; ++k)
            for (int j = 0; j < 7; ++j)
                for (int i = 0; i < 9; ++i) {
                    // For example, (0, 3, 2) has i below region x 1, so its voxel keeps the
                    // sentinel; no upper j test is needed because row 6 is the last row.
                    bool inside = i >= 1 && i <= 6 && j >= 2 && k >= 1 && k <= 4;
                    T expected = inside ? m.source.at(i, j, k) : Remapping<T>::kSentinel;
                    ASSERT_EQ(m.dest.at(i, j, k), expected)
                        << "code " << code << " at " << i << "," << j << "," << k;
                }
    }
}

TEST(Remap, NearestRoundsHalvesToEvenAndOutsidePointsKeepTheirVoxel) {
    Remapping<float> m({8, 3, 3}, {9, 1, 1});
    m.source.fill([](int x, int y, int z) { return float(x * 10 + y * 100 + z * 1000); });
    m.region = {0, 0, 0, 8, 3, 3};
    const float xs[9] = {2.5f, 3.5f, 0.5f, 1.5f, -0.25f, kNaN, 7.0f, 7.25f, 6.5f};
    // Halves round to even (2.5 to 2, 3.5 to 4, 0.5 to 0); -0.25 and 7.25 keep 77 although they
    // would round to 0 and 7, so being outside depends on the point and not on the rounded index.
    const float expected[9] = {2020, 2040, 2000, 2020, 77, 77, 2070, 77, 2060};
    // Source values are 10x + 100y + 1000z, so y 0 and z 2 give a base of 2000.
    for (int i = 0; i < 9; ++i) m.point(i, 0, 0, xs[i], 0.5f, 1.5f);  // y 0.5 -> 0, z 1.5 -> 2
    ASSERT_EQ(m.run(InterpNearest), StatusOk);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.dest.at(i, 0, 0), expected[i]) << "x = " << xs[i];
}

TEST(Remap, TrilinearAtTheUpperCornerReturnsTheCornerVoxel) {
    Remapping<float> m({7, 6, 5}, {1, 1, 1});
    m.source.fillRandom(3, -50, 50);
    // The last voxel is 1 + 4 - 1 = 4 along x and 1 + 3 - 1 = 3 along y and z.
    m.region = {1, 1, 1, 4, 3, 3};  // upper corner (4, 3, 3)
    m.point(0, 0, 0, 4, 3, 3);
    ASSERT_EQ(m.run(InterpTrilinear), StatusOk);
    // The comparison is bit for bit, so the result must be the corner voxel itself and not a blend
    // that only rounds to it.
    EXPECT_EQ(Bits(m.dest.at(0, 0, 0)), Bits(m.source.at(4, 3, 3)));
}

// A region one voxel wide at index 0 along an axis: the linear taps stay at
// that voxel (the guard memory of the float volume is NaN, so a tap before
// the volume would show), for the volume and the plane paths.
TEST(Remap, TrilinearOnARegionOneVoxelWideAtIndexZeroStaysInside) {
    for (int depth : {4, 1}) {
        Remapping<float> m({5, 4, depth}, {3, 1, 1});
        m.source.fill([](int x, int y, int z) { return float(1 + x + 10 * y + 100 * z); });
        m.region = {0, 0, 0, 1, 4, depth};
        float z = depth > 1 ? 2.5f : 0.0f;
        m.point(0, 0, 0, 0.0f, 1.25f, z);
        m.point(1, 0, 0, 0.0f, 3.0f, z);
        // Negative zero must count as inside the region's lower bound and give voxel (0, 0, z).
        m.point(2, 0, 0, -0.0f, 0.0f, z);
        ASSERT_EQ(m.run(InterpTrilinear), StatusOk);
        // Values are 1 + x + 10y + 100z; z 2.5 blends 200 and 300 into 250, and y 1.25 adds 12.5
        // and y 3 adds 30.
        double base = depth > 1 ? 251 : 1;  // voxel (0, 0, z) blended over z = 2, 3
        EXPECT_FLOAT_EQ(m.dest.at(0, 0, 0), base + 12.5) << depth;
        EXPECT_FLOAT_EQ(m.dest.at(1, 0, 0), base + 30) << depth;
        EXPECT_FLOAT_EQ(m.dest.at(2, 0, 0), base) << depth;
    }
}

// A region one row high at row 0: both y taps read that row (row 1 holds
// NaN, which a tap there would carry into the result), over rows long enough
// for the vector kernels, tails included.
TEST(Remap, TrilinearOnARegionOneRowHighAtRowZeroReadsOnlyThatRow) {
    for (int depth : {4, 1}) {
        Remapping<float> m({5, 3, depth}, {37, 1, 1});
        m.source.fill(
            [](int x, int y, int z) { return y == 1 ? kNaN : float(1 + x + 10 * y + 100 * z); });
        m.region = {0, 0, 0, 5, 1, depth};
        const float z = depth > 1 ? 2.5f : 0.0f;
        // x steps 0.11 up to 3.96, which stays inside 5 columns; every third point uses -0.0 for y
        // so that negative zero also reaches the vector path.
        for (int i = 0; i < 37; ++i) m.point(i, 0, 0, 0.11f * i, i % 3 ? 0.0f : -0.0f, z);
        ASSERT_EQ(m.run(InterpTrilinear), StatusOk);
        const float base = depth > 1 ? 251.0f : 1.0f;  // row 0 blended over z = 2, 3
        for (int i = 0; i < 37; ++i)
            EXPECT_NEAR(m.dest.at(i, 0, 0), base + 0.11f * i, 1e-4f) << depth << " " << i;
    }
}

TEST(Remap, SmallSourcesFallBackToSimplerCodes) {
    // 3 voxels wide: cubic codes behave as code 2. 1 voxel high: every code
    // behaves as code 1.
    for (VolumeSize s : {VolumeSize{3, 6, 5}, VolumeSize{6, 1, 5}}) {
        // A 1-row source falls back to code 1 and a 3-column source to code 2.
        const int fallback = s.height == 1 ? 1 : 2;
        Remapping<float> base(s, {7, 5, 3});
        base.source.fillRandom(9, 0, 100);
        RandomPoints(base, 11);
        // The fallback run gives the expected output; every other code must then reproduce it
        // exactly, including at outside and NaN points.
        ASSERT_EQ(base.run(fallback), StatusOk);
        for (int code : kInterpolationCodes) {
            // Codes below 2 are skipped for the 3-wide source, since they don't fall back to code
            // 2.
            if (code < fallback && fallback == 2) continue;
            Remapping<float> m = base;
            // The copy has base's output in dest, so it is reset to the sentinel before it runs.
            m.dest.fill([](int, int, int) { return 77.0f; });
            ASSERT_EQ(m.run(code), StatusOk);
            EXPECT_TRUE(m.dest.sameAs(base.dest)) << "code " << code << " height " << s.height;
        }
    }
}

TYPED_TEST(RemapTyped, MatchesTheReferenceForEveryCode) {
    using T = TypeParam;
    for (int code : kInterpolationCodes) {
        // Rows of 9 (two groups of four and one more) and a region away from 0.
        Remapping<T> m({13, 11, 9}, {9, 7, 5});
        m.source.fillRandom(code, 0, MaxValue<T>());
        // x covers 2..10 and z 3..7; the height of 20 goes past the source's 11 rows.
        m.region = {2, 1, 3, 9, 20, 5};
        RandomPoints(m, 100 + code);
        ASSERT_EQ(m.run(code), StatusOk);
        ExpectMatchesReference(m, code, false, "region inside");
        // A region at the volume's origin, where cubic taps clamp at 0.
        Remapping<T> o({8, 6, 7}, {9, 7, 5});
        o.source.fillRandom(code + 20, 0, MaxValue<T>());
        o.region = {0, 0, 0, 8, 6, 7};
        RandomPoints(o, 200 + code);
        ASSERT_EQ(o.run(code), StatusOk);
        ExpectMatchesReference(o, code, false, "whole volume");
    }
}

TEST(Remap, CubicResultsSaturateForIntegerElements) {
    // A dark-to-bright step: the Catmull-Rom overshoot passes 255 on the
    // bright side and 0 on the dark side.
    Remapping<uint8_t> m({10, 6, 6}, {16, 1, 1});
    // A step between columns 4 and 5, with points from x 3.0 to 6.75 on either side of it.
    m.source.fill([](int x, int, int) { return uint8_t(x < 5 ? 0 : 255); });
    for (int i = 0; i < 16; ++i) m.point(i, 0, 0, 3.0f + i * 0.25f, 2.5f, 2.5f);
    ASSERT_EQ(m.run(InterpCubicCatmullRom), StatusOk);
    bool above = false, below = false;
    for (int i = 0; i < 16; ++i) {
        double ref = *ReferenceVolume(m.source, m.bounds(), 6, 3.0 + i * 0.25, 2.5, 2.5);
        above |= ref > 255.5;
        below |= ref < -0.5;
        // The tolerance of half a step plus a little allows only rounding around the stored
        // reference.
        EXPECT_NEAR(m.dest.at(i, 0, 0), Stored<uint8_t>(ref), 0.5 + 1e-3) << i;
    }
    // Checks that the reference really overshoots in both directions, so saturation is actually
    // exercised.
    EXPECT_TRUE(above && below);
}

TYPED_TEST(RemapTyped, APlaneIsRemappedIntoDestinationPlaneZero) {
    using T = TypeParam;
    for (int code : {1, 2, 4, 6}) {
        for (Cuboid region :
             {Cuboid{0, 0, 0, 12, 9, 1}, Cuboid{2, 1, 5, 8, 7, 2}, Cuboid{3, 2, 0, 2, 30, 1}}) {
            Remapping<T> m({12, 9, 1}, {11, 6, 3});
            m.source.fillRandom(code, 0, MaxValue<T>());
            m.region = region;
            RandomPoints(m, 300 + code);
            ASSERT_EQ(m.run(code), StatusOk);
            ExpectMatchesReference(m, code, true, "plane");
            for (int k = 1; k < 3; ++k)
                for (int j = 0; j < 6; ++j)
                    for (int i = 0; i < 11; ++i)
                        ASSERT_EQ(m.dest.at(i, j, k), Remapping<T>::kSentinel);
        }
    }
}

TEST(Remap, PlaneBilinearOfBytesUsesFourteenBitWeights) {
    // fx = 0.3 gives wx = 4915: rows (10, 20) -> 831 and (30, 40) -> 2111 in
    // 1/256 units, and (831 * 8192 + 2111 * 8192 + 33) >> 20 = 22, where the
    // exact blend is 23.
    Remapping<uint8_t> m({2, 2, 1}, {1, 1, 1});
    m.source.at(0, 0, 0) = 10;
    m.source.at(1, 0, 0) = 20;
    m.source.at(0, 1, 0) = 30;
    m.source.at(1, 1, 0) = 40;
    m.point(0, 0, 0, 0.3f, 0.5f, 0.0f);
    ASSERT_EQ(m.run(InterpTrilinear), StatusOk);
    // Truncating the fixed-point blend gives 22, one below the exact 23.
    EXPECT_EQ(m.dest.at(0, 0, 0), 22);
}

TEST(Remap, PlaneCubicKeepsConstantsAndLagrangeKeepsCubics) {
    // The window moves inside the region near its edges (inside the plane
    // when the region is narrower than four pixels); its weights still sum to
    // one, and Lagrange still interpolates the window's cubic exactly.
    auto cubic = [](double x) { return 0.02 * x * x * x - 0.3 * x * x + x + 5; };
    for (Cuboid region :
         {Cuboid{0, 0, 0, 10, 8, 1}, Cuboid{3, 2, 0, 5, 4, 1}, Cuboid{4, 5, 0, 2, 3, 1}}) {
        for (int code : {4, 6}) {
            Remapping<float> flat({10, 8, 1}, {40, 20, 1});
            // Copied before either fill, so both volumes have the same geometry while their
            // sources differ.
            Remapping<float> curve = flat;
            flat.source.fill([](int, int, int) { return 42.0f; });
            curve.source.fill([&](int x, int, int) { return float(cubic(x)); });
            flat.region = curve.region = region;
            for (int j = 0; j < 20; ++j)
                for (int i = 0; i < 40; ++i) {
                    // Clamps the region's last column and row to the plane; for the third region x
                    // runs 4..5 and y runs 5..7.
                    int x1 = std::min(region.x + region.width, 10) - 1;
                    int y1 = std::min(region.y + region.height, 8) - 1;
                    // Spreads 40 points evenly from the region's first column to its last, both
                    // included.
                    float x = region.x + (x1 - region.x) * i / 39.0f;
                    float y = region.y + (y1 - region.y) * j / 19.0f;
                    flat.point(i, j, 0, x, y, 0);
                    curve.point(i, j, 0, x, y, 0);
                }
            ASSERT_EQ(flat.run(code), StatusOk);
            ASSERT_EQ(curve.run(code), StatusOk);
            for (int j = 0; j < 20; ++j)
                for (int i = 0; i < 40; ++i) {
                    // A constant source must come out unchanged for both codes, which shows the
                    // weights sum to one.
                    EXPECT_NEAR(flat.dest.at(i, j, 0), 42.0f, 1e-4);
                    // Only code 4 is expected to reproduce the cubic exactly.
                    if (code == 4) {
                        EXPECT_NEAR(curve.dest.at(i, j, 0), cubic(curve.mapX.at(i, j, 0)), 1e-4);
                    }
                }
        }
    }
}

TEST(Remap, BoundsOfWideRegionsAreRoundedInwardAsFloat32) {
    // A plane 2^24 + 4 wide: its last column 2^24 + 3 is no float32; the
    // nearest float32 above it, 2^24 + 4, lies past the plane and must count
    // as outside, while 2^24 + 2 is inside.
    const int32_t width = (1 << 24) + 4;
    Remapping<uint8_t> m({width, 2, 1}, {2, 1, 1});
    m.source.at(width - 2, 1, 0) = 9;
    m.point(0, 0, 0, float(width), 1.0f, 0.0f);
    m.point(1, 0, 0, float(width - 2), 1.0f, 0.0f);
    // Confirms that 2^24 + 3 rounds up to 2^24 + 4 as a float32, so an upper bound of float(width
    // - 1) would let point 0 count as inside.
    ASSERT_EQ(float(width), float(width - 1));
    ASSERT_EQ(m.run(InterpNearest), StatusOk);
    EXPECT_EQ(m.dest.at(0, 0, 0), Remapping<uint8_t>::kSentinel);
    // 2^24 + 2 is exactly representable, so point 1 reads the voxel set to 9.
    EXPECT_EQ(m.dest.at(1, 0, 0), 9);
}
