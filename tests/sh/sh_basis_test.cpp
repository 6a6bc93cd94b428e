// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lumr.h"
#include "sh_reference.h"
#include "test_util.h"

using namespace lumrtest;
using shref::Directions;
using shref::StateBuffer;
using shref::UnknownState;

namespace {

constexpr int kMaxOrder = 15;
constexpr float kSentinel = -777.0f;

int Count(int order) { return (order + 1) * (order + 1); }

// Tolerances against the definition. A closed form rounds once from double:
// half a unit in the last place (and a trace for the double evaluation). The
// recurrence runs in float32 over up to 15 degrees: its error grows with the
// degree, relative to the degree's scale K(l, 0), and for a direction longer
// than 1 with r^(2l) (the values themselves grow with up to r^l).
double Tolerance(bool recurrence, int l, long double expected, double length) {
    const double scale =
        static_cast<double>(shref::K(l, 0)) * std::pow(std::fmax(length, 1.0), 2 * l);
    const double half = std::ldexp(std::fabs(static_cast<double>(expected)), -24);
    return recurrence ? half + 2e-7 * (l + 1) * scale : half * 1.0001 + 1e-12 * scale;
}

std::vector<float> Evaluate(const Directions& d, int order, SHState* state) {
    std::vector<float> basis(static_cast<size_t>(Count(order)) * d.count() + 1, kSentinel);
    EXPECT_EQ(lumrSH_32f(d.x.data(), d.y.data(), d.z.data(), d.count(), basis.data(),
                         static_cast<uint32_t>(order), state),
              StatusOk);
    EXPECT_EQ(basis.back(), kSentinel);  // nothing written behind the last direction
    basis.pop_back();
    return basis;
}

void ExpectMatchesDefinition(bool recurrence, const Directions& d,
                             const std::vector<float>& basis) {
    int failures = 0;
    for (int i = 0; i < d.count() && failures < 10; ++i) {
        const long double x = d.x[i], y = d.y[i], z = d.z[i];
        const double length = std::sqrt(static_cast<double>(x * x + y * y + z * z));
        for (int l = 0; l <= kMaxOrder; ++l) {
            for (int m = -l; m <= l; ++m) {
                const long double expected = shref::Y(l, m, x, y, z);
                const float got = basis[static_cast<size_t>(Count(kMaxOrder)) * i + l * l + l + m];
                const double error = std::fabs(static_cast<double>(got - expected));
                if (error > Tolerance(recurrence, l, expected, length)) {
                    ADD_FAILURE() << "Y(" << l << ", " << m << ") at (" << d.x[i] << ", " << d.y[i]
                                  << ", " << d.z[i] << "): " << got << " expected "
                                  << static_cast<double>(expected);
                    ++failures;
                }
            }
        }
    }
}

}  // namespace

class SHBasisMethod : public ::testing::TestWithParam<uint32_t> {
protected:
    bool recurrence() const { return GetParam() == 1; }
};

INSTANTIATE_TEST_SUITE_P(Both, SHBasisMethod, ::testing::Values(0u, 1u), [](const auto& info) {
    return std::string(info.param ? "Recurrence" : "ClosedForms");
});

TEST_P(SHBasisMethod, MatchesTheDefinitionOnUnitDirections) {
    StateBuffer state(kMaxOrder, GetParam());
    ASSERT_TRUE(state.ok());
    Directions d = shref::RandomDirections(kSlowBuild ? 100 : 1000, 11);
    ExpectMatchesDefinition(recurrence(), d, Evaluate(d, kMaxOrder, state.state()));
}

// Both methods evaluate the same polynomials whatever the length.
TEST_P(SHBasisMethod, MatchesTheDefinitionOnOtherLengths) {
    StateBuffer state(kMaxOrder, GetParam());
    ASSERT_TRUE(state.ok());
    Directions d = shref::RandomDirections(kSlowBuild ? 50 : 300, 12, 0.5, 1.5);
    ExpectMatchesDefinition(recurrence(), d, Evaluate(d, kMaxOrder, state.state()));
}

// Sum over m of Y(l, m)^2 is (2l + 1) / (4 pi) for a unit direction, so the
// sum over degrees 0 to L is (L + 1)^2 / (4 pi).
TEST_P(SHBasisMethod, SquaresOfADegreeSumToItsWeight) {
    StateBuffer state(kMaxOrder, GetParam());
    ASSERT_TRUE(state.ok());
    Directions d = shref::RandomDirections(200, 13);
    std::vector<float> basis = Evaluate(d, kMaxOrder, state.state());
    for (int i = 0; i < d.count(); ++i) {
        double total = 0;
        for (int l = 0; l <= kMaxOrder; ++l) {
            double sum = 0;
            for (int m = -l; m <= l; ++m) {
                double v = basis[static_cast<size_t>(Count(kMaxOrder)) * i + l * l + l + m];
                sum += v * v;
            }
            EXPECT_NEAR(sum, (2 * l + 1) / (4 * M_PI), 2e-5 * (2 * l + 1)) << "degree " << l;
            total += sum;
        }
        EXPECT_NEAR(total, Count(kMaxOrder) / (4 * M_PI), 1e-3);
    }
}

TEST_P(SHBasisMethod, PoleDirection) {
    StateBuffer state(kMaxOrder, GetParam());
    ASSERT_TRUE(state.ok());
    Directions d;
    d.add(0, 0, 1);
    std::vector<float> basis = Evaluate(d, kMaxOrder, state.state());
    EXPECT_EQ(Bits(basis[0]), 0x3E906EBBu);
    // Y(1, 0) = c1 exactly on the recurrence, the rounding of 0.4886025119 on
    // the closed forms: the two differ in the last bit.
    EXPECT_EQ(Bits(basis[2]), recurrence() ? 0x3EFA2A1Du : 0x3EFA2A1Cu);
    // Y(l, 0) = sqrt((2l + 1) / (4 pi)): rounded once by the closed forms,
    // within the recurrence's error otherwise.
    struct Zonal {
        int l;
        float value;
    } zonal[] = {{2, 0.63078314f}, {3, 0.74635267f}, {15, 1.5706373f}};
    for (const Zonal& v : zonal) {
        if (recurrence())
            EXPECT_NEAR(basis[v.l * v.l + v.l], v.value, 2e-6) << v.l;
        else
            EXPECT_EQ(basis[v.l * v.l + v.l], v.value) << v.l;
    }
    for (int l = 0; l <= kMaxOrder; ++l) {
        for (int m = -l; m <= l; ++m) {
            if (m == 0) continue;
            EXPECT_EQ(basis[l * l + l + m], 0.0f) << l << " " << m;
        }
    }
}

TEST_P(SHBasisMethod, WorkedValuesAtPointSixZeroPointEight) {
    StateBuffer state(3, GetParam());
    ASSERT_TRUE(state.ok());
    Directions d;
    d.add(0.6, 0, 0.8);
    std::vector<float> basis = Evaluate(d, 3, state.state());
    struct Value {
        int l, m;
        float expected;
    } values[] = {{1, 0, 0.39088202f},  {1, 1, -0.29316151f}, {2, 0, 0.29016024f},
                  {2, 1, -0.52442324f}, {2, 2, 0.19665872f},  {3, 0, 0.05970821f},
                  {3, 3, -0.12744941f}};
    // The values are those of the exact direction; its float coordinates
    // move them by up to 6e-8, the recurrence's high seed c1 by a little more.
    const double tolerance = recurrence() ? 2e-7 : 1e-7;
    for (const Value& v : values)
        EXPECT_NEAR(basis[v.l * v.l + v.l + v.m], v.expected, tolerance) << v.l << " " << v.m;
    for (int l = 1; l <= 3; ++l)
        for (int m = -l; m < 0; ++m) EXPECT_EQ(basis[l * l + l + m], 0.0f) << l << " " << m;
}

// Two degree-4 functions with their constants written out:
// Y(4, 0) = 0.1057855469152043 (35z^4 - 30z^2 + 3), Y(4, -2) = 0.94617469575756 xy (7z^2 - 1).
TEST(SHClosedForms, DegreeFourByItsConstants) {
    StateBuffer state(4, 0);
    ASSERT_TRUE(state.ok());
    Directions d = shref::RandomDirections(20, 17);
    std::vector<float> basis = Evaluate(d, 4, state.state());
    for (int i = 0; i < d.count(); ++i) {
        const double x = d.x[i], y = d.y[i], z = d.z[i];
        EXPECT_FLOAT_EQ(
            basis[Count(4) * i + 20],
            static_cast<float>(0.1057855469152043 * (35 * z * z * z * z - 30 * z * z + 3)));
        EXPECT_FLOAT_EQ(basis[Count(4) * i + 18],
                        static_cast<float>(0.94617469575756 * x * y * (7 * z * z - 1)));
    }
}

// Directions follow each other without gaps, (L + 1)^2 values each.
TEST_P(SHBasisMethod, LayoutByOrder) {
    StateBuffer state(kMaxOrder, GetParam());
    ASSERT_TRUE(state.ok());
    Directions d = shref::RandomDirections(3, 14);
    std::vector<float> full = Evaluate(d, kMaxOrder, state.state());
    for (int order : {0, 1, 2, 7}) {
        std::vector<float> basis = Evaluate(d, order, state.state());
        ASSERT_EQ(basis.size(), static_cast<size_t>(Count(order) * d.count()));
        for (int i = 0; i < d.count(); ++i)
            for (int k = 0; k < Count(order); ++k)
                EXPECT_EQ(Bits(basis[Count(order) * i + k]), Bits(full[Count(kMaxOrder) * i + k]));
    }
    std::vector<float> zero = Evaluate(d, 0, state.state());
    for (float v : zero) EXPECT_EQ(Bits(v), 0x3E906EBBu);
}

// Directions evaluated together (the closed forms take two at a time) give
// the bits of each direction evaluated alone.
TEST_P(SHBasisMethod, BatchesEqualSingleDirections) {
    StateBuffer state(kMaxOrder, GetParam());
    ASSERT_TRUE(state.ok());
    Directions d = shref::RandomDirections(8, 16, 0.5, 1.5);
    std::vector<float> batch = Evaluate(d, kMaxOrder, state.state());
    for (int i = 0; i < d.count(); ++i) {
        float alone[256];
        ASSERT_EQ(lumrSH_32f(&d.x[i], &d.y[i], &d.z[i], 1, alone, kMaxOrder, state.state()),
                  StatusOk);
        for (int k = 0; k < Count(kMaxOrder); ++k)
            ASSERT_EQ(Bits(alone[k]), Bits(batch[Count(kMaxOrder) * i + k])) << i << " " << k;
        if (recurrence()) continue;
        for (int l = 0; l <= kMaxOrder; ++l) {
            float band[31];
            ASSERT_EQ(lumrSHBand_32f(&d.x[i], &d.y[i], &d.z[i], 1, band, static_cast<uint32_t>(l)),
                      StatusOk);
            for (int m = -l; m <= l; ++m)
                ASSERT_EQ(Bits(band[l + m]), Bits(batch[Count(kMaxOrder) * i + l * l + l + m]));
        }
    }
}

// A result too large for the cache (over 32 MiB) is written past it, from
// blocks of directions: the same bits as calls small enough for the cache,
// at a destination off the 64-byte lines, and nothing outside the result.
TEST_P(SHBasisMethod, LargeResultsEqualSmallCalls) {
    StateBuffer state(kMaxOrder, GetParam());
    ASSERT_TRUE(state.ok());
    Directions d = shref::RandomDirections(33000, 21);
    const size_t n = static_cast<size_t>(Count(kMaxOrder));
    const size_t total = n * static_cast<size_t>(d.count());
    ASSERT_GT(total * sizeof(float), size_t(32) << 20);
    std::vector<float> large(total + 18, kSentinel);
    float* out = large.data() + 17;  // 4 bytes past a 64-byte line
    ASSERT_EQ(
        lumrSH_32f(d.x.data(), d.y.data(), d.z.data(), d.count(), out, kMaxOrder, state.state()),
        StatusOk);
    for (int i = 0; i < 17; ++i) ASSERT_EQ(large[i], kSentinel);
    ASSERT_EQ(large.back(), kSentinel);
    std::vector<float> small(total);
    for (int32_t i = 0; i < d.count(); i += 1000) {
        const int32_t m = std::min(1000, d.count() - i);
        ASSERT_EQ(lumrSH_32f(&d.x[i], &d.y[i], &d.z[i], m, &small[n * i], kMaxOrder, state.state()),
                  StatusOk);
    }
    for (size_t k = 0; k < total; ++k) ASSERT_EQ(Bits(out[k]), Bits(small[k])) << k;
}

// One degree at a time gives the closed forms' values bit for bit.
TEST(SHBand, EqualsTheClosedFormsOfItsDegree) {
    StateBuffer state(kMaxOrder, 0);
    ASSERT_TRUE(state.ok());
    Directions d = shref::RandomDirections(20, 15, 0.5, 1.5);
    std::vector<float> full = Evaluate(d, kMaxOrder, state.state());
    for (int l = 0; l <= kMaxOrder; ++l) {
        std::vector<float> band(static_cast<size_t>((2 * l + 1) * d.count()) + 1, kSentinel);
        ASSERT_EQ(lumrSHBand_32f(d.x.data(), d.y.data(), d.z.data(), d.count(), band.data(),
                                 static_cast<uint32_t>(l)),
                  StatusOk);
        EXPECT_EQ(band.back(), kSentinel);
        for (int i = 0; i < d.count(); ++i)
            for (int m = -l; m <= l; ++m)
                ASSERT_EQ(Bits(band[(2 * l + 1) * i + l + m]),
                          Bits(full[Count(kMaxOrder) * i + l * l + l + m]))
                    << "degree " << l << " direction " << i;
    }
}

TEST(SHBand, ChecksInOrder) {
    float x[1] = {0}, y[1] = {0}, z[1] = {1};
    float out[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    struct Case {
        int nullArgument;  // -1: none; 0..3: x, y, z, basis
        int32_t count;
        uint32_t band;
        Status expected;
    } cases[] = {
        {0, 0, 16, StatusNullPointer},  {1, 0, 16, StatusNullPointer},
        {2, 0, 16, StatusNullPointer},  {3, 0, 16, StatusNullPointer},
        {-1, 0, 16, StatusOutOfRange},  // the band is checked before the count
        {-1, -1, 16, StatusOutOfRange}, {-1, 0, 1, StatusBadSize},
        {-1, -5, 1, StatusOk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            lumrSHBand_32f(c.nullArgument == 0 ? nullptr : x, c.nullArgument == 1 ? nullptr : y,
                           c.nullArgument == 2 ? nullptr : z, c.count,
                           c.nullArgument == 3 ? nullptr : out, c.band),
            c.expected);
        for (float v : out) EXPECT_EQ(v, kSentinel);
    }
}

TEST(SHBasisChecks, ChecksInOrder) {
    StateBuffer direct(3, 0), recurrence(20, 1);
    ASSERT_TRUE(direct.ok() && recurrence.ok());
    UnknownState unknownState;
    SHState* unknown = unknownState.state();
    float x[1] = {0}, y[1] = {0}, z[1] = {1};
    std::vector<float> out(512, kSentinel);
    struct Case {
        int nullArgument;  // -1: none; 0..4: x, y, z, basis, state
        int32_t count;
        uint32_t order;
        SHState* state;
        Status expected;
    } cases[] = {
        {0, 0, 99, direct.state(), StatusNullPointer},
        {1, 0, 99, direct.state(), StatusNullPointer},
        {2, 0, 99, direct.state(), StatusNullPointer},
        {3, 0, 99, direct.state(), StatusNullPointer},
        {4, 0, 99, nullptr, StatusNullPointer},
        {-1, 0, 99, direct.state(), StatusBadSize},
        // Above the state's maximum order, even when the basis exists.
        {-1, -1, 4, direct.state(), StatusOutOfRange},
        {-1, 1, 4, direct.state(), StatusOutOfRange},
        // Within the state's order but beyond degree 15.
        {-1, -1, 16, recurrence.state(), StatusOutOfRange},
        {-1, 1, 20, recurrence.state(), StatusOutOfRange},
        {-1, -1, 3, unknown, StatusOutOfRange},
        {-1, 1, 3, unknown, StatusOutOfRange},
        {-1, -1, 3, direct.state(), StatusOk},
        {-1, -3, 15, recurrence.state(), StatusOk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lumrSH_32f(c.nullArgument == 0 ? nullptr : x, c.nullArgument == 1 ? nullptr : y,
                             c.nullArgument == 2 ? nullptr : z, c.count,
                             c.nullArgument == 3 ? nullptr : out.data(), c.order, c.state),
                  c.expected)
            << "case with order " << c.order << " count " << c.count;
        for (float v : out) ASSERT_EQ(v, kSentinel);
    }
}
