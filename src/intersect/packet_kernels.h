// SPDX-License-Identifier: Apache-2.0
// The kernels of two-row packets (eight rays of one sign class, every lane
// taking part), one table per instruction-set level, chosen once. The AVX2
// kernels walk both rows as one eight-wide row: the same rays in the same
// packet, so every ray's result is the four-wide kernel's, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/simd.h"
#include "lumr.h"

namespace lumr {

struct HitArrays;
struct ShadowArrays;

struct PairKernels {
    // Nearest hits of the rays at the quads rows[0] and rows[1].
    void (*nearest)(const IntersectContext& scene, const HitArrays& io, const size_t* rows,
                    int signClass);
    // Nearest hits of the rows at the quads rows[0] and rows[1] as two
    // packets of four (lanes outside laneMask[0], laneMask[1] untouched);
    // null where the level has no faster way than one row after the other.
    void (*nearestRows)(const IntersectContext& scene, const HitArrays& io, const size_t* rows,
                        int signClass, const vbool4* laneMask);
    // Occlusion of the selected rays at the quads rows[0] and rows[1].
    void (*occlusion)(const IntersectContext& scene, const ShadowArrays& io, const size_t* rows,
                      int signClass, int32_t* lastBlocker);
    // As nearestRows for four rows; null where the level has none.
    void (*nearestRows4)(const IntersectContext& scene, const HitArrays& io, const size_t* rows,
                         int signClass, const vbool4* laneMask);
};

// The table of the active level.
const PairKernels& ActivePairKernels();

namespace avx2 {
extern const PairKernels kPairKernels;
}  // namespace avx2

namespace avx512 {
void NearestRows4(const IntersectContext& scene, const HitArrays& io, const size_t* rows,
                  int signClass, const vbool4* laneMask);
}  // namespace avx512

}  // namespace lumr
