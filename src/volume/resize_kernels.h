// SPDX-License-Identifier: Apache-2.0
// The fixed-point blends of the 8u trilinear resize, and their kernels by
// instruction-set level: the x pass blends adjacent source bytes, the y and z
// passes blend two int16 rows. Every level blends element i exactly as
// BlendFixed does; only how many elements a step takes differs.
#pragma once

#include <cstdint>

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

// The kernels of the active level.
const FixedBlendKernels& ActiveFixedBlendKernels();

namespace avx2 {
extern const FixedBlendKernels kFixedBlendKernels;
}  // namespace avx2

}  // namespace lumr
