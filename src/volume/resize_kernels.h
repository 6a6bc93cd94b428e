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
// as int16 or saturated to 8 bits. tapPairs: out[k] = BlendFixed(row[ix[k]],
// row[ix[k] + 1], w[k], r) saturated to int16 for k in [from, to), where
// 0 <= ix[k] and ix[k] + 1 < length (row holds length bytes). halve: out[i] =
// HalvedBox(rows, i) for i in [0, count), each row holding 2 * count bytes.
struct FixedBlendKernels {
    void (*toRow)(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from,
                  int32_t to, int16_t* out);
    void (*toBytes)(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from,
                    int32_t to, uint8_t* out);
    void (*tapPairs)(const uint8_t* row, int32_t length, const int32_t* ix, const int32_t* w,
                     Rounding r, int32_t from, int32_t to, int16_t* out);
    void (*halve)(const uint8_t* const rows[4], int32_t count, uint8_t* out);
};

// Where every weight is one half and no tap is clamped (an exact 2x
// downscale), the three blends reduce to the rounded mean of the eight taps:
// the x pass gives 32 * (p + q) exactly, the y pass 16 times the sum of four,
// and the z pass (sum of eight + 4) >> 3. The eight taps of output i are
// bytes 2i and 2i + 1 of the four rows (two rows of two planes).
inline uint8_t HalvedBox(const uint8_t* const rows[4], int32_t i) {
    int32_t sum = 4;
    for (int r = 0; r < 4; ++r) sum += rows[r][2 * i] + rows[r][2 * i + 1];
    return static_cast<uint8_t>(sum >> 3);
}

// ---- the steps of the kernels, over a lane type S of int16 lanes ----
// (vshort8 on SSE2, avx2::vshort16 on AVX2: each level instantiates them
// with its own type.)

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

// out[i] = BlendFixed(p[i], q[i], w, r) as int16 or saturated to 8 bits,
// S::kWidth elements a step over [from, to) (CoveringSteps); returns where it
// stopped.
template <class S, class Out>
int32_t BlendSteps(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from,
                   int32_t to, Out* out) {
    const typename S::Int weights = WeightPairs(typename S::Int(w));
    return CoveringSteps<S::kWidth>(from, to, [&](int32_t i) {
        const S v = BlendLanes<S>(p + i, q + i, weights, r);
        if constexpr (sizeof(Out) == 1)
            storeSaturated(out + i, v);
        else
            v.storeu(out + i);
    });
}

// HalvedBox of outputs i .. i + S::kWidth - 1: the sums of adjacent byte
// pairs of each row, added to the rounding and divided by eight.
template <class S>
inline S HalvedBoxes(const uint8_t* const rows[4], int32_t i) {
    S sum(int16_t(4));
    for (int r = 0; r < 4; ++r) {
        const S bytes = S::loadBytes(rows[r] + 2 * i);
        sum = sum + ((bytes & S(int16_t(0xFF))) + shiftRightUnsigned(bytes, 8));
    }
    return shiftRightUnsigned(sum, 3);
}

// out[i] = HalvedBox(rows, i) for i in [0, count), 2 S::kWidth a step.
template <class S>
void HalveRowsBy(const uint8_t* const rows[4], int32_t count, uint8_t* out) {
    int32_t i = 0;
    for (; i + 2 * S::kWidth <= count; i += 2 * S::kWidth)
        storeSaturated(out + i, HalvedBoxes<S>(rows, i), HalvedBoxes<S>(rows, i + S::kWidth));
    for (; i < count; ++i) out[i] = HalvedBox(rows, i);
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

}  // namespace lumr
