// SPDX-License-Identifier: Apache-2.0
// The cube filters' row kernels on SSE2, eight voxels a step (the scaling
// four), and the choice of the active level's.
#include "volume/filter_kernels.h"

#include "frame/isa.h"
#include "simd/simd.h"

namespace lumr {
namespace sse2 {
namespace {

// Eight 32-bit row sums of a kernel row of N taps: sum[l] = sum over i of
// kr[i] * row[l - i], wrapping. With coefficients that fit in int16 the exact
// products come from pmullw / pmulhw; otherwise from 32-bit multiplies.
template <int N, bool kShortCoefficients>
inline void RowSums8(const int32_t* kr, const int16_t* row, vint4* lo, vint4* hi) {
    vint4 sumLo = vint4::zero(), sumHi = vint4::zero();
    for (int i = 0; i < N; ++i) {
        if constexpr (kShortCoefficients) {
            AddShortProducts(vshort8::loadu(row - i), static_cast<int16_t>(kr[i]), &sumLo, &sumHi);
        } else {
            const vint4 k(kr[i]);
            sumLo = sumLo + loadAsInt(row - i) * k;
            sumHi = sumHi + loadAsInt(row - i + 4) * k;
        }
    }
    *lo = sumLo;
    *hi = sumHi;
}

template <int N, bool kShortCoefficients>
int32_t AddRowSums(const int32_t* kr, const int16_t* row, float* acc, int32_t width) {
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        vint4 lo, hi;
        RowSums8<N, kShortCoefficients>(kr, row + x, &lo, &hi);
        (vfloat4::load(acc + x) + toFloat(lo)).store(acc + x);
        (vfloat4::load(acc + x + 4) + toFloat(hi)).store(acc + x + 4);
    }
    return x;
}

int32_t ScaleRow(const float* acc, float reciprocal, int16_t* out, int32_t width) {
    const vfloat4 r(reciprocal), lowest(-32768.0f), highest(32767.0f);
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const vfloat4 v = min(max(vfloat4::load(acc + x) * r, lowest), highest);
        storeSaturated(out + x, roundToInt(v));
    }
    return x;
}

}  // namespace

const FilterCubeKernels kFilterCubeKernels = {
    {{AddRowSums<3, true>, AddRowSums<3, false>}, {AddRowSums<5, true>, AddRowSums<5, false>}},
    ScaleRow};

}  // namespace sse2

const FilterCubeKernels& ActiveFilterCubeKernels() {
    static const FilterCubeKernels* const active =
        ActiveEntry(&sse2::kFilterCubeKernels, LUMR_WIDE_ENTRY(&avx2::kFilterCubeKernels), nullptr);
    return *active;
}

}  // namespace lumr
