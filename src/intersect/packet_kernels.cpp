// SPDX-License-Identifier: Apache-2.0
#include "intersect/packet_kernels.h"

#include "frame/isa.h"
#include "intersect/intersect.h"
#include "intersect/occlusion.h"

namespace lumr {
namespace {

void Nearest(const IntersectContext& scene, const HitArrays& io, const size_t* rows,
             int signClass) {
    const vbool4 full[2] = {vint4(0) == vint4(0), vint4(0) == vint4(0)};
    TraceNearestPacket<2>(scene, io, rows, signClass, full);
}

void Occlusion(const IntersectContext& scene, const ShadowArrays& io, const size_t* rows,
               int signClass, int32_t* lastBlocker) {
    const vbool4 full[2] = {vint4(0) == vint4(0), vint4(0) == vint4(0)};
    TraceOcclusionPacket<2>(scene, io, rows, signClass, full, lastBlocker);
}

void NearestQuads(const IntersectContext& scene, const HitArrays& io, const size_t* at, int count,
                  int signClass, const vbool4* laneMask) {
    for (int q = 0; q < count; ++q)
        TraceNearestPacket<1>(scene, io, at + q, signClass, laneMask + q);
}

const PairKernels kSse2 = {Nearest, Occlusion, NearestQuads};

}  // namespace

const PairKernels& ActivePairKernels() {
#if defined(LUMR_WIDE_KERNELS)
    // The AVX-512 level walks groups of four-ray packets sixteen lanes wide;
    // its two-row packets stay eight-wide.
    static const PairKernels kAvx512 = {avx2::kPairKernels.nearest, avx2::kPairKernels.occlusion,
                                        avx512::NearestQuads};
    static const PairKernels* const kByLevel[] = {&kSse2, &avx2::kPairKernels, &kAvx512};
    return *kByLevel[ActiveIsaIndex()];
#else
    return kSse2;
#endif
}

}  // namespace lumr
