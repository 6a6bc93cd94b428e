// SPDX-License-Identifier: Apache-2.0
// The packet kernels on sixteen lanes (compiled for AVX-512): several
// packets walked side by side, each exactly as alone.
#include "intersect/nearest_packet.h"
#include "intersect/occlusion.h"
#include "intersect/packet_kernels.h"
#include "simd/simd_avx512.h"

namespace lumr {
namespace avx512 {
namespace {

// The two eight-ray packets of the tile as the two halves of one row.
void NearestTile(const IntersectContext& scene, const HitArrays& io, const size_t* rowStart,
                 int signClass) {
    const vbool16 full[1] = {vbool16(0xFFFF)};
    TraceNearestPacket<1, vfloat16, 8>(scene, io, rowStart, signClass, full);
}

// Up to four quads as one row, up to eight as two, up to sixteen as four.
void NearestQuads(const IntersectContext& scene, const HitArrays& io, const size_t* at, int count,
                  int signClass, const vbool4* laneMask) {
    if (count <= 4)
        TraceNearestQuads<1, vfloat16>(scene, io, at, count, signClass, laneMask);
    else if (count <= 8)
        TraceNearestQuads<2, vfloat16>(scene, io, at, count, signClass, laneMask);
    else
        TraceNearestQuads<4, vfloat16>(scene, io, at, count, signClass, laneMask);
}

// The two eight-ray packets of the tile as the two halves of one row.
void OcclusionTile(const IntersectContext& scene, const ShadowArrays& io, const size_t* rowStart,
                   int signClass, int32_t* lastBlocker) {
    const vbool16 full[1] = {vbool16(0xFFFF)};
    TraceOcclusionPacket<1, vfloat16, 8>(scene, io, rowStart, signClass, full, lastBlocker);
}

void OcclusionQuads(const IntersectContext& scene, const ShadowArrays& io, const size_t* at,
                    int count, int signClass, const vbool4* laneMask, int32_t* lastBlocker) {
    TraceOcclusionQuads<1, vfloat16>(scene, io, at, count, signClass, laneMask, lastBlocker);
}

}  // namespace

const PacketKernels kPacketKernels = {NearestTile, NearestQuads, OcclusionTile,
                                      TestLastBlocker<vfloat16>, OcclusionQuads};

}  // namespace avx512
}  // namespace lumr
