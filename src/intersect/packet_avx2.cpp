// SPDX-License-Identifier: Apache-2.0
// The packet kernels on eight lanes (compiled for AVX2): several packets
// walked side by side as rows of their own, each exactly as alone.
#include "intersect/nearest_packet.h"
#include "intersect/occlusion.h"
#include "intersect/packet_kernels.h"
#include "simd/simd_avx2.h"

namespace lumr {
namespace avx2 {
namespace {

vbool8 FullRow() { return vint8(0) == vint8(0); }

// The two eight-ray packets of the tile as two rows walking side by side.
void NearestTile(const IntersectContext& scene, const HitArrays& io, const size_t* rowStart,
                 int signClass) {
    const vbool8 full[2] = {FullRow(), FullRow()};
    TraceNearestPacket<2, vfloat8, 8>(scene, io, rowStart, signClass, full);
}

// Four quads at a time as two rows: more rows per walk spread apart on
// small triangles and cost more than they share.
void NearestQuads(const IntersectContext& scene, const HitArrays& io, const size_t* at, int count,
                  int signClass, const vbool4* laneMask) {
    for (; count > 4; at += 4, laneMask += 4, count -= 4)
        TraceNearestQuads<2, vfloat8>(scene, io, at, 4, signClass, laneMask);
    TraceNearestQuads<2, vfloat8>(scene, io, at, count, signClass, laneMask);
}

// The two eight-ray packets of the tile as two rows walking side by side.
void OcclusionTile(const IntersectContext& scene, const ShadowArrays& io, const size_t* rowStart,
                   int signClass, int32_t* lastBlocker) {
    const vbool8 full[2] = {FullRow(), FullRow()};
    TraceOcclusionPacket<2, vfloat8, 8>(scene, io, rowStart, signClass, full, lastBlocker);
}

void OcclusionQuads(const IntersectContext& scene, const ShadowArrays& io, const size_t* at,
                    int count, int signClass, const vbool4* laneMask, int32_t* lastBlocker) {
    TraceOcclusionQuads<2, vfloat8>(scene, io, at, count, signClass, laneMask, lastBlocker);
}

}  // namespace

const PacketKernels kPacketKernels = {NearestTile, NearestQuads, OcclusionTile,
                                      TestLastBlocker<vfloat8>, OcclusionQuads};

}  // namespace avx2
}  // namespace lumr
