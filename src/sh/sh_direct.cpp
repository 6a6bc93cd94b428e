// SPDX-License-Identifier: Apache-2.0
// The closed forms for one direction (in double) or for two directions at
// once (two double lanes, the same roundings lane by lane).
#include <emmintrin.h>

#include <cstdint>

#include "sh/sh.h"
#include "sh/sh_closed_forms.h"
#include "simd/simd.h"

namespace lumr {
namespace {

struct ScalarOut {
    float* p;
    void set(int k, double v) const { p[k] = static_cast<float>(v); }
    ScalarOut offset(int k) const { return {p + k}; }
};

// Lane 0 to the first direction's values, lane 1 to the second's.
struct PairOut {
    float* p0;
    float* p1;
    void set(int k, vdouble2 v) const {
        const __m128 f = _mm_cvtpd_ps(v.m);
        _mm_store_ss(p0 + k, f);
        _mm_store_ss(p1 + k, _mm_shuffle_ps(f, f, 1));
    }
    void set(int k, double v) const { p0[k] = p1[k] = static_cast<float>(v); }
    PairOut offset(int k) const { return {p0 + k, p1 + k}; }
};

inline vdouble2 Pair(const float* v) { return vdouble2(v[0], v[1]); }

}  // namespace

void SHDirectBasis(uint32_t order, float x, float y, float z, float* basis) {
    closed_forms::BandsUpTo<double>(order, x, y, z, ScalarOut{basis});
}

void SHDirectBasis2(uint32_t order, const float* x, const float* y, const float* z, float* basis0,
                    float* basis1) {
    closed_forms::BandsUpTo(order, Pair(x), Pair(y), Pair(z), PairOut{basis0, basis1});
}

void SHDirectBand(uint32_t band, float x, float y, float z, float* out) {
    closed_forms::Band<double>(band, x, y, z, ScalarOut{out});
}

void SHDirectBand2(uint32_t band, const float* x, const float* y, const float* z, float* out0,
                   float* out1) {
    closed_forms::Band(band, Pair(x), Pair(y), Pair(z), PairOut{out0, out1});
}

}  // namespace lumr
