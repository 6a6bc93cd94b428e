// SPDX-License-Identifier: Apache-2.0
// The 8 x 8 float transpose that turns eight directions' values, held value
// by value in 256-bit lanes, into eight rows of one direction each. Included
// by the AVX2 and the AVX-512 kernels; internal linkage, so that each object
// keeps the copy compiled with its own instruction set.
#pragma once

#include "simd/intrinsics.h"

namespace lumr {
namespace {

// Afterwards r[j] holds lane j of the eight inputs.
inline void Transpose8(__m256 (&r)[8]) {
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

inline __m256 Lanes(__m256 v) { return v; }
template <class V>
inline __m256 Lanes(const V& v) {
    return v.m;
}

// values[i] (a __m256 or a lane type over one) holds value i of eight
// directions; direction j's n values go to basis + j n.
template <class V>
inline void StoreEightDirections(const V* values, int n, float* basis) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 r[8];
        for (int k = 0; k < 8; ++k) r[k] = Lanes(values[i + k]);
        Transpose8(r);
        for (int j = 0; j < 8; ++j) _mm256_storeu_ps(basis + j * n + i, r[j]);
    }
    for (; i < n; ++i) {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, Lanes(values[i]));
        for (int j = 0; j < 8; ++j) basis[j * n + i] = lanes[j];
    }
}

}  // namespace
}  // namespace lumr
