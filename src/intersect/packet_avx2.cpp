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

// Up to four quads as two eight-wide rows, up to eight as four.
void NearestQuads(const IntersectContext& scene, const HitArrays& io, const size_t* at, int count,
                  int signClass, const vbool4* laneMask) {
    if (count <= 4)
        TraceNearestQuads<2, vfloat8>(scene, io, at, count, signClass, laneMask);
    else if (count <= 8)
        TraceNearestQuads<4, vfloat8>(scene, io, at, count, signClass, laneMask);
    else {
        TraceNearestQuads<4, vfloat8>(scene, io, at, 8, signClass, laneMask);
        NearestQuads(scene, io, at + 8, count - 8, signClass, laneMask + 8);
    }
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
