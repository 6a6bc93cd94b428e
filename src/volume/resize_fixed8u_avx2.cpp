// SPDX-License-Identifier: Apache-2.0
// The fixed-point blends of the 8u trilinear resize on AVX2: sixteen
// elements a step (pmaddwd on pairs (p, q) times (1 - w, w)), the same
// arithmetic lane by lane as the eight-wide SSE2 loops; the x pass gathers
// its tap pairs.

#include <cstdint>

#include "simd/intrinsics.h"
#include "volume/resize_kernels.h"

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

// The pairs (row[ix], row[ix + 1]) of eight lanes as int16 pairs, one per
// int32 lane. When every pair lies in the sixteen bytes from row + ix[0]
// (and those lie in the row), pshufb picks them out of that window; else
// they are read one by one. (Gathers are slower here than either.)
inline __m256i TapPairs8(const uint8_t* row, int32_t length, const int32_t* ix) {
    const int32_t first = ix[0];
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ix));
    const __m256i d = _mm256_sub_epi32(index, _mm256_set1_epi32(first));
    const __m256i last = _mm256_set1_epi32(14);
    const bool inWindow =
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(d, last), last)) == -1;
    if (inWindow && first <= length - 16) {
        const __m256i window = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first)));
        // Control bytes (d, zero, d + 1, zero) per lane; a set top bit gives zero.
        const __m256i control =
            _mm256_or_si256(_mm256_add_epi32(_mm256_or_si256(d, _mm256_slli_epi32(d, 16)),
                                             _mm256_set1_epi32(0x10000)),
                            _mm256_set1_epi32(static_cast<int32_t>(0x80008000u)));
        return _mm256_shuffle_epi8(window, control);
    }
    alignas(32) int32_t pairs[8];
    for (int lane = 0; lane < 8; ++lane) pairs[lane] = row[ix[lane]] | row[ix[lane] + 1] << 16;
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs));
}

// Eight lanes of BlendFixed(row[ix], row[ix + 1], w, r) in int32.
inline __m256i BlendTapPairs8(const uint8_t* row, int32_t length, const int32_t* ix,
                              const int32_t* w, __m256i add, __m128i shift) {
    const __m256i wk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i weights = _mm256_or_si256(_mm256_slli_epi32(wk, 16),
                                            _mm256_sub_epi32(_mm256_set1_epi32(kFixedOne), wk));
    const __m256i sums = _mm256_madd_epi16(TapPairs8(row, length, ix), weights);
    return _mm256_sra_epi32(_mm256_add_epi32(sums, add), shift);
}

void TapPairsToRow(const uint8_t* row, int32_t length, const int32_t* ix, const int32_t* w,
                   Rounding r, int32_t from, int32_t to, int16_t* out) {
    const __m256i add = _mm256_set1_epi32(r.add);
    const __m128i shift = _mm_cvtsi32_si128(r.shift);
    int32_t k = from;
    for (; k + 16 <= to; k += 16) {
        const __m256i lo = BlendTapPairs8(row, length, ix + k, w + k, add, shift);
        const __m256i hi = BlendTapPairs8(row, length, ix + k + 8, w + k + 8, add, shift);
        // packs works within 128-bit halves: put the quads back in order.
        Store16(out + k, _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8));
    }
    if (k + 8 <= to) {
        const __m256i v = BlendTapPairs8(row, length, ix + k, w + k, add, shift);
        Store8(out + k, _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
        k += 8;
    }
    for (; k < to; ++k) {
        const uint8_t* p = row + ix[k];
        out[k] = static_cast<int16_t>(BlendFixed(p[0], p[1], w[k], r));
    }
}

// Sixteen sums of adjacent byte pairs of 32 bytes, as int16 lanes.
inline __m256i PairSums(const uint8_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_add_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0xFF)), _mm256_srli_epi16(v, 8));
}

// Sixteen outputs of HalvedBox from 32 bytes of each row.
inline __m256i Halve16(const uint8_t* const rows[4], int32_t i) {
    __m256i sum = _mm256_set1_epi16(4);
    for (int r = 0; r < 4; ++r) sum = _mm256_add_epi16(sum, PairSums(rows[r] + 2 * i));
    return _mm256_srli_epi16(sum, 3);
}

void HalveRows(const uint8_t* const rows[4], int32_t count, uint8_t* out) {
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        // packus works within 128-bit halves: put the quads back in order.
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(Halve16(rows, i), Halve16(rows, i + 16)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    for (; i < count; ++i) out[i] = HalvedBox(rows, i);
}

}  // namespace

const FixedBlendKernels kFixedBlendKernels = {BlendToRow, BlendToBytes, TapPairsToRow, HalveRows};

}  // namespace avx2
}  // namespace lumr
