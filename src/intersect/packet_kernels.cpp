// SPDX-License-Identifier: Apache-2.0
#include "intersect/packet_kernels.h"

#include "frame/isa.h"
#include "intersect/nearest_packet.h"
#include "intersect/occlusion.h"

namespace lumr {
namespace {

// Two all-true four-lane masks, one per row, because a tile sent whole has every ray active.
const vbool4 kFullRows[2] = {vint4(0) == vint4(0), vint4(0) == vint4(0)};

void NearestTile(const IntersectContext& scene, const HitArrays& io, const size_t* rowStart,
                 int signClass) {
    // The four-wide tile runs as two two-row packets, rows 0-1 and then rows 2-3 through rowStart
    // + 2. The wider tables must reproduce these results bit for bit.
    TraceNearestPacket<2>(scene, io, rowStart, signClass, kFullRows);
    TraceNearestPacket<2>(scene, io, rowStart + 2, signClass, kFullRows);
}

void NearestQuads(const IntersectContext& scene, const HitArrays& io, const size_t* at, int count,
                  int signClass, const vbool4* laneMask) {
    // Each quad walks alone as a one-row packet under its own lane mask. A count of zero walks
    // nothing.
    for (int q = 0; q < count; ++q)
        TraceNearestPacket<1>(scene, io, at + q, signClass, laneMask + q);
}

void OcclusionTile(const IntersectContext& scene, const ShadowArrays& io, const size_t* rowStart,
                   int signClass, int32_t* lastBlocker) {
    TraceOcclusionPacket<2>(scene, io, rowStart, signClass, kFullRows, lastBlocker);
    // This second packet starts from the *lastBlocker the first one left.
    TraceOcclusionPacket<2>(scene, io, rowStart + 2, signClass, kFullRows, lastBlocker);
}

void OcclusionQuads(const IntersectContext& scene, const ShadowArrays& io, const size_t* at,
                    int count, int signClass, const vbool4* laneMask, int32_t* lastBlocker) {
    for (int q = 0; q < count; ++q)
        TraceOcclusionPacket<1>(scene, io, at + q, signClass, laneMask + q, lastBlocker);
}

const PacketKernels kSse2 = {NearestTile, NearestQuads, OcclusionTile, TestLastBlocker<vfloat4>,
                             OcclusionQuads};

}  // namespace

const PacketKernels& ActivePacketKernels() {
    // A function-local static, so the table is picked once on the first call and reused after.
    static const PacketKernels* const active = ActiveEntry(
        &kSse2, LUMR_WIDE_ENTRY(&avx2::kPacketKernels), LUMR_WIDE_ENTRY(&avx512::kPacketKernels));
    return *active;
}

}  // namespace lumr
