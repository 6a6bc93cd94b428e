// SPDX-License-Identifier: Apache-2.0
// SH bands and transforms on seeded directions and values, at orders below,
// at and above the closed-form limit of the direct state.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lumr.h"
#include "workload.h"

namespace lumrtest {
namespace {

constexpr int32_t kCount = 1003;  // leaves a remainder after every vector width

}  // namespace

// Every line's output depends on the order of draws from the shared generator. The directions, the
// values, each coefficient seed and the runs of each state draw in a fixed sequence, so two runs
// of this workload print the same case lines in the same order.
void SHTransformWorkload(std::mt19937* rng) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    AlignedVector<float> x(kCount), y(kCount), z(kCount), values(3 * kCount);
    for (int32_t i = 0; i < kCount; ++i) {
        // Three draws from [-1, 1] are scaled to unit length below, so each direction lies on the
        // sphere.
        const float d[3] = {unit(*rng), unit(*rng), unit(*rng)};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        x[size_t(i)] = d[0] / len, y[size_t(i)] = d[1] / len, z[size_t(i)] = d[2] / len;
    }
    for (float& v : values) v = unit(*rng);
    // The values are viewed here as three consecutive planes of kCount floats, the same 3 * kCount
    // floats the other forward calls read through values.data().
    const float* planeValues[3] = {&values[0], &values[kCount], &values[2 * kCount]};

    // Bands 0 through 15. The band test cases elsewhere show that band 16 returns
    // StatusOutOfRange.
    for (uint32_t band = 0; band <= 15; ++band) {
        // The basis is prefilled with -1, so any entry the call leaves unwritten still shows in
        // the hash. Band 15 holds 31 values per direction, 31093 floats in all.
        AlignedVector<float> basis(size_t(kCount) * (2 * band + 1), -1.0f);
        Print("SHBand band" + std::to_string(band),
              lumrSHBand_32f(x.data(), y.data(), z.data(), kCount, basis.data(), band),
              [&] { return Hash(basis); });
    }
    for (uint32_t type : {0u, 1u})
        for (uint32_t order : {0u, 2u, 7u, 15u}) {
            const std::string at =
                " type" + std::to_string(type) + " order" + std::to_string(order);
            // Neither the size query's status nor the init's status is checked. If the query
            // fails, size stays 0 and the state is built in the 64-byte margin alone.
            int32_t size = 0;
            lumrSHGetSize_32f(order, int32_t(type), &size);
            AlignedVector<unsigned char> memory(size_t(size) + 64);
            SHState* state = reinterpret_cast<SHState*>(memory.data());
            lumrSHInit_32f(state, order, type);
            // This is the coefficient count per channel; order 7 gives 64, so coeffs holds 192
            // floats.
            const size_t n = size_t(order + 1) * (order + 1);

            // Forward: accumulate into coefficients that start at seeded values.
            AlignedVector<float> coeffs(3 * n);
            // The coefficients start from seeded values, so what the forward calls add shows
            // against a nonzero start.
            for (float& c : coeffs) c = unit(*rng);
            // channels[0] is coeffs.data(). The three forward calls therefore accumulate one after
            // another into the same coefficients, and each hash includes the effect of the calls
            // before it.
            float* channels[3] = {&coeffs[0], &coeffs[n], &coeffs[2 * n]};
            Print("SHTFwd_C1I" + at,
                  lumrSHTFwd_32f_C1I(x.data(), y.data(), z.data(), values.data(), kCount,
                                     coeffs.data(), order, state),
                  [&] { return Hash(coeffs); });
            Print("SHTFwd_C3P3I" + at,
                  lumrSHTFwd_32f_C3P3I(x.data(), y.data(), z.data(), values.data(), kCount,
                                       channels, order, state),
                  [&] { return Hash(coeffs); });
            Print("SHTFwd_P3I" + at,
                  lumrSHTFwd_32f_P3I(x.data(), y.data(), z.data(), planeValues, kCount, channels,
                                     order, state),
                  [&] { return Hash(coeffs); });

            // Inverse of those coefficients.
            const float* read[3] = {channels[0], channels[1], channels[2]};
            // Each inverse writes over out, which is prefilled with 7. All three inverses read the
            // coefficients as they stand after all three forward calls.
            AlignedVector<float> out(3 * kCount, 7.0f);
            float* outPlanes[3] = {&out[0], &out[kCount], &out[2 * kCount]};
            Print("SHTInv_C1" + at,
                  lumrSHTInv_32f_C1(coeffs.data(), order, x.data(), y.data(), z.data(), out.data(),
                                    kCount, state),
                  [&] { return Hash(out); });
            Print("SHTInv_P3" + at,
                  lumrSHTInv_32f_P3(read, order, x.data(), y.data(), z.data(), outPlanes, kCount,
                                    state),
                  [&] { return Hash(out); });
            Print("SHTInv_P3C3" + at,
                  lumrSHTInv_32f_P3C3(read, order, x.data(), y.data(), z.data(), out.data(), kCount,
                                      state),
                  [&] { return Hash(out); });
        }
}

}  // namespace lumrtest
