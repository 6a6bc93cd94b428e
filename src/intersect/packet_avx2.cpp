// SPDX-License-Identifier: Apache-2.0
// The two-row packet kernels on eight lanes (compiled for AVX2).
#include "frame/simd_avx2.h"
#include "intersect/intersect.h"
#include "intersect/occlusion.h"
#include "intersect/packet_kernels.h"

namespace lumr {
namespace avx2 {
namespace {

vbool8 FullRow() { return vint8(0) == vint8(0); }

void Nearest(const IntersectContext& scene, const HitArrays& io, const size_t* rows,
             int signClass) {
    const vbool8 full[1] = {FullRow()};
    TraceNearestPacket<1, vfloat8>(scene, io, rows, signClass, full);
}

// Pairs of quads on eight lanes.
void NearestQuads(const IntersectContext& scene, const HitArrays& io, const size_t* at, int count,
                  int signClass, const vbool4* laneMask) {
    for (int q = 0; q < count; q += 2)
        TraceNearestQuads<1, vfloat8>(scene, io, at + q, count - q < 2 ? 1 : 2, signClass,
                                      laneMask + q);
}

void Occlusion(const IntersectContext& scene, const ShadowArrays& io, const size_t* rows,
               int signClass, int32_t* lastBlocker) {
    const vbool8 full[1] = {FullRow()};
    TraceOcclusionPacket<1, vfloat8>(scene, io, rows, signClass, full, lastBlocker);
}

}  // namespace

const PairKernels kPairKernels = {Nearest, Occlusion, NearestQuads};

}  // namespace avx2
}  // namespace lumr
