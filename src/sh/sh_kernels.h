// SPDX-License-Identifier: Apache-2.0
// Basis kernels of the wider instruction-set levels: a block of directions at
// once, each direction's values exactly those of the one-direction forms.
#pragma once

#include <cstdint>

#include "lumr.h"

namespace lumr {

struct SHBlockKernels {
    // Directions 0 .. directWidth - 1 of the arrays by the closed forms;
    // direction j's (order + 1)^2 values at basis + j (order + 1)^2.
    int32_t directWidth;
    void (*direct)(uint32_t order, const float* x, const float* y, const float* z, float* basis);
    // The same by the recurrence over the state's tables.
    int32_t recurrenceWidth;
    void (*recurrence)(const SHState* state, uint32_t order, const float* x, const float* y,
                       const float* z, float* basis);
};

// The kernels of the active level; null on the SSE2 level.
const SHBlockKernels* ActiveSHBlockKernels();

namespace avx2 {
extern const SHBlockKernels kSHBlockKernels;
}  // namespace avx2

// The closed forms of a wider level alone (AVX-512 takes AVX2's recurrence).
struct SHDirectKernel {
    int32_t width;
    void (*basis)(uint32_t order, const float* x, const float* y, const float* z, float* basis);
};

namespace avx512 {
extern const SHDirectKernel kSHDirectKernel;
}  // namespace avx512

}  // namespace lumr
