// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "volume/volume.h"

using namespace lumr;

// The tables hold the kernels exactly at the knots: the interpolating codes
// 4 and 6 are 1 at distance 0 and 0 at distance 1; the smoothing codes 5 and
// 7 are 2/3 and 5/6 at 0 and 1/6 and 1/12 at 1; all are 0 from distance 2.
TEST(CubicKernelTable, ValuesAtTheKnots) {
    struct Case {
        int32_t code;
        float at0, at1;
    };
    for (const Case& c : {Case{4, 1.0f, 0.0f}, Case{5, 2.0f / 3, 1.0f / 6}, Case{6, 1.0f, 0.0f},
                          Case{7, 5.0f / 6, 1.0f / 12}}) {
        const float* t = CubicKernelTable(c.code);
        EXPECT_EQ(t[0], c.at0) << c.code;
        EXPECT_EQ(t[100], c.at1) << c.code;
        for (int j = 200; j < kCubicTableSize; ++j) EXPECT_EQ(t[j], 0.0f) << c.code;
        EXPECT_EQ(CubicWeight(t, 2.5f), 0.0f);
        EXPECT_EQ(CubicWeight(t, -1.0f), c.at1);
    }
    // Between the knots: Catmull-Rom at 0.5 is 0.5625, at 1.5 -0.0625.
    EXPECT_EQ(CubicKernelTable(6)[50], 0.5625f);
    EXPECT_EQ(CubicKernelTable(6)[150], -0.0625f);
    EXPECT_FLOAT_EQ(CubicWeight(CubicKernelTable(6), 0.505f),
                    0.5f * (CubicKernelTable(6)[50] + CubicKernelTable(6)[51]));
}
