// SPDX-License-Identifier: Apache-2.0
// The fixed-point row blend of the 8u trilinear resize on AVX2: sixteen
// elements a step (pmaddwd on pairs (p, q) times (1 - w, w)), the same
// arithmetic lane by lane as the eight-wide SSE2 loop.
#include <immintrin.h>

#include <cstdint>

#include "volume/fixed_blend.h"

namespace lumr {
namespace avx2 {
namespace {

// Sixteen lanes of BlendFixed saturated to int16. The unpacks and the pack
// work within each 128-bit half, so the lanes come back in order.
inline __m256i Blend16(const int16_t* p, const int16_t* q, __m256i weights, __m256i add,
                       __m128i shift) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights);
    __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights);
    lo = _mm256_sra_epi32(_mm256_add_epi32(lo, add), shift);
    hi = _mm256_sra_epi32(_mm256_add_epi32(hi, add), shift);
    return _mm256_packs_epi32(lo, hi);
}

inline void Store16(int16_t* out, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}
inline void Store16(uint8_t* out, __m256i v) {
    const __m256i bytes = _mm256_packus_epi16(v, v);  // per half: 8 bytes twice
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
}

inline void Store8(int16_t* out, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}
inline void Store8(uint8_t* out, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
}

template <class Out>
void BlendSpan(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from, int32_t to,
               Out* out) {
    const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(w) << 16) | static_cast<uint32_t>(kFixedOne - w)));
    const __m256i add = _mm256_set1_epi32(r.add);
    const __m128i shift = _mm_cvtsi32_si128(r.shift);
    int32_t i = from;
    for (; i + 16 <= to; i += 16) Store16(out + i, Blend16(p + i, q + i, weights, add, shift));
    if (i + 8 <= to) {
        // The last block of eight, in the lower halves.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
        const __m128i w128 = _mm256_castsi256_si128(weights), add128 = _mm256_castsi256_si128(add);
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w128);
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w128);
        lo = _mm_sra_epi32(_mm_add_epi32(lo, add128), shift);
        hi = _mm_sra_epi32(_mm_add_epi32(hi, add128), shift);
        Store8(out + i, _mm_packs_epi32(lo, hi));
        i += 8;
    }
    for (; i < to; ++i) {
        const int32_t v = BlendFixed(p[i], q[i], w, r);
        out[i] = static_cast<Out>(sizeof(Out) == 1 ? SaturateU8(v) : v);
    }
}

void BlendToRow(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from, int32_t to,
                int16_t* out) {
    BlendSpan(p, q, w, r, from, to, out);
}
void BlendToBytes(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from,
                  int32_t to, uint8_t* out) {
    BlendSpan(p, q, w, r, from, to, out);
}

}  // namespace

const FixedBlendKernels kFixedBlendKernels = {BlendToRow, BlendToBytes};

}  // namespace avx2
}  // namespace lumr
