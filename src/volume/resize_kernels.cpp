// SPDX-License-Identifier: Apache-2.0
// The fixed-point blends of the 8u trilinear resize on SSE2, eight elements
// a step, and the choice of the active level's.
#include "volume/resize_kernels.h"

#include <emmintrin.h>

#include "frame/isa.h"
#include "simd/simd.h"

namespace lumr {
namespace {

// Eight lanes of BlendFixed: pairs (p, q) times (1 - w, w) by pmaddwd.
inline vshort8 BlendFixed8(const int16_t* p, const int16_t* q, vint4 weights, Rounding r) {
    const vshort8 a = vshort8::loadu(p), b = vshort8::loadu(q);
    const vint4 add(r.add);
    return packSaturated((dotPairs(interleaveLo(a, b), weights) + add) >> r.shift,
                         (dotPairs(interleaveHi(a, b), weights) + add) >> r.shift);
}

// The two taps row[i], row[i + 1] as one little-endian word.
inline int16_t TapPair(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// The weight pairs (1 - w, w) of dotPairs.
inline vint4 WeightPairs(vint4 w) { return (w << 16) | (vint4(kFixedOne) - w); }

inline void Store8(int16_t* out, vshort8 v) { v.storeu(out); }
inline void Store8(uint8_t* out, vshort8 v) { storeSaturated(out, v); }

// out[i] = BlendFixed(p[i], q[i], w, r) over [from, to), eight at a time.
template <class Out>
void BlendSpan(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from, int32_t to,
               Out* out) {
    const vint4 weights = WeightPairs(vint4(w));
    int32_t i = from;
    for (; i + 8 <= to; i += 8) Store8(out + i, BlendFixed8(p + i, q + i, weights, r));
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

// Eight columns a step: the tap pairs (a, b) are adjacent bytes, read as one
// 16-bit word each, widened to int16 pairs and weighted with (16384 - w, w).
void TapPairsToRow(const uint8_t* row, int32_t /*length*/, const int32_t* ix, const int32_t* w,
                   Rounding r, int32_t from, int32_t to, int16_t* out) {
    const vint4 add(r.add);
    int32_t k = from;
    for (; k + 8 <= to; k += 8) {
        const vshort8 taps(TapPair(row + ix[k]), TapPair(row + ix[k + 1]), TapPair(row + ix[k + 2]),
                           TapPair(row + ix[k + 3]), TapPair(row + ix[k + 4]),
                           TapPair(row + ix[k + 5]), TapPair(row + ix[k + 6]),
                           TapPair(row + ix[k + 7]));
        const vint4 lo = dotPairs(widenBytesLo(taps), WeightPairs(vint4::loadu(w + k)));
        const vint4 hi = dotPairs(widenBytesHi(taps), WeightPairs(vint4::loadu(w + k + 4)));
        packSaturated((lo + add) >> r.shift, (hi + add) >> r.shift).storeu(out + k);
    }
    for (; k < to; ++k) {
        const uint8_t* p = row + ix[k];
        out[k] = static_cast<int16_t>(BlendFixed(p[0], p[1], w[k], r));
    }
}

// Eight sums of adjacent byte pairs of sixteen bytes, as int16 lanes.
inline __m128i PairSums(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_add_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_srli_epi16(v, 8));
}

// Eight outputs of HalvedBox from sixteen bytes of each row.
inline __m128i Halve8(const uint8_t* const rows[4], int32_t i) {
    __m128i sum = _mm_set1_epi16(4);
    for (int r = 0; r < 4; ++r) sum = _mm_add_epi16(sum, PairSums(rows[r] + 2 * i));
    return _mm_srli_epi16(sum, 3);
}

void HalveRows(const uint8_t* const rows[4], int32_t count, uint8_t* out) {
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_packus_epi16(Halve8(rows, i), Halve8(rows, i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    for (; i < count; ++i) out[i] = HalvedBox(rows, i);
}

const FixedBlendKernels kSse2 = {BlendToRow, BlendToBytes, TapPairsToRow, HalveRows};

}  // namespace

const FixedBlendKernels& ActiveFixedBlendKernels() {
    static const FixedBlendKernels* const active =
        ActiveEntry(&kSse2, LUMR_WIDE_ENTRY(&avx2::kFixedBlendKernels), nullptr);
    return *active;
}

}  // namespace lumr
