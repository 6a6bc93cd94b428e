// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "lumr.h"
#include "test_util.h"
#include "volume/resize.h"

namespace {

// A 1x1x1 cuboid at the origin; used as the source in the size cases so that only the destination
// shapes the answer.
const Cuboid kUnit = {0, 0, 0, 1, 1, 1};
// NaN scale factor for the empty-region cases; the scale check lets it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes a Cuboid and six factors in place of the spread-out arguments; interp defaults to
// trilinear because the code only decides whether the call is accepted, as ChecksInOrder shows.
Status ResultCuboid(Cuboid source, Cuboid* result, double sx, double sy, double sz, double ox,
                    double oy, double oz, int32_t interp = InterpTrilinear) {
    return lumrGetResizeCuboid(LUMR_CUBOID_ARGS(source), result, sx, sy, sz, ox, oy, oz, interp);
}

// Same wrapper for the resize scratch-size query; LUMR_CUBOID_ARGS spreads each cuboid into its
// six scalar arguments.
Status BufSize(Cuboid source, Cuboid dest, int32_t channels, int32_t interp, int32_t* size) {
    return lumrResizeGetBufSize(LUMR_CUBOID_ARGS(source), LUMR_CUBOID_ARGS(dest), channels, interp,
                                size);
}

bool SameCuboid(const Cuboid& a, const Cuboid& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.width == b.width && a.height == b.height &&
           a.depth == b.depth;
}

// The documented size, written out independently in 64-bit arithmetic.
int64_t ExpectedSize(int64_t w, int64_t h, int64_t d, int32_t code) {
    // Rounds up to a multiple of 16, e.g. 1 -> 16 and 17 -> 32.
    auto a16 = [](int64_t n) { return (n + 15) / 16 * 16; };
    auto a64 = [](int64_t n) { return (n + 63) / 64 * 64; };
    // Rounds down to a multiple of 64, so r(n + 127) is n rounded up to 64 plus one 64-byte step
    // and r(n + 255) adds three, e.g. r(2 * 1 + 127) = 128.
    auto r = [](int64_t n) { return n / 64 * 64; };
    // Per-axis part that every code needs, sized from the padded destination extents; for a 1x1x1
    // destination it is 4 * 48 = 192.
    int64_t p = 4 * (a16(w) + a16(h) + a16(d));
    int64_t q = 4 * (a64(w) + a64(h) + a64(d));
    // Code 1 adds only a 64-byte margin to that part, which gives the 4 * 48 + 64 checked below.
    if (code == 1) return p + 64;
    // Code 2 adds a 64-aligned per-axis part, a block of 8 bytes for each of h rows of 64-padded
    // width, and two rounded buffers.
    if (code == 2) return p + q + 8 * h * a64(w) + 4 * (r(2 * w + 127) + r(8 * (w + h) + 127)) + 64;
    // Every other code gets this larger formula: twice the code-2 block plus five rounded buffers.
    // That is why every code from 4 up must report the same size.
    return p + q + 16 * h * a64(w) +
           4 * (r(128 * (w + h) + 255) + r(4 * w + 255) + r(4 * w + 255) + r(4 * h + 255) +
                r(4 * d + 255)) +
           64;
}

}  // namespace

// Each case traces start = scale * x + offset and end = scale * (x + width) + offset per axis,
// rounded to the nearest integer; the last case gives y from 4 * 2 - 1 = 7 to 11 * 2 - 1 = 21
// (width 14) and x from 3.25 to 9.25, rounded to 3 and 9.
TEST(ResizeCuboid, MapsRegionsByScaleAndShift) {
    struct Case {
        Cuboid source;
        double scale[3], offset[3];
        Cuboid expected;
    } cases[] = {
        {{0, 0, 0, 10, 10, 10}, {2, 2, 2}, {0, 0, 0}, {0, 0, 0, 20, 20, 20}},
        {{0, 0, 0, 10, 10, 10}, {0.5, 0.5, 0.5}, {0, 0, 0}, {0, 0, 0, 5, 5, 5}},
        // A start on an exact half rounds down, an end on an exact half up.
        {{1, 0, 0, 2, 4, 4}, {2.5, 1, 1}, {0, 0, 0}, {2, 0, 0, 6, 4, 4}},
        {{0, 0, 0, 1, 4, 4}, {2.5, 1, 1}, {0, 0, 0}, {0, 0, 0, 3, 4, 4}},
        // Shifted below zero: cut at 0.
        {{0, 0, 0, 10, 3, 3}, {1, 1, 1}, {-4, 0, 0}, {0, 0, 0, 6, 3, 3}},
        {{3, 4, 5, 6, 7, 8}, {1, 2, 3}, {0.25, -1, 10}, {3, 7, 25, 6, 14, 24}},
    };
    for (const Case& c : cases) {
        // Filled with -1, so a field the call fails to write shows up in the printed result.
        Cuboid result = {-1, -1, -1, -1, -1, -1};
        EXPECT_EQ(ResultCuboid(c.source, &result, c.scale[0], c.scale[1], c.scale[2], c.offset[0],
                               c.offset[1], c.offset[2]),
                  StatusOk);
        EXPECT_TRUE(SameCuboid(result, c.expected))
            << result.x << " " << result.y << " " << result.z << " " << result.width << " "
            << result.height << " " << result.depth;
    }
}

TEST(ResizeCuboid, EmptyRegionsLeaveTheResultUntouched) {
    const Cuboid untouched = {7, 7, 7, 7, 7, 7};
    const Cuboid source = {0, 0, 0, 4, 4, 4};
    struct Case {
        double scale[3], offset[3];
    } cases[] = {
        {{0.1, 1, 1}, {0, 0, 0}},   // width 4 maps to end 0
        {{1, 1, 1}, {0, -10, 0}},   // moved entirely below zero
        {{1, 1, kNaN}, {0, 0, 0}},  // a NaN factor passes the scale check
        {{1, 1, 1}, {0, 0, 3e9}},   // beyond int32: the start saturates too
    };
    for (const Case& c : cases) {
        // Reset for each case, so a write by an earlier case cannot hide one by this case.
        Cuboid result = untouched;
        EXPECT_EQ(ResultCuboid(source, &result, c.scale[0], c.scale[1], c.scale[2], c.offset[0],
                               c.offset[1], c.offset[2]),
                  StatusEmptyRegion);
        EXPECT_TRUE(SameCuboid(result, untouched));
    }
}

// Every call also carries the faults of all later checks (zero scale, code 0), so the status shows
// which check runs first: null result, then the source cuboid, then the scales, then the code.
TEST(ResizeCuboid, ChecksInOrder) {
    Cuboid result = {7, 7, 7, 7, 7, 7};
    const Cuboid good = {0, 0, 0, 4, 4, 4};
    // A null result pointer wins even with a negative x, a zero width, zero scales and code 0.
    EXPECT_EQ(ResultCuboid({-1, 0, 0, 0, 4, 4}, nullptr, 0, 0, 0, 0, 0, 0, 0), StatusNullPointer);
    // Each cuboid has one negative coordinate or one zero extent; the zero x scale and code 0 are
    // still present, so BadSize must come before both.
    for (Cuboid bad :
         {Cuboid{-1, 0, 0, 4, 4, 4}, Cuboid{0, 0, 0, 0, 4, 4}, Cuboid{0, -1, 0, 4, 4, 4},
          Cuboid{0, 0, 0, 4, 0, 4}, Cuboid{0, 0, -1, 4, 4, 4}, Cuboid{0, 0, 0, 4, 4, 0}})
        EXPECT_EQ(ResultCuboid(bad, &result, 0, 1, 1, 0, 0, 0, 0), StatusBadSize);
    // With a valid cuboid, a zero or negative factor is refused before code 0 is looked at.
    EXPECT_EQ(ResultCuboid(good, &result, 0, 1, 1, 0, 0, 0, 0), StatusBadScale);
    EXPECT_EQ(ResultCuboid(good, &result, 1, -1, 1, 0, 0, 0, 0), StatusBadScale);
    EXPECT_EQ(ResultCuboid(good, &result, 1, 1, 0, 0, 0, 0, 0), StatusBadScale);
    for (int32_t code : {0, 3, 8, -1})
        EXPECT_EQ(ResultCuboid(good, &result, 1, 1, 1, 0, 0, 0, code), StatusBadInterpolation);
    // Checked once after all failing calls, so a write by any of them shows here.
    EXPECT_TRUE(SameCuboid(result, {7, 7, 7, 7, 7, 7}));
    // The code has no other influence.
    for (int32_t code : lumrtest::kInterpolationCodes) {
        // Scale 1.5 on width 4 ends at 6 for every code.
        ASSERT_EQ(ResultCuboid(good, &result, 1.5, 1, 1, 0, 0, 0, code), StatusOk);
        EXPECT_TRUE(SameCuboid(result, {0, 0, 0, 6, 4, 4}));
    }
}

// Sizes depend on the destination alone: the source stays 9x9x9 while the destinations cross the
// 16 and 64 padding steps.
TEST(ResizeBufSize, FollowsTheSizeFormula) {
    int32_t size = -1;
    ASSERT_EQ(BufSize(kUnit, kUnit, 1, InterpNearest, &size), StatusOk);
    EXPECT_EQ(size, 4 * 48 + 64);
    const Cuboid dests[] = {kUnit,
                            {5, 6, 7, 64, 1, 3},
                            {0, 0, 0, 65, 17, 33},
                            {1, 1, 1, 256, 256, 256},
                            {0, 0, 0, 1000, 3, 700}};
    for (const Cuboid& dest : dests) {
        int32_t cubic = -1;
        // The Lagrange size is the value that every code from 4 up must match.
        ASSERT_EQ(BufSize({0, 0, 0, 9, 9, 9}, dest, 1, InterpCubicLagrange, &cubic), StatusOk);
        for (int32_t code : lumrtest::kInterpolationCodes) {
            ASSERT_EQ(BufSize({0, 0, 0, 9, 9, 9}, dest, 1, code, &size), StatusOk);
            EXPECT_EQ(size, ExpectedSize(dest.width, dest.height, dest.depth, code)) << code;
            if (code >= 4) {
                EXPECT_EQ(size, cubic);
            }
        }
    }
}

// The pieces the resize carves (its layout) fit in the documented size for
// every code, both intermediate types and widths around each padding step.
TEST(ResizeBufSize, LayoutFitsTheReportedSize) {
    // Extents sit on and next to 16, 64 and 128, where the rounding in the size formula steps.
    const int32_t extents[] = {1, 2, 3, 4, 5, 15, 16, 17, 63, 64, 65, 127, 128, 129, 1000};
    for (int32_t w : extents)
        for (int32_t h : extents)
            for (int32_t d : {1, 3, 64, 65})
                for (int32_t code : lumrtest::kInterpolationCodes)
                    for (bool fixed8u : {false, code == InterpTrilinear}) {
                        const int64_t reported = lumr::ResizeScratchSize(w, h, d, code);
                        // Must be non-negative before the unsigned comparison, since a negative
                        // size would cast to a huge bound.
                        ASSERT_GE(reported, 0);
                        ASSERT_LE(lumr::ResizeLayout(w, h, d, code, fixed8u).bytes(),
                                  static_cast<uint64_t>(reported))
                            << w << "x" << h << "x" << d << " code " << code;
                    }
}

// A size beyond int32 used to wrap to a small value (a short scratch block
// that the resize would overrun); it is now refused.
TEST(ResizeBufSize, SizesBeyondInt32AreRefused) {
    // fits says whether the 64-bit size stays at or below INT32_MAX. For example, code 2 at
    // 16384x8192 has an 8 * 8192 * 16384 = 2^30 byte block and fits, while code 4 doubles that
    // block to 2^31 and does not.
    struct Case {
        Cuboid dest;
        int32_t code;
        bool fits;
    } cases[] = {
        {{0, 0, 0, 16384, 8191, 1}, 2, true},
        {{0, 0, 0, 16384, 8192, 1}, 2, true},    // two planes of 2^30 bytes in all...
        {{0, 0, 0, 16384, 16384, 1}, 2, false},  // ...and of 2^31 bytes
        {{0, 0, 0, 65536, 65536, 1}, 2, false},  // 8 * H * W wraps to 0 in 32 bits
        {{0, 0, 0, 16384, 8192, 1}, 4, false},
        {{0, 0, 0, 2147483647, 1, 1}, 1, false},
        {{0, 0, 0, 1, 1, 2147483647}, 1, false},
        {{0, 0, 0, 5000000, 1, 1}, 4, false},  // 128 * (W + H) alone passes 2^31
        {{0, 0, 0, 1000000, 1, 1}, 4, true},
    };
    for (const Case& c : cases) {
        int64_t expected = ExpectedSize(c.dest.width, c.dest.height, c.dest.depth, c.code);
        // Checks the table itself: a case whose flag disagrees with the 64-bit formula stops
        // before the query is judged.
        ASSERT_EQ(expected <= INT32_MAX, c.fits) << c.dest.width << "x" << c.dest.height;
        // -7 marks the output as unwritten, and a refused call must leave it so.
        int32_t size = -7;
        Status status = BufSize(kUnit, c.dest, 1, c.code, &size);
        if (c.fits) {
            EXPECT_EQ(status, StatusOk);
            EXPECT_EQ(size, expected);
        } else {
            EXPECT_EQ(status, StatusBadSize);
            EXPECT_EQ(size, -7);
        }
    }
}

// The resize and warp size queries must apply the same checks in the same order and leave size
// untouched on failure.
TEST(ResizeBufSize, ChecksInOrderForBothQueries) {
    for (auto query : {lumrResizeGetBufSize, lumrWarpAffineGetBufSize}) {
        auto call = [&](Cuboid s, Cuboid d, int32_t channels, int32_t interp, int32_t* size) {
            return query(LUMR_CUBOID_ARGS(s), LUMR_CUBOID_ARGS(d), channels, interp, size);
        };
        int32_t size = -7;
        // A null size pointer wins over two negative cuboids, three channels and code 0.
        EXPECT_EQ(call({-1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}, 3, 0, nullptr), StatusNullPointer);
        // The source cuboid is checked before the destination; the next call gives the destination
        // a zero height.
        EXPECT_EQ(call({0, 0, -1, 1, 1, 1}, kUnit, 3, 0, &size), StatusBadSize);
        EXPECT_EQ(call(kUnit, {0, 0, 0, 1, 0, 1}, 3, 0, &size), StatusBadSize);
        // Channels are checked before the code: 3 channels with code 0 reports BadChannels, and so
        // do 3 and 0 channels with a valid code.
        EXPECT_EQ(call(kUnit, kUnit, 3, 0, &size), StatusBadChannels);
        EXPECT_EQ(call(kUnit, kUnit, 3, InterpTrilinear, &size), StatusBadChannels);
        EXPECT_EQ(call(kUnit, kUnit, 0, InterpTrilinear, &size), StatusBadChannels);
        // With one channel the code is reached, and 3 is refused.
        EXPECT_EQ(call(kUnit, kUnit, 1, 3, &size), StatusBadInterpolation);
        EXPECT_EQ(size, -7);
    }
    int32_t size = -7;
    // The warp asks no scratch of the caller. It reports 0 for every code, even for a
    // 100000x100000x9 destination whose resize size would pass INT32_MAX.
    for (int32_t code : lumrtest::kInterpolationCodes) {
        ASSERT_EQ(lumrWarpAffineGetBufSize(LUMR_CUBOID_ARGS(kUnit),
                                           LUMR_CUBOID_ARGS(Cuboid({0, 0, 0, 100000, 100000, 9})),
                                           1, code, &size),
                  StatusOk);
        EXPECT_EQ(size, 0);
    }
}
