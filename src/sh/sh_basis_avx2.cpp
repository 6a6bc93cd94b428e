// SPDX-License-Identifier: Apache-2.0
// The basis of a block of directions on AVX2: the closed forms four
// directions at a time (four double lanes), the recurrence eight at a time
// (eight float lanes). Each lane computes its direction with the operations
// of the one-direction forms in the same order.
#include "frame/simd_avx2.h"
#include "sh/sh.h"
#include "sh/sh_closed_forms.h"
#include "sh/sh_kernels.h"
#include "sh/sh_recurrence.h"
#include "sh/sh_transpose8.h"

namespace lumr {
namespace avx2 {
namespace {

// Lane j of a value to direction j's block (one rounding to float32).
struct QuadOut {
    float* p;
    int stride;
    void set(int k, vdouble4 v) const {
        alignas(16) float f[4];
        _mm_store_ps(f, _mm256_cvtpd_ps(v.m));
        for (int j = 0; j < 4; ++j) p[j * stride + k] = f[j];
    }
    void set(int k, double v) const {
        const float f = static_cast<float>(v);
        for (int j = 0; j < 4; ++j) p[j * stride + k] = f;
    }
    QuadOut offset(int k) const { return {p + k, stride}; }
};

void DirectBasis4(uint32_t order, const float* x, const float* y, const float* z, float* basis) {
    closed_forms::BandsUpTo(order, vdouble4::fromFloats(x), vdouble4::fromFloats(y),
                            vdouble4::fromFloats(z), QuadOut{basis, SHBasisCount(order)});
}

void RecurrenceBasis8(const SHState* state, uint32_t order, const float* x, const float* y,
                      const float* z, float* basis) {
    vfloat8 values[kSHMaxBasis];
    RecurrenceBasis<vfloat8>(state, order, vfloat8::loadu(x), vfloat8::loadu(y), vfloat8::loadu(z),
                             values);
    StoreEightDirections(values, SHBasisCount(order), basis);
}

}  // namespace

const SHBlockKernels kSHBlockKernels = {4, DirectBasis4, 8, RecurrenceBasis8};

}  // namespace avx2
}  // namespace lumr
