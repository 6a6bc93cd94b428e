// SPDX-License-Identifier: Apache-2.0
// The fixed-point blends of the 8u trilinear resize on AVX2: sixteen
// elements a step, the same steps on vshort16 as the SSE2 kernels on
// vshort8; the x pass gathers its tap pairs. The SSE2 kernels take the rest
// of each span.

#include <algorithm>
#include <cstdint>

#include "simd/simd_avx2.h"
#include "volume/resize_kernels.h"

namespace lumr {
namespace avx2 {
namespace {

// The pairs (row[ix], row[ix + 1]) of eight lanes as int16 pairs, one per
// int32 lane. When every pair lies in the sixteen bytes from row + ix[0]
// (or, near the end of the row, in its last sixteen), pshufb picks them out
// of that window (a byte shuffle, which has no lane-type form); else they
// are read one by one. (Gathers are slower here than either.)
inline vshort16 TapPairs8(const uint8_t* row, int32_t length, const int32_t* ix) {
    const int32_t first = std::min(ix[0], length - 16);
    const vint8 d = vint8::loadu(ix) - vint8(first);
    const vint8 last(14);
    if (first >= 0 && all(maxUnsigned(d, last) == last)) {
        const __m256i window = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first)));
        // Control bytes (d, zero, d + 1, zero) per lane; a set top bit gives zero.
        const vint8 control = ((d | (d << 16)) + vint8(0x10000)) | vint8(int32_t(0x80008000u));
        return vshort16(_mm256_shuffle_epi8(window, control.m));
    }
    alignas(32) int32_t pairs[8];
    for (int lane = 0; lane < 8; ++lane) pairs[lane] = row[ix[lane]] | row[ix[lane] + 1] << 16;
    return vshort16(vint8::load(pairs).m);
}

// Eight lanes of BlendFixed(row[ix], row[ix + 1], w, r) in int32.
inline vint8 BlendTapPairs8(const uint8_t* row, int32_t length, const int32_t* ix, const int32_t* w,
                            Rounding r) {
    const vint8 sums = dotPairs(TapPairs8(row, length, ix), WeightPairs(vint8::loadu(w)));
    return (sums + vint8(r.add)) >> r.shift;
}

void TapPairsToRow(const uint8_t* row, int32_t length, const int32_t* ix, const int32_t* w,
                   Rounding r, int32_t from, int32_t to, int16_t* out) {
    const int32_t k = CoveringSteps<16>(from, to, [&](int32_t at) {
        storeSaturated(out + at, BlendTapPairs8(row, length, ix + at, w + at, r),
                       BlendTapPairs8(row, length, ix + at + 8, w + at + 8, r));
    });
    if (k < to) sse2::kFixedBlendKernels.tapPairs(row, length, ix, w, r, k, to, out);
}

}  // namespace

const FixedBlendKernels kFixedBlendKernels = {
    BlendSpanThen<vshort16, sse2::kFixedBlendKernels, int16_t>,
    BlendSpanThen<vshort16, sse2::kFixedBlendKernels, uint8_t>, TapPairsToRow};

}  // namespace avx2
}  // namespace lumr
