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

void NearestRows(const IntersectContext& scene, const HitArrays& io, const size_t* rows,
                 int signClass, const vbool4* laneMask) {
    const vbool8 mask[1] = {vbool8(laneMask[0], laneMask[1])};
    TraceNearestPacket<1, vfloat8, true>(scene, io, rows, signClass, mask);
}

void Occlusion(const IntersectContext& scene, const ShadowArrays& io, const size_t* rows,
               int signClass, int32_t* lastBlocker) {
    const vbool8 full[1] = {FullRow()};
    TraceOcclusionPacket<1, vfloat8>(scene, io, rows, signClass, full, lastBlocker);
}

}  // namespace

const PairKernels kPairKernels = {Nearest, NearestRows, Occlusion, nullptr};

}  // namespace avx2
}  // namespace lumr
