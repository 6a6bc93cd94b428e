// SPDX-License-Identifier: Apache-2.0
// The cube filters' row kernels on AVX2, on the lane types: sixteen voxels a
// step with int16 coefficients (pmullw / pmulhw products widened to 32
// bits), eight with wider ones (32-bit multiplies), and the scaling eight
// voxels a step. The integer row sums are exact (wrapping) and the float32
// additions and the scaling are those of the four-wide loops, lane by lane.
// The SSE2 kernels take what is left of a row.

#include <cstdint>

#include "simd/simd_avx2.h"
#include "volume/filter_kernels.h"

namespace lumr {
namespace avx2 {
namespace {

inline void AddToAcc(float* acc, vint8 sums) { (vfloat8::loadu(acc) + toFloat(sums)).storeu(acc); }

template <int N, bool kShortCoefficients>
int32_t AddRowSums(const int32_t* kr, const int16_t* row, float* acc, int32_t width) {
    int32_t x = 0;
    if constexpr (kShortCoefficients) {
        for (; x + 16 <= width; x += 16) {
            // The interleaves work within 128-bit halves: lo holds voxels
            // 0-3 and 8-11, hi 4-7 and 12-15.
            vint8 lo = vint8::zero(), hi = vint8::zero();
            for (int i = 0; i < N; ++i)
                AddShortProducts(vshort16::loadu(row + x - i), static_cast<int16_t>(kr[i]), &lo,
                                 &hi);
            AddToAcc(acc + x, lowHalves(lo, hi));
            AddToAcc(acc + x + 8, highHalves(lo, hi));
        }
    } else {
        for (; x + 8 <= width; x += 8) {
            vint8 sum = vint8::zero();
            for (int i = 0; i < N; ++i) sum = sum + vint8::loadShorts(row + x - i) * vint8(kr[i]);
            AddToAcc(acc + x, sum);
        }
    }
    const auto rest = sse2::kFilterCubeKernels.addRowSums[N == 5][!kShortCoefficients];
    return x + rest(kr, row + x, acc + x, width - x);
}

int32_t ScaleRow(const float* acc, float reciprocal, int16_t* out, int32_t width) {
    const vfloat8 r(reciprocal), lowest(-32768.0f), highest(32767.0f);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8)
        storeSaturated(out + x, roundToInt(min(max(vfloat8::loadu(acc + x) * r, lowest), highest)));
    return x + sse2::kFilterCubeKernels.scaleRow(acc + x, reciprocal, out + x, width - x);
}

}  // namespace

const FilterCubeKernels kFilterCubeKernels = {
    {{AddRowSums<3, true>, AddRowSums<3, false>}, {AddRowSums<5, true>, AddRowSums<5, false>}},
    ScaleRow};

}  // namespace avx2
}  // namespace lumr
