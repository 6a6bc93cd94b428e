// SPDX-License-Identifier: Apache-2.0
// The closed-form basis of a block of directions on AVX-512: eight
// directions at a time (eight double lanes), each lane with the operations
// of the one-direction forms in the same order and one rounding to float32.
#include "sh/sh.h"
#include "sh/sh_closed_forms.h"
#include "sh/sh_kernels.h"
#include "sh/sh_transpose8.h"
#include "simd/simd_avx512.h"

namespace lumr {
namespace avx512 {
namespace {

// Value k of the eight directions, rounded to float32 once, into lanes.
struct OctoOut {
    __m256* values;
    void set(int k, vdouble8 v) const { values[k] = _mm512_cvtpd_ps(v.m); }
    void set(int k, double v) const { values[k] = _mm256_set1_ps(static_cast<float>(v)); }
    OctoOut offset(int k) const { return {values + k}; }
};

void DirectBasis8(uint32_t order, const float* x, const float* y, const float* z, float* basis) {
    __m256 values[kSHMaxBasis];
    closed_forms::BandsUpTo(order, vdouble8::fromFloats(x), vdouble8::fromFloats(y),
                            vdouble8::fromFloats(z), OctoOut{values});
    StoreEightDirections(values, SHBasisCount(order), basis);
}

}  // namespace

int32_t SHDirectBlocks(const SHState*, uint32_t order, const float* x, const float* y,
                       const float* z, int32_t count, float* basis) {
    return EachSHBlock<8>(order, count, basis, [&](int32_t i, float* out) {
        DirectBasis8(order, x + i, y + i, z + i, out);
    });
}

}  // namespace avx512
}  // namespace lumr
