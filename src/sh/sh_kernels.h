// SPDX-License-Identifier: Apache-2.0
// Basis kernels by instruction-set level: a block of directions at once,
// each direction's values exactly those of the one-direction forms.
#pragma once

#include <cstdint>

#include "lumr.h"

namespace lumr {

// Directions 0 .. width - 1 of the arrays x, y, z; direction j's
// (order + 1)^2 values at basis + j (order + 1)^2.
struct SHBlockKernel {
    int32_t width;
    void (*basis)(const SHState* state, uint32_t order, const float* x, const float* y,
                  const float* z, float* basis);
};

// The active level's kernel of the closed forms (direct) or of the
// recurrence over the state's tables.
const SHBlockKernel& ActiveSHBlockKernel(bool direct);

namespace avx2 {
extern const SHBlockKernel kSHDirectKernel;
extern const SHBlockKernel kSHRecurrenceKernel;
}  // namespace avx2

// AVX-512 widens the closed forms only; its recurrence is AVX2's.
namespace avx512 {
extern const SHBlockKernel kSHDirectKernel;
}  // namespace avx512

}  // namespace lumr
