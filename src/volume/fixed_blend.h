// SPDX-License-Identifier: Apache-2.0
// The blend of two int16 rows in 14-bit fixed point that the y and z passes
// of the 8u trilinear resize make, and its kernels by instruction-set level.
// Every level blends element i exactly as BlendFixed does; the vector loops
// of every level cover the same elements (blocks of eight from `from`), the
// rest is scalar.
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

// out[i] = BlendFixed(p[i], q[i], w, r) for i in [from, to): as int16, or
// saturated to 8 bits.
struct FixedBlendKernels {
    void (*toRow)(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from,
                  int32_t to, int16_t* out);
    void (*toBytes)(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from,
                    int32_t to, uint8_t* out);
};

namespace avx2 {
extern const FixedBlendKernels kFixedBlendKernels;
}  // namespace avx2

}  // namespace lumr
