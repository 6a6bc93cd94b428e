// SPDX-License-Identifier: Apache-2.0
// Real spherical-harmonic basis of degrees 0 to 15 for arrays of directions,
// by the closed forms (double precision, one rounding per value) or by the
// float32 three-term recurrence over the tables of a recurrence state.
// Function (l, m) of a direction is element l^2 + l + m of its block.
#include <cstdint>

#include "frame/stream.h"
#include "lumr.h"
#include "sh/sh.h"
#include "sh/sh_kernels.h"
#include "sh/sh_recurrence.h"

namespace lumr {
void SHEvaluate(const SHState* state, uint32_t order, float x, float y, float z, float* basis) {
    if (state->type == SHEvalDirect)
        SHDirectBasis(order, x, y, z, basis);
    else
        RecurrenceBasis<float>(state, order, x, y, z, basis);
}

void SHEvaluate2(const SHState* state, uint32_t order, const float* x, const float* y,
                 const float* z, float* basis0, float* basis1) {
    if (state->type == SHEvalDirect) {
        SHDirectBasis2(order, x, y, z, basis0, basis1);
    } else {
        RecurrenceBasis<float>(state, order, x[0], y[0], z[0], basis0);
        RecurrenceBasis<float>(state, order, x[1], y[1], z[1], basis1);
    }
}

int32_t SHPairs(const SHState* state, uint32_t order, const float* x, const float* y,
                const float* z, int32_t count, float* basis) {
    const int n = SHBasisCount(order);
    int32_t i = 0;
    for (; i < count - 1; i += 2, basis += 2 * n)
        SHEvaluate2(state, order, x + i, y + i, z + i, basis, basis + n);
    return i;
}

namespace {

// Results larger than this, well beyond the last-level cache, are written
// past the cache: a block of directions is evaluated into a buffer that
// stays in cache and then streamed to the result.
constexpr size_t kStreamingBytes = size_t(32) << 20;
constexpr int32_t kStreamingBlock = 32;

void EvaluateInPlace(const SHState* state, uint32_t order, const float* x, const float* y,
                     const float* z, int32_t count, float* basis) {
    const int n = SHBasisCount(order);
    // Each direction's values do not depend on its neighbours: blocks of
    // directions as wide as the level takes them, the rest in pairs, then
    // one.
    int32_t i =
        ActiveSHBlockKernel(state->type == SHEvalDirect)(state, order, x, y, z, count, basis);
    i += SHPairs(state, order, x + i, y + i, z + i, count - i, basis + i * n);
    if (i < count) SHEvaluate(state, order, x[i], y[i], z[i], basis + i * n);
}

}  // namespace

void SHEvaluateMany(const SHState* state, uint32_t order, const float* x, const float* y,
                    const float* z, int32_t count, float* basis) {
    const size_t n = static_cast<size_t>(SHBasisCount(order));
    if (static_cast<size_t>(count) * n * sizeof(float) < kStreamingBytes) {
        EvaluateInPlace(state, order, x, y, z, count, basis);
        return;
    }
    alignas(64) float block[kStreamingBlock * kSHMaxBasis];
    for (int32_t i = 0; i < count; i += kStreamingBlock) {
        const int32_t m = count - i < kStreamingBlock ? count - i : kStreamingBlock;
        EvaluateInPlace(state, order, x + i, y + i, z + i, m, block);
        StreamCopy(basis + static_cast<size_t>(i) * n, block,
                   static_cast<size_t>(m) * n * sizeof(float));
    }
    EndStreaming();
}

}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrSH_32f(const float* x, const float* y, const float* z, int32_t count,
                                      float* basis, uint32_t order, const SHState* state) {
    if (!x || !y || !z || !basis || !state) return StatusNullPointer;
    if (count == 0) return StatusBadSize;
    if (order > state->maxOrder) return StatusOutOfRange;
    if (!SHCanEvaluate(state, order)) return StatusOutOfRange;
    if (count < 0) return StatusOk;
    SHEvaluateMany(state, order, x, y, z, count, basis);
    return StatusOk;
}

extern "C" LUMR_API Status lumrSHBand_32f(const float* x, const float* y, const float* z,
                                          int32_t count, float* basis, uint32_t band) {
    if (!x || !y || !z || !basis) return StatusNullPointer;
    if (band > kSHMaxDegree) return StatusOutOfRange;
    if (count == 0) return StatusBadSize;
    if (count < 0) return StatusOk;
    const int n = static_cast<int>(2 * band + 1);
    int32_t i = 0;
    for (; i < count - 1; i += 2, basis += 2 * n)
        SHDirectBand2(band, x + i, y + i, z + i, basis, basis + n);
    if (i < count) SHDirectBand(band, x[i], y[i], z[i], basis);
    return StatusOk;
}
