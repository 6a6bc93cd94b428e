// SPDX-License-Identifier: Apache-2.0
// The packet kernels that the instruction-set levels widen, one table per
// level, chosen once. Each walks the same packets as the four-wide kernels
// would: a wider level only walks several packets side by side (each exactly
// as alone, WalkPacket with lane groups) or a two-row packet as one eight-wide
// row, so every ray's result is the four-wide kernels', bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lumr.h"
#include "simd/simd.h"

namespace lumr {

struct HitArrays;
struct ShadowArrays;

// Eye rays go by blocks of kBlockColumns x kBlockRows tiles; the most
// four-ray packets one nearestQuads call takes.
constexpr int kBlockColumns = 2, kBlockRows = 2;
constexpr int kMaxQuads = 4 * kBlockColumns * kBlockRows;

struct PacketKernels {
    // Nearest hits of a tile whose sixteen rays share one sign class (rows
    // at rowStart[0..3]) as two two-row packets, rows 0-1 and 2-3.
    void (*nearestTile)(const IntersectContext& scene, const HitArrays& io, const size_t* rowStart,
                        int signClass);
    // Nearest hits of `count` (1 to kMaxQuads) four-ray packets of one sign
    // class at the quads at[0..count-1] (lanes outside laneMask[q] untouched).
    void (*nearestQuads)(const IntersectContext& scene, const HitArrays& io, const size_t* at,
                         int count, int signClass, const vbool4* laneMask);
    // Occlusion of the selected rays of a tile whose sixteen rays share one
    // sign class (rows at rowStart[0..3]) as two two-row packets, rows 0-1
    // then 2-3; *lastBlocker ends as after them one after the other.
    void (*occlusionTile)(const IntersectContext& scene, const ShadowArrays& io,
                          const size_t* rowStart, int signClass, int32_t* lastBlocker);
    // The selected rays of a tile (rows at rowStart[0..3]) that the triangle
    // lastBlocker blocks take it as their occluder and leave the mask.
    void (*lastBlockerTile)(const IntersectContext& scene, const ShadowArrays& io,
                            const size_t* rowStart, int32_t lastBlocker);
    // Occlusion of `count` (1 to 4) four-ray packets of one sign class at the
    // quads at[0..count-1] (lanes outside laneMask[q] untouched), *lastBlocker
    // as after them one after the other.
    void (*occlusionQuads)(const IntersectContext& scene, const ShadowArrays& io, const size_t* at,
                           int count, int signClass, const vbool4* laneMask, int32_t* lastBlocker);
};

// The table of the active level.
const PacketKernels& ActivePacketKernels();

namespace avx2 {
extern const PacketKernels kPacketKernels;
}  // namespace avx2

namespace avx512 {
extern const PacketKernels kPacketKernels;
}  // namespace avx512

}  // namespace lumr
