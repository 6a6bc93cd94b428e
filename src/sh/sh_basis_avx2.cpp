// SPDX-License-Identifier: Apache-2.0
// The basis of a block of directions on AVX2: the closed forms four
// directions at a time (four double lanes), the recurrence eight at a time
// (eight float lanes). Each lane computes its direction with the operations
// of the one-direction forms in the same order.
#include "sh/sh.h"
#include "sh/sh_closed_forms.h"
#include "sh/sh_kernels.h"
#include "sh/sh_recurrence.h"
#include "sh/sh_transpose8.h"
#include "simd/simd_avx2.h"

namespace lumr {
namespace avx2 {
namespace {

// Value k of the four directions, rounded to float32 once, into lanes.
struct QuadOut {
    __m128* values;
    void set(int k, vdouble4 v) const { values[k] = _mm256_cvtpd_ps(v.m); }
    void set(int k, double v) const { values[k] = _mm_set1_ps(static_cast<float>(v)); }
    QuadOut offset(int k) const { return {values + k}; }
};

void DirectBasis4(uint32_t order, const float* x, const float* y, const float* z, float* basis) {
    __m128 values[kSHMaxBasis];
    closed_forms::BandsUpTo(order, vdouble4::fromFloats(x), vdouble4::fromFloats(y),
                            vdouble4::fromFloats(z), QuadOut{values});
    // Four values of each direction at a time, transposed into its row.
    const int n = SHBasisCount(order);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 r0 = values[i], r1 = values[i + 1], r2 = values[i + 2], r3 = values[i + 3];
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(basis + i, r0);
        _mm_storeu_ps(basis + n + i, r1);
        _mm_storeu_ps(basis + 2 * n + i, r2);
        _mm_storeu_ps(basis + 3 * n + i, r3);
    }
    for (; i < n; ++i) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, values[i]);
        for (int j = 0; j < 4; ++j) basis[j * n + i] = lanes[j];
    }
}

void RecurrenceBasis8(const SHState* state, uint32_t order, const float* x, const float* y,
                      const float* z, float* basis) {
    vfloat8 values[kSHMaxBasis];
    RecurrenceBasis<vfloat8>(state, order, vfloat8::loadu(x), vfloat8::loadu(y), vfloat8::loadu(z),
                             values);
    StoreEightDirections(values, SHBasisCount(order), basis);
}

}  // namespace

int32_t SHDirectBlocks(const SHState*, uint32_t order, const float* x, const float* y,
                       const float* z, int32_t count, float* basis) {
    return EachSHBlock<4>(order, count, basis, [&](int32_t i, float* out) {
        DirectBasis4(order, x + i, y + i, z + i, out);
    });
}

int32_t SHRecurrenceBlocks(const SHState* state, uint32_t order, const float* x, const float* y,
                           const float* z, int32_t count, float* basis) {
    return EachSHBlock<8>(order, count, basis, [&](int32_t i, float* out) {
        RecurrenceBasis8(state, order, x + i, y + i, z + i, out);
    });
}

}  // namespace avx2
}  // namespace lumr
