// SPDX-License-Identifier: Apache-2.0
// Row kernels of the 3x3x3 and 5x5x5 filters by instruction-set level. Each
// handles the leading voxels of a row in blocks of its width, hands what is
// left to the level below and returns how many voxels it handled; the caller
// finishes the row voxel by voxel with the same arithmetic, so every voxel's
// value is that of the scalar loop.
#pragma once

#include <cstdint>

namespace lumr {

struct FilterCubeKernels {
    // acc[x] = acc[x] + float(sum over taps i of kr[i] * row[x - i], wrapping
    // in 32 bits) for the kernel rows of 3 ([0]) and 5 ([1]) taps, with
    // coefficients that fit in int16 ([..][0]) or not ([..][1]); acc is
    // 16-byte aligned.
    int32_t (*addRowSums[2][2])(const int32_t* kr, const int16_t* row, float* acc, int32_t width);
    // out[x] = acc[x] * reciprocal, clamped to the int16 range and rounded to
    // nearest even; acc is 16-byte aligned.
    int32_t (*scaleRow)(const float* acc, float reciprocal, int16_t* out, int32_t width);
};

// The exact 32-bit products k * v[l] of the int16 lanes of v (pmullw and
// pmulhw halves interleaved), added to lo and hi, lane for lane of
// interleaveLo and interleaveHi; over the int16 lane type S of each level.
template <class S>
inline void AddShortProducts(S v, int16_t k, typename S::Int* lo, typename S::Int* hi) {
    const S low = mulLo(v, S(k)), high = mulHi(v, S(k));
    *lo = *lo + asInt(interleaveLo(low, high));
    *hi = *hi + asInt(interleaveHi(low, high));
}

// The kernels of the active level.
const FilterCubeKernels& ActiveFilterCubeKernels();

namespace sse2 {
extern const FilterCubeKernels kFilterCubeKernels;
}  // namespace sse2

namespace avx2 {
extern const FilterCubeKernels kFilterCubeKernels;
}  // namespace avx2

}  // namespace lumr
