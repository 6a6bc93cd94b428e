// SPDX-License-Identifier: Apache-2.0
// The fixed-point blends of the 8u trilinear resize on SSE2, eight elements
// a step, and the choice of the active level's.
#include "volume/resize_kernels.h"

#include "frame/isa.h"
#include "simd/simd.h"

namespace lumr {
namespace sse2 {
namespace {

// The two taps row[i], row[i + 1] as one little-endian word.
inline int16_t TapPair(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// out[i] = BlendFixed(p[i], q[i], w, r) over [from, to), eight at a time.
template <class Out>
void BlendSpan(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from, int32_t to,
               Out* out) {
    for (int32_t i = BlendSteps<vshort8>(p, q, w, r, from, to, out); i < to; ++i) {
        const int32_t v = BlendFixed(p[i], q[i], w, r);
        out[i] = static_cast<Out>(sizeof(Out) == 1 ? SaturateU8(v) : v);
    }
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

}  // namespace

const FixedBlendKernels kFixedBlendKernels = {BlendSpan<int16_t>, BlendSpan<uint8_t>,
                                              TapPairsToRow};

}  // namespace sse2

const FixedBlendKernels& ActiveFixedBlendKernels() {
    static const FixedBlendKernels* const active =
        ActiveEntry(&sse2::kFixedBlendKernels, LUMR_WIDE_ENTRY(&avx2::kFixedBlendKernels),
                    LUMR_WIDE_ENTRY(&avx512::kFixedBlendKernels));
    return *active;
}

}  // namespace lumr
