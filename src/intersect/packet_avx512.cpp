// SPDX-License-Identifier: Apache-2.0
// Groups of four-ray packets walked side by side on sixteen lanes (compiled
// for AVX-512), each quad exactly as it walks alone: up to four quads as one
// row, up to eight as two.
#include "frame/simd_avx512.h"
#include "intersect/intersect.h"
#include "intersect/packet_kernels.h"

namespace lumr {
namespace avx512 {

void NearestQuads(const IntersectContext& scene, const HitArrays& io, const size_t* at, int count,
                  int signClass, const vbool4* laneMask) {
    if (count <= 4)
        TraceNearestQuads<1, vfloat16>(scene, io, at, count, signClass, laneMask);
    else if (count <= 8)
        TraceNearestQuads<2, vfloat16>(scene, io, at, count, signClass, laneMask);
    else
        TraceNearestQuads<4, vfloat16>(scene, io, at, count, signClass, laneMask);
}

}  // namespace avx512
}  // namespace lumr
