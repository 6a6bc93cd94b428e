// SPDX-License-Identifier: Apache-2.0
// The fixed-point blends of the 8u trilinear resize on AVX-512: thirty-two
// elements a step, the same steps on vshort32 as the SSE2 kernels on
// vshort8; the x pass sixteen columns a step. The AVX2 kernels take the rest
// of each span.

#include <algorithm>
#include <cstdint>

#include "simd/simd_avx512.h"
#include "volume/resize_kernels.h"

namespace lumr {
namespace avx512 {
namespace {

// Sixteen lanes of BlendFixed(row[ix], row[ix + 1], w, r) in int32 when
// every pair lies in the sixteen bytes from row + ix[0] (or, near the end of
// the row, in its last sixteen): vpshufb picks the pairs out of that window
// in each 128-bit quarter (a byte shuffle, which has no lane-type form), as
// the AVX2 kernel does for eight. False otherwise.
inline bool BlendTapPairs16(const uint8_t* row, int32_t length, const int32_t* ix, const int32_t* w,
                            Rounding r, vint16* blended) {
    const int32_t first = std::min(ix[0], length - 16);
    const vint16 d = vint16::loadu(ix) - vint16(first);
    if (first < 0 || movemask((d > vint16(-1)) & (d < vint16(15))) != 0xFFFF) return false;
    const __m512i window =
        _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first)));
    // Control bytes (d, zero, d + 1, zero) per lane; a set top bit gives zero.
    const vint16 control = ((d | (d << 16)) + vint16(0x10000)) | vint16(int32_t(0x80008000u));
    const vshort32 pairs(_mm512_shuffle_epi8(window, control.m));
    *blended = (dotPairs(pairs, WeightPairs(vint16::loadu(w))) + vint16(r.add)) >> r.shift;
    return true;
}

// Sixteen columns a step (CoveringSteps) where their pairs lie in one
// window; the AVX2 kernel takes the other steps and the rest.
void TapPairsToRow(const uint8_t* row, int32_t length, const int32_t* ix, const int32_t* w,
                   Rounding r, int32_t from, int32_t to, int16_t* out) {
    const auto rest = avx2::kFixedBlendKernels.tapPairs;
    const int32_t k = CoveringSteps<16>(from, to, [&](int32_t at) {
        vint16 blended;
        if (BlendTapPairs16(row, length, ix + at, w + at, r, &blended))
            storeSaturated(out + at, blended);
        else
            rest(row, length, ix, w, r, at, at + 16, out);
    });
    if (k < to) rest(row, length, ix, w, r, k, to, out);
}

}  // namespace

const FixedBlendKernels kFixedBlendKernels = {
    BlendSpanThen<vshort32, avx2::kFixedBlendKernels, int16_t>,
    BlendSpanThen<vshort32, avx2::kFixedBlendKernels, uint8_t>, TapPairsToRow};

}  // namespace avx512
}  // namespace lumr
