// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lumr.h"
#include "sh_reference.h"
#include "test_util.h"

using namespace lumrtest;
using shref::Directions;
using shref::StateBuffer;
using shref::UnknownState;

namespace {

// Fill value for every output buffer; any changed float shows that a call wrote there.
constexpr float kSentinel = -777.0f;

// Coefficients per channel up to degree order, (order + 1)^2: 16 for order 3, 256 for order 15.
int Count(int order) { return (order + 1) * (order + 1); }

// Returns the basis laid out direction after direction, Count(order) values each, as the tests
// index it with basis[n * i + k]; a failed call is recorded by the EXPECT and the vector is still
// returned.
std::vector<float> Basis(const Directions& d, int order, SHState* state) {
    std::vector<float> basis(static_cast<size_t>(Count(order)) * d.count());
    EXPECT_EQ(lumrSH_32f(d.x.data(), d.y.data(), d.z.data(), d.count(), basis.data(),
                         static_cast<uint32_t>(order), state),
              StatusOk);
    return basis;
}

// Values depend only on the seed, so every case is reproducible from run to run.
std::vector<float> RandomValues(size_t n, uint32_t seed, float lo = -2.0f, float hi = 2.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(lo, hi);
    std::vector<float> v(n);
    for (float& f : v) f = value(rng);
    return v;
}

// Every argument of the six transforms, each pointer replaceable by null.
struct Args {
    // Seven fixed directions plus one random one, so any count up to 8 fits every buffer below.
    Directions d = shref::RandomDirections(1, 3);
    // 256 floats is Count(15), room for the coefficients of the largest degree the transforms
    // accept.
    AlignedVector<float> c1 = AlignedVector<float>(256, kSentinel);
    AlignedVector<float> cr = AlignedVector<float>(256, kSentinel);
    AlignedVector<float> cg = AlignedVector<float>(256, kSentinel);
    AlignedVector<float> cb = AlignedVector<float>(256, kSentinel);
    AlignedVector<float> v1 = AlignedVector<float>(64, kSentinel);
    AlignedVector<float> vr = AlignedVector<float>(64, kSentinel);
    AlignedVector<float> vg = AlignedVector<float>(64, kSentinel);
    AlignedVector<float> vb = AlignedVector<float>(64, kSentinel);
    // Built from the vectors above; members initialise in declaration order, so those vectors
    // already exist here.
    float* coeffPlanes[3] = {cr.data(), cg.data(), cb.data()};
    float* valuePlanes[3] = {vr.data(), vg.data(), vb.data()};

    // True only while all eight buffers hold nothing but the sentinel.
    bool untouched() const {
        for (const auto* a : {&c1, &cr, &cg, &cb, &v1, &vr, &vg, &vb})
            for (float f : *a)
                if (f != kSentinel) return false;
        return true;
    }
};

// A transform called with one pointer (by its position among the pointer
// checks) replaced by null, or none (-1).
struct Transform {
    std::string name;
    // The null-pointer test tries positions 0 through pointers - 1: 6 for the single-channel
    // forms, 9 with one channel triple, 12 with two.
    int pointers;  // outer pointers and channel pointers, in checking order
    // nullAt names the position to replace with null, -1 keeps every pointer.
    std::function<Status(Args&, int nullAt, int32_t count, uint32_t order, const SHState*)> call;
};

template <class T>
T* Null(T* p, int nullAt, int position) {
    return nullAt == position ? nullptr : p;
}

// Channel pointers: a copy of the triple with one entry cleared.
struct Triple {
    float* p[3];
    // first is the position of channel 0, so channel c becomes null when nullAt equals first + c.
    Triple(float* const* planes, int nullAt, int first) {
        for (int c = 0; c < 3; ++c) p[c] = nullAt == first + c ? nullptr : planes[c];
    }
};

std::vector<Transform> Transforms() {
    return {
        {"FwdC1I", 6,
         [](Args& a, int n, int32_t count, uint32_t order, const SHState* s) {
             return lumrSHTFwd_32f_C1I(Null(a.d.x.data(), n, 0), Null(a.d.y.data(), n, 1),
                                       Null(a.d.z.data(), n, 2), Null(a.v1.data(), n, 3), count,
                                       Null(a.c1.data(), n, 4), order, Null(s, n, 5));
         }},
        {"FwdC3P3I", 9,
         [](Args& a, int n, int32_t count, uint32_t order, const SHState* s) {
             Triple coeffs(a.coeffPlanes, n, 6);
             // The coefficient array itself is position 4 and its three channel entries positions
             // 6 to 8.
             return lumrSHTFwd_32f_C3P3I(Null(a.d.x.data(), n, 0), Null(a.d.y.data(), n, 1),
                                         Null(a.d.z.data(), n, 2), Null(a.v1.data(), n, 3), count,
                                         Null(coeffs.p, n, 4), order, Null(s, n, 5));
         }},
        {"FwdP3I", 12,
         [](Args& a, int n, int32_t count, uint32_t order, const SHState* s) {
             // Value channels take positions 6 to 8 and coefficient channels 9 to 11.
             Triple values(a.valuePlanes, n, 6), coeffs(a.coeffPlanes, n, 9);
             // Copied into an array of const pointers because the planar input takes const float*
             // channels.
             const float* v[3] = {values.p[0], values.p[1], values.p[2]};
             return lumrSHTFwd_32f_P3I(Null(a.d.x.data(), n, 0), Null(a.d.y.data(), n, 1),
                                       Null(a.d.z.data(), n, 2), Null(v, n, 3), count,
                                       Null(coeffs.p, n, 4), order, Null(s, n, 5));
         }},
        {"InvC1", 6,
         [](Args& a, int n, int32_t count, uint32_t order, const SHState* s) {
             // The inverse forms take the coefficients first, so they are position 0 and the
             // directions move to positions 1 to 3.
             return lumrSHTInv_32f_C1(Null(a.c1.data(), n, 0), order, Null(a.d.x.data(), n, 1),
                                      Null(a.d.y.data(), n, 2), Null(a.d.z.data(), n, 3),
                                      Null(a.v1.data(), n, 4), count, Null(s, n, 5));
         }},
        {"InvP3", 12,
         [](Args& a, int n, int32_t count, uint32_t order, const SHState* s) {
             Triple coeffs(a.coeffPlanes, n, 6), values(a.valuePlanes, n, 9);
             const float* c[3] = {coeffs.p[0], coeffs.p[1], coeffs.p[2]};
             return lumrSHTInv_32f_P3(Null(c, n, 0), order, Null(a.d.x.data(), n, 1),
                                      Null(a.d.y.data(), n, 2), Null(a.d.z.data(), n, 3),
                                      Null(values.p, n, 4), count, Null(s, n, 5));
         }},
        {"InvP3C3", 9,
         [](Args& a, int n, int32_t count, uint32_t order, const SHState* s) {
             Triple coeffs(a.coeffPlanes, n, 6);
             const float* c[3] = {coeffs.p[0], coeffs.p[1], coeffs.p[2]};
             // The interleaved output is one plain array, so this form has a single output
             // pointer.
             return lumrSHTInv_32f_P3C3(Null(c, n, 0), order, Null(a.d.x.data(), n, 1),
                                        Null(a.d.y.data(), n, 2), Null(a.d.z.data(), n, 3),
                                        Null(a.v1.data(), n, 4), count, Null(s, n, 5));
         }},
    };
}

}  // namespace

// Every pointer and channel pointer, then the count, the order against the
// state, an empty task, and last the limit of the basis (degree 15, a known
// state type); the first failing check decides and nothing is touched.
TEST(SHTransformChecks, ChecksInOrderAndNothingTouched) {
    // An order-3 direct state for the order-against-state cases, and an order-20 recurrence state
    // so orders 16 and 20 pass that check and reach the degree limit.
    StateBuffer direct(3, 0), recurrence(20, 1);
    ASSERT_TRUE(direct.ok() && recurrence.ok());
    // The unknown type claims order 15, so order 3 passes the state check and only the unknown
    // type can stop a real task.
    UnknownState unknownState;
    SHState* unknown = unknownState.state();
    for (const Transform& t : Transforms()) {
        Args a;
        // Count 0 and order 99 would both fail, so getting StatusNullPointer for each position
        // shows pointers are checked before them.
        for (int n = 0; n < t.pointers; ++n)
            EXPECT_EQ(t.call(a, n, 0, 99, direct.state()), StatusNullPointer) << t.name << " " << n;
        struct Case {
            int32_t count;
            uint32_t order;
            const SHState* state;
            Status expected;
        } cases[] = {
            {0, 99, direct.state(), StatusBadSize},
            {-1, 4, direct.state(), StatusOutOfRange},  // above the state's order
            {1, 4, direct.state(), StatusOutOfRange},
            {-1, 3, direct.state(), StatusOk},
            {-1, 16, recurrence.state(), StatusOk},  // an empty task before the degree limit
            {1, 16, recurrence.state(), StatusOutOfRange},
            {1, 20, recurrence.state(), StatusOutOfRange},
            {-1, 3, unknown, StatusOk},
            {1, 3, unknown, StatusOutOfRange},
        };
        // Count 0 with order 99 gives StatusBadSize; order 4 above the direct state's 3 gives
        // StatusOutOfRange; a count of -1 returns StatusOk once the order fits the state, even
        // with order 16 or an unknown type, while count 1 there gives StatusOutOfRange.
        for (const Case& c : cases)
            EXPECT_EQ(t.call(a, -1, c.count, c.order, c.state), c.expected)
                << t.name << " count " << c.count << " order " << c.order;
        // Every buffer must still hold the sentinel after all cases, the ones returning StatusOk
        // included.
        EXPECT_TRUE(a.untouched()) << t.name;
    }
}

TEST(SHTransformForward, OrderZeroAddsTwiceTheConstant) {
    StateBuffer state(0, 0);
    ASSERT_TRUE(state.ok());
    // Any direction serves at order zero because its only basis function is constant.
    float x = 0.3f, y = -0.4f, z = 0.866f, sample = 2.0f;
    // The slot after the single order-0 coefficient must keep its sentinel.
    float coeffs[2] = {0.0f, kSentinel};
    ASSERT_EQ(lumrSHTFwd_32f_C1I(&x, &y, &z, &sample, 1, coeffs, 0, state.state()), StatusOk);
    // Sample 2 times the constant whose bits are T1's first seed, added to the starting zero.
    const float once = 2.0f * FromBits(0x3E906EBBu);
    EXPECT_EQ(coeffs[0], once);
    ASSERT_EQ(lumrSHTFwd_32f_C1I(&x, &y, &z, &sample, 1, coeffs, 0, state.state()), StatusOk);
    // The second call adds to what the first left, so the forward transform accumulates instead of
    // overwriting.
    EXPECT_EQ(coeffs[0], once + once);
    EXPECT_EQ(coeffs[1], kSentinel);
}

// At the pole x and y are zero, so of degree 1 only the m = 0 term can be nonzero.
TEST(SHTransformForward, PoleAtOrderOneByBothMethods) {
    for (uint32_t type : {0u, 1u}) {
        StateBuffer state(1, type);
        ASSERT_TRUE(state.ok());
        float x = 0, y = 0, z = 1, sample = 1;
        float coeffs[5] = {0, 0, 0, 0, kSentinel};
        ASSERT_EQ(lumrSHTFwd_32f_C1I(&x, &y, &z, &sample, 1, coeffs, 1, state.state()), StatusOk);
        EXPECT_EQ(Bits(coeffs[0]), 0x3E906EBBu);
        EXPECT_EQ(coeffs[1], 0.0f);
        // Both methods give the same degree-0 bits but differ by one unit in the last place for
        // the degree-1 value.
        EXPECT_EQ(Bits(coeffs[2]), type ? 0x3EFA2A1Du : 0x3EFA2A1Cu);  // 0.48860255 : 0.48860252
        EXPECT_EQ(coeffs[3], 0.0f);
        EXPECT_EQ(coeffs[4], kSentinel);
    }
}

// coeffs[k] = coeffs[k] + Y(i)[k] * sample(i), direction after direction,
// bit for bit whatever the alignment of the coefficients and however the
// directions are split into calls; the three-channel forms do the same per
// channel.
TEST(SHTransformForward, AccumulatesElementByElement) {
    for (uint32_t type : {0u, 1u}) {
        StateBuffer state(15, type);
        ASSERT_TRUE(state.ok());
        for (int order : {0, 1, 3, 8, 15}) {
            const int n = Count(order);
            // Seven fixed plus 40 random directions gives 47; the slow build uses 17.
            Directions d = shref::RandomDirections(kSlowBuild ? 10 : 40, 20 + order);
            const int count = d.count();
            std::vector<float> basis = Basis(d, order, state.state());
            // Seeds mix order and type so every case draws different samples.
            std::vector<float> samples = RandomValues(3 * count, 7 * order + type);
            std::vector<float> start = RandomValues(3 * n, 9 + order);
            std::vector<float> expected(start);
            // The reference uses float arithmetic in the same grouping: each coefficient gains one
            // product per direction, in direction order; channel 0 of it also serves the
            // single-channel check.
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < count; ++i)
                    for (int k = 0; k < n; ++k)
                        expected[c * n + k] =
                            expected[c * n + k] + basis[n * i + k] * samples[3 * i + c];

            // Offsets of 0 to 3 floats move the coefficients' start through every 4-byte position
            // of a 16-byte block.
            for (int offset = 0; offset < 4; ++offset) {
                // One channel, in two calls.
                AlignedVector<float> c1(n + offset + 1, kSentinel);
                // The buffer holds one more float than offset + n, so the slot after the
                // coefficients keeps the sentinel.
                std::copy(start.begin(), start.begin() + n, c1.begin() + offset);
                float* coeffs = c1.data() + offset;
                // c3 keeps the samples interleaved, three per direction, for the C3P3I form.
                std::vector<float> c3(samples);  // interleaved samples; channel 0 alone below
                std::vector<float> v0(count);
                for (int i = 0; i < count; ++i) v0[i] = samples[3 * i];
                // 47 directions go in as 15 then 32, so the second call must continue from the
                // first call's sums with identical bits.
                const int split = count / 3;
                ASSERT_EQ(lumrSHTFwd_32f_C1I(d.x.data(), d.y.data(), d.z.data(), v0.data(), split,
                                             coeffs, order, state.state()),
                          StatusOk);
                ASSERT_EQ(lumrSHTFwd_32f_C1I(d.x.data() + split, d.y.data() + split,
                                             d.z.data() + split, v0.data() + split, count - split,
                                             coeffs, order, state.state()),
                          StatusOk);
                for (int k = 0; k < n; ++k)
                    ASSERT_EQ(Bits(coeffs[k]), Bits(expected[k]))
                        << "type " << type << " order " << order << " offset " << offset << " k "
                        << k;
                EXPECT_EQ(c1[offset + n], kSentinel);

                // Three channels, interleaved and planar samples.
                std::vector<AlignedVector<float>> planes(3, AlignedVector<float>(n + offset));
                // The same samples split into one plane per channel for the planar form.
                std::vector<std::vector<float>> valuePlanes(3, std::vector<float>(count));
                for (int c = 0; c < 3; ++c)
                    for (int i = 0; i < count; ++i) valuePlanes[c][i] = samples[3 * i + c];
                const float* values[3] = {valuePlanes[0].data(), valuePlanes[1].data(),
                                          valuePlanes[2].data()};
                for (bool planar : {false, true}) {
                    float* cp[3];
                    for (int c = 0; c < 3; ++c) {
                        // The starting coefficients are copied back before each form, because the
                        // previous form accumulated into the same planes.
                        std::copy(start.begin() + c * n, start.begin() + (c + 1) * n,
                                  planes[c].begin() + offset);
                        cp[c] = planes[c].data() + offset;
                    }
                    Status s =
                        planar ? lumrSHTFwd_32f_P3I(d.x.data(), d.y.data(), d.z.data(), values,
                                                    count, cp, order, state.state())
                               : lumrSHTFwd_32f_C3P3I(d.x.data(), d.y.data(), d.z.data(), c3.data(),
                                                      count, cp, order, state.state());
                    ASSERT_EQ(s, StatusOk);
                    for (int c = 0; c < 3; ++c)
                        for (int k = 0; k < n; ++k)
                            ASSERT_EQ(Bits(cp[c][k]), Bits(expected[c * n + k]))
                                << (planar ? "P3I" : "C3P3I") << " order " << order << " channel "
                                << c << " k " << k;
                }
            }
        }
    }
}

// The inverse sums basis times coefficients; its grouping depends on the
// order only, so the three-channel forms and every alignment of the
// coefficients give the single channel's bits.
TEST(SHTransformInverse, SumOfProductsForEveryLayout) {
    for (uint32_t type : {0u, 1u}) {
        StateBuffer state(15, type);
        ASSERT_TRUE(state.ok());
        for (int order : {0, 1, 2, 8, 15}) {
            const int n = Count(order);
            Directions d = shref::RandomDirections(kSlowBuild ? 10 : 40, 30 + order);
            const int count = d.count();
            std::vector<float> basis = Basis(d, order, state.state());
            std::vector<float> all = RandomValues(3 * n, 40 + order);
            // One slot beyond count catches a write past the last direction.
            std::vector<float> single(count + 1, kSentinel);
            ASSERT_EQ(lumrSHTInv_32f_C1(all.data(), order, d.x.data(), d.y.data(), d.z.data(),
                                        single.data(), count, state.state()),
                      StatusOk);
            EXPECT_EQ(single[count], kSentinel);
            for (int i = 0; i < count; ++i) {
                // The bound scales with the sum of absolute products, so cancellation in the sum
                // cannot demand precision float rounding never had: 1e-6 of that magnitude.
                long double sum = 0, magnitude = 0;
                for (int k = 0; k < n; ++k) {
                    sum += static_cast<long double>(basis[n * i + k]) * all[k];
                    magnitude += std::fabs(static_cast<long double>(basis[n * i + k]) * all[k]);
                }
                EXPECT_NEAR(single[i], static_cast<double>(sum),
                            1e-6 * static_cast<double>(magnitude))
                    << "order " << order << " direction " << i;
            }
            // Shifted coefficient starts must reproduce the aligned result bit for bit, not merely
            // closely.
            for (int offset = 1; offset < 4; ++offset) {
                AlignedVector<float> moved(n + offset);
                std::copy(all.begin(), all.begin() + n, moved.begin() + offset);
                std::vector<float> out(count);
                ASSERT_EQ(lumrSHTInv_32f_C1(moved.data() + offset, order, d.x.data(), d.y.data(),
                                            d.z.data(), out.data(), count, state.state()),
                          StatusOk);
                for (int i = 0; i < count; ++i) ASSERT_EQ(Bits(out[i]), Bits(single[i])) << offset;
            }
            // Channel c of the three-channel forms equals the single channel
            // with channel c's coefficients.
            const float* cp[3] = {all.data(), all.data() + n, all.data() + 2 * n};
            // Each channel is computed alone with the single-channel inverse as the reference for
            // both three-channel forms.
            std::vector<std::vector<float>> channel(3, std::vector<float>(count));
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(lumrSHTInv_32f_C1(cp[c], order, d.x.data(), d.y.data(), d.z.data(),
                                            channel[c].data(), count, state.state()),
                          StatusOk);
            // Three values per direction plus one trailing slot that must keep its sentinel.
            std::vector<float> interleaved(3 * count + 1, kSentinel);
            std::vector<std::vector<float>> planes(3, std::vector<float>(count));
            float* vp[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
            ASSERT_EQ(lumrSHTInv_32f_P3C3(cp, order, d.x.data(), d.y.data(), d.z.data(),
                                          interleaved.data(), count, state.state()),
                      StatusOk);
            ASSERT_EQ(lumrSHTInv_32f_P3(cp, order, d.x.data(), d.y.data(), d.z.data(), vp, count,
                                        state.state()),
                      StatusOk);
            EXPECT_EQ(interleaved[3 * count], kSentinel);
            for (int c = 0; c < 3; ++c) {
                for (int i = 0; i < count; ++i) {
                    // The interleaved form puts channel c of direction i at index 3i + c.
                    ASSERT_EQ(Bits(interleaved[3 * i + c]), Bits(channel[c][i])) << order;
                    ASSERT_EQ(Bits(planes[c][i]), Bits(channel[c][i])) << order;
                }
            }
        }
    }
}

TEST(SHTransformInverse, ConstantExpansion) {
    StateBuffer state(1, 0);
    ASSERT_TRUE(state.ok());
    // Direction lengths from 0.5 to 1.5; with only the constant coefficient set, the output must
    // not depend on length.
    Directions d = shref::RandomDirections(20, 50, 0.5, 1.5);
    const float coeffs[4] = {1, 0, 0, 0};
    std::vector<float> out(d.count());
    ASSERT_EQ(lumrSHTInv_32f_C1(coeffs, 1, d.x.data(), d.y.data(), d.z.data(), out.data(),
                                d.count(), state.state()),
              StatusOk);
    // Every direction must give exactly the bits of T1's first seed.
    for (float v : out) EXPECT_EQ(Bits(v), 0x3E906EBBu);
}

// Forward of one direction then inverse in the same direction gives the
// sample times the sum of the squared basis values, (L + 1)^2 / (4 pi).
TEST(SHTransformRoundTrip, SingleDirection) {
    for (uint32_t type : {0u, 1u}) {
        StateBuffer state(15, type);
        ASSERT_TRUE(state.ok());
        Directions d = shref::RandomDirections(10, 60);
        for (int order : {0, 3, 8, 15}) {
            for (int i = 0; i < d.count(); ++i) {
                std::vector<float> coeffs(Count(order), 0.0f);
                const float sample = 1.5f;
                float back = 0;
                ASSERT_EQ(lumrSHTFwd_32f_C1I(&d.x[i], &d.y[i], &d.z[i], &sample, 1, coeffs.data(),
                                             order, state.state()),
                          StatusOk);
                ASSERT_EQ(lumrSHTInv_32f_C1(coeffs.data(), order, &d.x[i], &d.y[i], &d.z[i], &back,
                                            1, state.state()),
                          StatusOk);
                // Worked: order 3 has 16 basis functions, so 1.5 * 16 / (4 pi) is about 1.9099,
                // and the tolerance grows with the term count, 3.2e-4 here.
                EXPECT_NEAR(back, sample * Count(order) / (4 * M_PI), 2e-5 * Count(order));
            }
        }
    }
}

// A product quadrature (Gauss-Legendre in z, equal steps in the azimuth) is
// exact for the products of two functions up to degree 15, so projecting a
// band-limited expansion with the quadrature weights as the caller's
// weighting gives its coefficients back, and the inverse its values.
TEST(SHTransformRoundTrip, QuadratureProjection) {
    // Sixteen Gauss-Legendre rings integrate polynomials in z up to degree 31, and 32 equal steps
    // integrate azimuthal harmonics up to 31, enough for products of two degree-15 functions.
    const int rings = 16, steps = 32;
    // Gauss-Legendre nodes and weights by Newton's method on P(16).
    std::vector<double> nodes(rings), weights(rings);
    for (int i = 0; i < rings; ++i) {
        // Starting guess near the i-th largest root, since the cosine falls as i grows.
        double t = std::cos(M_PI * (i + 0.75) / (rings + 0.5)), derivative = 0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1, p1 = t;
            // Bonnet's recurrence run up to P(16) at t, leaving p1 = P(16) and p0 = P(15).
            for (int n = 1; n < rings; ++n) {
                double p2 = ((2 * n + 1) * t * p1 - n * p0) / (n + 1);
                p0 = p1;
                p1 = p2;
            }
            // P'(16) from P(16) and P(15): 16 (t P16 - P15) / (t^2 - 1).
            derivative = rings * (t * p1 - p0) / (t * t - 1);
            double step = p1 / derivative;
            t -= step;
            // Stops once the Newton step falls below 1e-16, with 100 iterations as the cap.
            if (std::fabs(step) < 1e-16) break;
        }
        nodes[i] = t;
        // The Gauss-Legendre weight 2 / ((1 - t^2) P'(t)^2), using the derivative at the converged
        // node.
        weights[i] = 2 / ((1 - t * t) * derivative * derivative);
    }
    Directions d;
    std::vector<double> w;
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < steps; ++j) {
            const double phi = 2 * M_PI * j / steps, s = std::sqrt(1 - nodes[i] * nodes[i]);
            d.add(s * std::cos(phi), s * std::sin(phi), nodes[i]);
            // Each direction's weight is its ring's weight times the azimuth step 2 pi / 32, so
            // the weights together sum to 4 pi.
            w.push_back(weights[i] * 2 * M_PI / steps);
        }
    }
    const int count = d.count();
    Directions probes = shref::RandomDirections(50, 70);
    // The expansions' values from the closed-form basis (checked against the
    // definition elsewhere), summed in double.
    StateBuffer direct(15, 0);
    ASSERT_TRUE(direct.ok());
    // Both bases are taken at order 15, 256 values per direction, which is why the lambda below
    // uses stride 256.
    const std::vector<float> nodeBasis = Basis(d, 15, direct.state());
    const std::vector<float> probeBasis = Basis(probes, 15, direct.state());
    // Reads the first Count(order) entries of a degree-15 row as the basis up to that order,
    // summing in double.
    auto expansion = [](const std::vector<float>& basis, int i, const float* c, int order) {
        double f = 0;
        for (int k = 0; k < Count(order); ++k) f += static_cast<double>(c[k]) * basis[256 * i + k];
        return f;
    };

    for (uint32_t type : {0u, 1u}) {
        StateBuffer state(15, type);
        ASSERT_TRUE(state.ok());
        for (int order : {8, 15}) {
            const int n = Count(order);
            std::vector<float> truth = RandomValues(3 * n, 80 + order, -1.0f, 1.0f);
            std::vector<float> samples(3 * count);
            // Each sample carries its quadrature weight, so the forward sum of basis times sample
            // equals the integral of the basis times the expansion, which for an orthonormal basis
            // is the true coefficient.
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < 3; ++c)
                    samples[3 * i + c] =
                        static_cast<float>(w[i] * expansion(nodeBasis, i, &truth[c * n], order));
            // Zero start, so the accumulated sums are the projections alone.
            std::vector<std::vector<float>> coeffs(3, std::vector<float>(n, 0.0f));
            float* cp[3] = {coeffs[0].data(), coeffs[1].data(), coeffs[2].data()};
            ASSERT_EQ(lumrSHTFwd_32f_C3P3I(d.x.data(), d.y.data(), d.z.data(), samples.data(),
                                           count, cp, order, state.state()),
                      StatusOk);
            // An absolute 5e-5 allows for float rounding over the 512 grid directions.
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < n; ++k)
                    EXPECT_NEAR(coeffs[c][k], truth[c * n + k], 5e-5)
                        << "type " << type << " order " << order << " channel " << c << " k " << k;

            std::vector<float> values(3 * probes.count());
            const float* ccp[3] = {cp[0], cp[1], cp[2]};
            ASSERT_EQ(
                lumrSHTInv_32f_P3C3(ccp, order, probes.x.data(), probes.y.data(), probes.z.data(),
                                    values.data(), probes.count(), state.state()),
                StatusOk);
            // The 57 probe directions lie off the grid; their values must match the double
            // evaluation of the true expansion within 2e-3.
            for (int i = 0; i < probes.count(); ++i)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(values[3 * i + c], expansion(probeBasis, i, &truth[c * n], order),
                                2e-3)
                        << order;
        }
    }
}
