// SPDX-License-Identifier: Apache-2.0
// Row kernels of the 3x3x3 and 5x5x5 filters on the wider levels. Each
// handles the leading voxels of a row in blocks of its width and returns how
// many it handled; the caller finishes the row with the same arithmetic, so
// every voxel's value is that of the SSE2 loops.
#pragma once

#include <cstdint>

namespace lumr {

struct FilterCubeKernels {
    // acc[x] = acc[x] + float(sum over taps i of kr[i] * row[x - i], wrapping
    // in 32 bits) for the kernel rows of 3 ([0]) and 5 ([1]) taps, with
    // coefficients that fit in int16 ([..][0]) or not ([..][1]).
    int32_t (*addRowSums[2][2])(const int32_t* kr, const int16_t* row, float* acc, int32_t width);
    // out[x] = acc[x] * reciprocal, clamped to the int16 range and rounded to
    // nearest even.
    int32_t (*scaleRow)(const float* acc, float reciprocal, int16_t* out, int32_t width);
};

// The kernels of the active level; null on the SSE2 level.
const FilterCubeKernels* ActiveFilterCubeKernels();

namespace avx2 {
extern const FilterCubeKernels kFilterCubeKernels;
}  // namespace avx2

}  // namespace lumr
