// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "lumr.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Per-ray arrays in one 64-byte aligned block each, viewed from an element
// offset so that a test can choose aligned or misaligned starts.
struct Packet {
    // Every float array and the mask hold count + offset elements of random data, so a view from
    // data() + offset covers exactly count elements.
    AlignedVector<float> factors, data, x, y, z, accX, accY, accZ;
    AlignedVector<int32_t> mask;

    // Values are uniform in [-4, 4] and mask values in [-3, 5], so about three in nine elements
    // are unselected; the seed makes each packet repeatable.
    Packet(int count, int offset, uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> value(-4.0f, 4.0f);
        std::uniform_int_distribution<int32_t> index(-3, 5);
        for (auto* v : {&factors, &data, &x, &y, &z, &accX, &accY, &accZ}) {
            v->resize(static_cast<size_t>(count + offset));
            for (float& f : *v) f = value(rng);
        }
        mask.resize(static_cast<size_t>(count + offset));
        for (int32_t& m : mask) m = index(rng);
    }
};

// Bit equality keeps -0.0 and +0.0 apart and accepts a NaN only with the same bit pattern.
bool SameBits(const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i)
        if (Bits(a[i]) != Bits(b[i])) return false;
    return true;
}

}  // namespace

// Each operation must return StatusNullPointer for any null pointer or null z plane at counts 4, 0
// and -1, so null checks come before the count.
TEST(MaskedArithmetic, NullPointersAreReportedFirstAndNothingIsWritten) {
    float f[4] = {1, 2, 3, 4}, d[4] = {5, 6, 7, 8};
    int32_t m[4] = {0, 0, 0, 0};
    Vec3Planes v = {d, d, d};
    Vec3Planes noZ = {d, d, nullptr};
    const float k[3] = {1, 1, 1};
    for (int32_t count : {4, 0, -1}) {
        EXPECT_EQ(lumrMul_32f_C1IM(nullptr, m, d, count), StatusNullPointer);
        EXPECT_EQ(lumrMul_32f_C1IM(f, nullptr, d, count), StatusNullPointer);
        EXPECT_EQ(lumrMul_32f_C1IM(f, m, nullptr, count), StatusNullPointer);
        EXPECT_EQ(lumrDiv_32f_C1IM(nullptr, m, d, count), StatusNullPointer);
        EXPECT_EQ(lumrDiv_32f_C1IM(f, nullptr, d, count), StatusNullPointer);
        EXPECT_EQ(lumrDiv_32f_C1IM(f, m, nullptr, count), StatusNullPointer);
        EXPECT_EQ(lumrMul_32f_C1P3IM(nullptr, m, &v, count), StatusNullPointer);
        EXPECT_EQ(lumrMul_32f_C1P3IM(f, nullptr, &v, count), StatusNullPointer);
        EXPECT_EQ(lumrMul_32f_C1P3IM(f, m, nullptr, count), StatusNullPointer);
        EXPECT_EQ(lumrMul_32f_C1P3IM(f, m, &noZ, count), StatusNullPointer);
        EXPECT_EQ(lumrAddMulMul_32f_AC1P3IM(k, nullptr, &v, m, &v, count), StatusNullPointer);
        EXPECT_EQ(lumrAddMulMul_32f_AC1P3IM(k, f, nullptr, m, &v, count), StatusNullPointer);
        EXPECT_EQ(lumrAddMulMul_32f_AC1P3IM(k, f, &v, nullptr, &v, count), StatusNullPointer);
        EXPECT_EQ(lumrAddMulMul_32f_AC1P3IM(k, f, &v, m, nullptr, count), StatusNullPointer);
        EXPECT_EQ(lumrAddMulMul_32f_AC1P3IM(nullptr, f, &v, m, &v, count), StatusNullPointer);
        EXPECT_EQ(lumrAddMulMul_32f_AC1P3IM(k, f, &noZ, m, &v, count), StatusNullPointer);
        EXPECT_EQ(lumrAddMulMul_32f_AC1P3IM(k, f, &v, m, &noZ, count), StatusNullPointer);
    }
    // d backs every data and plane argument and still holds its original values, so no failing
    // call wrote into it.
    const float before[4] = {5, 6, 7, 8};
    EXPECT_TRUE(SameBits(d, before, 4));
}

// Zero and negative counts return StatusOk and write nothing, although the all-negative mask and
// zero factors would change d if any element were processed.
TEST(MaskedArithmetic, CountsBelowOneAreEmptyTasks) {
    float f[4] = {0, 0, 0, 0}, d[4] = {5, -6, 7, 8};
    int32_t m[4] = {-1, -1, -1, -1};
    Vec3Planes v = {d, d, d};
    const float k[3] = {2, 2, 2};
    for (int32_t count : {0, -4}) {
        EXPECT_EQ(lumrMul_32f_C1IM(f, m, d, count), StatusOk);
        EXPECT_EQ(lumrDiv_32f_C1IM(f, m, d, count), StatusOk);
        EXPECT_EQ(lumrMul_32f_C1P3IM(f, m, &v, count), StatusOk);
        EXPECT_EQ(lumrAddMulMul_32f_AC1P3IM(k, f, &v, m, &v, count), StatusOk);
    }
    const float before[4] = {5, -6, 7, 8};
    EXPECT_TRUE(SameBits(d, before, 4));
}

TEST(MaskedDivide, ZeroDivisorsAndMaskedElements) {
    // Selected: 3 / 0 = +inf, -3 / 0 = -inf, 5 / -0 = +inf, 0 / 2 = +0, while 0 / 0 and NaN / 0
    // must give the exact NaN bits checked below. Element 6 is unselected.
    float divisors[7] = {0.0f, 0.0f, -0.0f, 2.0f, 0.0f, 0.0f, 0.0f};
    float data[7] = {3.0f, -3.0f, 5.0f, 0.0f, 0.0f, kNaN, -7.0f};
    int32_t mask[7] = {0, 1, 2, 3, 0, 0, -1};
    // A selected zero divisor makes the call return StatusDivByZero, yet every element is still
    // written.
    EXPECT_EQ(lumrDiv_32f_C1IM(divisors, mask, data, 7), StatusDivByZero);
    EXPECT_EQ(data[0], kInf);
    EXPECT_EQ(data[1], -kInf);
    EXPECT_EQ(data[2], kInf);  // the sign of a zero divisor is ignored
    EXPECT_EQ(Bits(data[3]), Bits(0.0f));
    EXPECT_EQ(Bits(data[4]), 0xFFC00000u);
    EXPECT_EQ(Bits(data[5]), 0xFFC00000u);
    EXPECT_EQ(Bits(data[6]), Bits(0.0f));  // unselected: +0.0 whatever the divisor
}

// With no zero divisor the status is StatusOk; mask 7 selects just as 0 does, and a NaN divisor
// gives NaN without an error status.
TEST(MaskedDivide, OrdinaryDivisionReportsOk) {
    float divisors[3] = {4.0f, -0.5f, kNaN};
    float data[3] = {1.0f, 3.0f, 2.0f};
    int32_t mask[3] = {0, 7, 0};
    EXPECT_EQ(lumrDiv_32f_C1IM(divisors, mask, data, 3), StatusOk);
    EXPECT_EQ(data[0], 0.25f);
    EXPECT_EQ(data[1], -6.0f);
    EXPECT_TRUE(std::isnan(data[2]));
}

// Unselected elements get product * 0 rather than a cleared value: 2 * -1 * 0 = -0.0 and 1 * inf *
// 0 = NaN; the selected element gives 5 * 3 = 15.
TEST(MaskedMultiply, UnselectedElementsKeepTheSignOfTheirProduct) {
    float factors[3] = {2.0f, 1.0f, 3.0f};
    float data[3] = {-1.0f, kInf, 5.0f};
    int32_t mask[3] = {-1, -2, 0};
    EXPECT_EQ(lumrMul_32f_C1IM(factors, mask, data, 3), StatusOk);
    EXPECT_EQ(Bits(data[0]), Bits(-0.0f));
    EXPECT_TRUE(std::isnan(data[1]));
    EXPECT_EQ(data[2], 15.0f);
}

// Every count and start alignment gives the element-wise results bit for bit.
TEST(MaskedMultiply, AllAlignmentsMatchTheElementRule) {
    // Offsets 0 to 3 give every element start, and the counts mix multiples of 4 with remainders
    // of 1 to 3.
    for (int offset = 0; offset < 4; ++offset) {
        for (int count : {1, 3, 4, 7, 16, 37}) {
            Packet p(count, offset, static_cast<uint32_t>(count * 7 + offset));
            std::vector<float> expected(p.data.begin() + offset, p.data.end());
            for (int i = 0; i < count; ++i)
                expected[i] = (expected[i] * p.factors[offset + i]) *
                              (p.mask[offset + i] >= 0 ? 1.0f : 0.0f);
            ASSERT_EQ(lumrMul_32f_C1IM(p.factors.data() + offset, p.mask.data() + offset,
                                       p.data.data() + offset, count),
                      StatusOk);
            EXPECT_TRUE(SameBits(p.data.data() + offset, expected.data(), count))
                << "count " << count << " offset " << offset;
        }
    }
}

// Count 8 from an aligned start takes the four-wide path, where unselected lanes become +0.0 even
// for the negative products -1 * 2 in the first group; selected lanes give 1 * 1 = 1 and 3 * 1 =
// 3.
TEST(MaskedPlanesMultiply, FourWidePathZeroesUnselectedLanesPositively) {
    AlignedVector<float> f = {2, 2, 2, 2, 1, 1, 1, 1};
    AlignedVector<float> x = {-1, 1, -1, 1, 1, 2, 3, 4};
    AlignedVector<float> y = x, z = x;
    AlignedVector<int32_t> m = {-1, -1, -1, -1, 0, -1, 3, -9};
    Vec3Planes v = {x.data(), y.data(), z.data()};
    EXPECT_EQ(lumrMul_32f_C1P3IM(f.data(), m.data(), &v, 8), StatusOk);
    const float expected[8] = {0, 0, 0, 0, 1, 0, 3, 0};
    for (auto* plane : {&x, &y, &z}) EXPECT_TRUE(SameBits(plane->data(), expected, 8));
}

// Count 3 cannot fill a group of four, so the element rule gives -1 * 2 * 0 = -0.0, 1 * 2 * 0 =
// +0.0 and inf * 2 * 0 = NaN.
TEST(MaskedPlanesMultiply, ScalarPathGivesSignedZeroProducts) {
    AlignedVector<float> f = {2, 2, 2}, x = {-1, 1, kInf}, y = x, z = x;
    AlignedVector<int32_t> m = {-1, -1, -1};
    Vec3Planes v = {x.data(), y.data(), z.data()};
    EXPECT_EQ(lumrMul_32f_C1P3IM(f.data(), m.data(), &v, 3), StatusOk);
    for (auto* plane : {&x, &y, &z}) {
        EXPECT_EQ(Bits((*plane)[0]), Bits(-0.0f));
        EXPECT_EQ(Bits((*plane)[1]), Bits(0.0f));
        EXPECT_TRUE(std::isnan((*plane)[2]));
    }
}

TEST(MaskedPlanesMultiply, RandomPacketsFollowTheirPathRule) {
    for (int offset = 0; offset < 2; ++offset) {
        for (int count : {4, 5, 64, 130}) {
            Packet p(count, offset, static_cast<uint32_t>(count + 100 * offset));
            // The four-wide rule is expected only for an unshifted start and a count that is a
            // multiple of 4; otherwise every element follows the signed-zero rule.
            bool fourWide = offset == 0 && count % 4 == 0;
            std::vector<std::vector<float>> expected;
            for (auto* plane : {&p.x, &p.y, &p.z}) {
                std::vector<float> e(plane->begin() + offset, plane->end());
                for (int i = 0; i < count; ++i) {
                    float product = e[i] * p.factors[offset + i];
                    bool sel = p.mask[offset + i] >= 0;
                    e[i] = sel ? product : (fourWide ? 0.0f : product * 0.0f);
                }
                expected.push_back(e);
            }
            Vec3Planes v = {p.x.data() + offset, p.y.data() + offset, p.z.data() + offset};
            ASSERT_EQ(lumrMul_32f_C1P3IM(p.factors.data() + offset, p.mask.data() + offset, &v,
                                         count),
                      StatusOk);
            EXPECT_TRUE(SameBits(v.x, expected[0].data(), count));
            EXPECT_TRUE(SameBits(v.y, expected[1].data(), count));
            EXPECT_TRUE(SameBits(v.z, expected[2].data(), count));
        }
    }
}

// The four-wide path forms (terms * weights) * k, the element rule
// (k * terms) * weights; random data shows which one ran.
TEST(MaskedMultiplyAdd, RandomPacketsFollowTheirPathRule) {
    // Non-round constants make the two multiplication orders round differently, so the bits reveal
    // which path ran.
    const float k[3] = {0.3f, 1.7f, -2.9f};
    for (int offset = 0; offset < 2; ++offset) {
        for (int count : {4, 6, 256}) {
            Packet p(count, offset, static_cast<uint32_t>(count * 3 + offset));
            bool fourWide = offset == 0 && count % 4 == 0;
            AlignedVector<float>* terms[3] = {&p.x, &p.y, &p.z};
            AlignedVector<float>* accum[3] = {&p.accX, &p.accY, &p.accZ};
            std::vector<std::vector<float>> expected;
            for (int c = 0; c < 3; ++c) {
                std::vector<float> e(accum[c]->begin() + offset, accum[c]->end());
                for (int i = 0; i < count; ++i) {
                    // Unselected accumulators are skipped and must keep their original bits.
                    if (p.mask[offset + i] < 0) continue;
                    float t = (*terms[c])[offset + i], w = p.factors[offset + i];
                    // Each selected accumulator adds the product in its path's order.
                    e[i] = e[i] + (fourWide ? (t * w) * k[c] : (k[c] * t) * w);
                }
                expected.push_back(e);
            }
            Vec3Planes t = {p.x.data() + offset, p.y.data() + offset, p.z.data() + offset};
            Vec3Planes a = {p.accX.data() + offset, p.accY.data() + offset, p.accZ.data() + offset};
            ASSERT_EQ(lumrAddMulMul_32f_AC1P3IM(k, p.factors.data() + offset,
                                                &t, p.mask.data() + offset, &a, count),
                      StatusOk);
            EXPECT_TRUE(SameBits(a.x, expected[0].data(), count)) << count << " " << offset;
            EXPECT_TRUE(SameBits(a.y, expected[1].data(), count)) << count << " " << offset;
            EXPECT_TRUE(SameBits(a.z, expected[2].data(), count)) << count << " " << offset;
        }
    }
}

// With k all zero, selected element 2 gets 7 + 0 = 7, while the unselected -0.0 and NaN must keep
// their bits, so nothing is added to them (adding +0 to -0 would give +0).
TEST(MaskedMultiplyAdd, UnselectedAccumulatorsKeepTheirBits) {
    for (int count : {4, 3}) {  // four-wide and element-wise paths
        AlignedVector<float> w = {1, 1, 1, 1}, t = {1, 1, 1, 1};
        AlignedVector<float> acc = {-0.0f, kNaN, 7.0f, -0.0f};
        AlignedVector<int32_t> m = {-1, -1, 0, -5};
        Vec3Planes terms = {t.data(), t.data(), t.data()};
        Vec3Planes accum = {acc.data(), acc.data(), acc.data()};
        const float k[3] = {0, 0, 0};
        // The NaN's exact bits are recorded so the check after the call can require them
        // unchanged.
        const uint32_t nanBits = Bits(acc[1]);
        EXPECT_EQ(lumrAddMulMul_32f_AC1P3IM(k, w.data(), &terms, m.data(), &accum, count),
                  StatusOk);
        EXPECT_EQ(Bits(acc[0]), Bits(-0.0f));
        EXPECT_EQ(Bits(acc[1]), nanBits);
        EXPECT_EQ(acc[2], 7.0f);
        EXPECT_EQ(Bits(acc[3]), Bits(-0.0f));
    }
}
