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

// 8 x 8 transpose: afterwards r[j] holds lane j of the eight inputs.
void Transpose8(__m256 (&r)[8]) {
    __m256 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
    }
}

void RecurrenceBasis8(const SHState* state, uint32_t order, const float* x, const float* y,
                      const float* z, float* basis) {
    vfloat8 values[kSHMaxBasis];
    RecurrenceBasis<vfloat8>(state, order, vfloat8::loadu(x), vfloat8::loadu(y), vfloat8::loadu(z),
                             values);
    // values[i] holds value i of the eight directions; direction j's block
    // starts at basis + j n.
    const int n = SHBasisCount(order);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 r[8];
        for (int k = 0; k < 8; ++k) r[k] = values[i + k].m;
        Transpose8(r);
        for (int j = 0; j < 8; ++j) _mm256_storeu_ps(basis + j * n + i, r[j]);
    }
    for (; i < n; ++i)
        for (int j = 0; j < 8; ++j) basis[j * n + i] = values[i][j];
}

}  // namespace

const SHBlockKernels kSHBlockKernels = {4, DirectBasis4, 8, RecurrenceBasis8};

}  // namespace avx2
}  // namespace lumr
