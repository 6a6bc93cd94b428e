// SPDX-License-Identifier: Apache-2.0
// The packet kernels that the instruction-set levels widen, one table per
// level, chosen once: two-row packets (eight rays of one sign class, every
// lane taking part), walked by the AVX2 kernels as one eight-wide row (the
// same rays in the same packet, so every ray's result is the four-wide
// kernel's, bit for bit); and groups of four-ray packets walked side by side,
// each exactly as alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/simd.h"
#include "lumr.h"

namespace lumr {

struct HitArrays;
struct ShadowArrays;

// Eye rays go by blocks of kBlockColumns x kBlockRows tiles; the most
// four-ray packets one nearestQuads call takes.
constexpr int kBlockColumns = 2, kBlockRows = 2;
constexpr int kMaxQuads = 4 * kBlockColumns * kBlockRows;

struct PairKernels {
    // Nearest hits of the rays at the quads rows[0] and rows[1].
    void (*nearest)(const IntersectContext& scene, const HitArrays& io, const size_t* rows,
                    int signClass);
    // Occlusion of the selected rays at the quads rows[0] and rows[1].
    void (*occlusion)(const IntersectContext& scene, const ShadowArrays& io, const size_t* rows,
                      int signClass, int32_t* lastBlocker);
    // Nearest hits of `count` (1 to kMaxQuads) four-ray packets of one sign
    // class at the quads at[0..count-1] (lanes outside laneMask[q] untouched).
    void (*nearestQuads)(const IntersectContext& scene, const HitArrays& io, const size_t* at,
                         int count, int signClass, const vbool4* laneMask);
};

// The table of the active level.
const PairKernels& ActivePairKernels();

namespace avx2 {
extern const PairKernels kPairKernels;
}  // namespace avx2

namespace avx512 {
void NearestQuads(const IntersectContext& scene, const HitArrays& io, const size_t* at, int count,
                  int signClass, const vbool4* laneMask);
}  // namespace avx512

}  // namespace lumr
