// SPDX-License-Identifier: Apache-2.0
// Basis kernels by instruction-set level: blocks of directions at once,
// each direction's values exactly those of the one-direction forms.
#pragma once

#include <cstdint>

#include "lumr.h"
#include "sh/sh.h"

namespace lumr {

// Evaluates the leading directions of the count at x, y, z in blocks of the
// level's width (direction j's (order + 1)^2 values at basis + j (order +
// 1)^2) and returns how many it took; the caller takes the rest in pairs.
using SHBlockKernel = int32_t (*)(const SHState* state, uint32_t order, const float* x,
                                  const float* y, const float* z, int32_t count, float* basis);

// The active level's kernel of the closed forms (direct) or of the
// recurrence over the state's tables.
SHBlockKernel ActiveSHBlockKernel(bool direct);

// Blocks of kWidth directions, block(i, basis) for direction i whose values
// go to basis, while a whole block fits in count; returns how many
// directions they took.
template <int kWidth, class Block>
int32_t EachSHBlock(uint32_t order, int32_t count, float* basis, Block block) {
    const int n = SHBasisCount(order);
    int32_t i = 0;
    for (; i + kWidth <= count; i += kWidth, basis += kWidth * n) block(i, basis);
    return i;
}

// Two directions at a time (SHEvaluate2): the SSE2 level's kernel, which
// also takes what the wider ones leave.
int32_t SHPairs(const SHState* state, uint32_t order, const float* x, const float* y,
                const float* z, int32_t count, float* basis);

namespace avx2 {
int32_t SHDirectBlocks(const SHState* state, uint32_t order, const float* x, const float* y,
                       const float* z, int32_t count, float* basis);
int32_t SHRecurrenceBlocks(const SHState* state, uint32_t order, const float* x, const float* y,
                           const float* z, int32_t count, float* basis);
}  // namespace avx2

// AVX-512 widens the closed forms only; its recurrence is AVX2's.
namespace avx512 {
int32_t SHDirectBlocks(const SHState* state, uint32_t order, const float* x, const float* y,
                       const float* z, int32_t count, float* basis);
}  // namespace avx512

}  // namespace lumr
