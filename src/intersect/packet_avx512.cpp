// SPDX-License-Identifier: Apache-2.0
// Four row packets of four rays walked side by side on sixteen lanes
// (compiled for AVX-512), each quad exactly as it walks alone.
#include "frame/simd_avx512.h"
#include "intersect/intersect.h"
#include "intersect/packet_kernels.h"

namespace lumr {
namespace avx512 {

void NearestRows4(const IntersectContext& scene, const HitArrays& io, const size_t* rows,
                  int signClass, const vbool4* laneMask) {
    const vbool4 quads[4] = {laneMask[0], laneMask[1], laneMask[2], laneMask[3]};
    const vbool16 mask[1] = {vbool16(quads)};
    TraceNearestPacket<1, vfloat16, true>(scene, io, rows, signClass, mask);
}

}  // namespace avx512
}  // namespace lumr
