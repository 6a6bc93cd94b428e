// SPDX-License-Identifier: Apache-2.0
// The fixed-point blends of the 8u trilinear resize, and their kernels by
// instruction-set level: the x pass blends adjacent source bytes, the y and z
// passes blend two int16 rows. Every level blends element i exactly as
// BlendFixed does; only how many elements a step takes differs.
#pragma once

#include <cstdint>

#include "frame/steps.h"
#include "volume/volume.h"

namespace lumr {

struct Rounding {
    int32_t add;
    int shift;
};

inline int32_t BlendFixed(int32_t p, int32_t q, int32_t w, Rounding r) {
    return (p * (kFixedOne - w) + q * w + r.add) >> r.shift;
}

inline uint8_t SaturateU8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// toRow, toBytes: out[i] = BlendFixed(p[i], q[i], w, r) for i in [from, to),
// as int16 or saturated to 8 bits, for p[i] and q[i] in [0, 16320].
// tapPairs: out[k] = BlendFixed(row[ix[k]], row[ix[k] + 1], w[k], r)
// saturated to int16 for k in [from, to), where 0 <= ix[k] and ix[k] + 1 <
// length (row holds length bytes).
struct FixedBlendKernels {
    void (*toRow)(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from,
                  int32_t to, int16_t* out);
    void (*toBytes)(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from,
                    int32_t to, uint8_t* out);
    void (*tapPairs)(const uint8_t* row, int32_t length, const int32_t* ix, const int32_t* w,
                     Rounding r, int32_t from, int32_t to, int16_t* out);
};

// ---- the steps of the kernels, over a lane type S of int16 lanes ----
// (vshort8 on SSE2, avx2::vshort16 on AVX2, avx512::vshort32 on AVX-512:
// each level instantiates them with its own type.)

// The weight pairs (1 - w, w) of dotPairs, one per int32 lane.
template <class I>
inline I WeightPairs(I w) {
    return (w << 16) | (I(kFixedOne) - w);
}

// S::kWidth lanes of BlendFixed(p[i], q[i], w, r) saturated to int16: the
// pairs (p, q) weighted with (1 - w, w) by pmaddwd.
template <class S>
inline S BlendLanes(const int16_t* p, const int16_t* q, typename S::Int weights, Rounding r) {
    const S a = S::loadu(p), b = S::loadu(q);
    const typename S::Int add(r.add);
    return packSaturated((dotPairs(interleaveLo(a, b), weights) + add) >> r.shift,
                         (dotPairs(interleaveHi(a, b), weights) + add) >> r.shift);
}

// Where w and r.add are multiples of 2^12 and r.shift is at least 12 (the
// weights of quarters: a 2x upscale), BlendFixed is exact divided by 2^12
// first: (a p + b q + add / 2^12) >> (shift - 12) with a = 4 - w / 2^12,
// b = w / 2^12. For p and q in [0, 16320] (every value the passes make:
// 255 at most, times 64 in the interior) that stays below 2^16, and is
// computed in int16 lanes read as unsigned: half the work of the pairs.
constexpr int kQuarterShift = 12;

inline bool BlendsInQuarters(int32_t w, Rounding r) {
    constexpr int32_t kQuarter = 1 << kQuarterShift;
    return w % kQuarter == 0 && r.add % kQuarter == 0 && r.shift >= kQuarterShift;
}

// out[i] = BlendFixed(p[i], q[i], w, r) as int16 or saturated to 8 bits,
// S::kWidth elements a step over [from, to) (CoveringSteps); returns where it
// stopped. p and q hold values in [0, 16320].
template <class S, class Out>
int32_t BlendSteps(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from,
                   int32_t to, Out* out) {
    auto store = [&](int32_t i, S v) {
        if constexpr (sizeof(Out) == 1)
            storeSaturated(out + i, v);
        else
            v.storeu(out + i);
    };
    if (BlendsInQuarters(w, r)) {
        const S b(static_cast<int16_t>(w >> kQuarterShift));
        const S a(static_cast<int16_t>((kFixedOne - w) >> kQuarterShift));
        const S add(static_cast<int16_t>(r.add >> kQuarterShift));
        const int shift = r.shift - kQuarterShift;
        return CoveringSteps<S::kWidth>(from, to, [&](int32_t i) {
            const S sum = mulLo(S::loadu(p + i), a) + mulLo(S::loadu(q + i), b) + add;
            store(i, shiftRightUnsigned(sum, shift));
        });
    }
    const typename S::Int weights = WeightPairs(typename S::Int(w));
    return CoveringSteps<S::kWidth>(
        from, to, [&](int32_t i) { store(i, BlendLanes<S>(p + i, q + i, weights, r)); });
}

// toRow or toBytes of a wider level: BlendSteps on S, then the kernels of
// the level below (Rest) for what is left of the span.
template <class S, const FixedBlendKernels& Rest, class Out>
void BlendSpanThen(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from,
                   int32_t to, Out* out) {
    const int32_t i = BlendSteps<S>(p, q, w, r, from, to, out);
    if (i == to) return;
    if constexpr (sizeof(Out) == 1)
        Rest.toBytes(p, q, w, r, i, to, out);
    else
        Rest.toRow(p, q, w, r, i, to, out);
}

// The kernels of the active level.
const FixedBlendKernels& ActiveFixedBlendKernels();

// The SSE2 kernels, which also take what the wider ones leave of a span.
namespace sse2 {
extern const FixedBlendKernels kFixedBlendKernels;
}  // namespace sse2

namespace avx2 {
extern const FixedBlendKernels kFixedBlendKernels;
}  // namespace avx2

namespace avx512 {
extern const FixedBlendKernels kFixedBlendKernels;
}  // namespace avx512

}  // namespace lumr
