// SPDX-License-Identifier: Apache-2.0
// The cube filters' row kernels on AVX2: sixteen voxels a step with int16
// coefficients (pmullw / pmulhw products widened to 32 bits), eight with
// wider ones (32-bit multiplies), and the scaling eight voxels a step. The
// integer row sums are exact (wrapping) and the float32 additions and the
// scaling are those of the four-wide loops, lane by lane. The SSE2 kernels
// take what is left of a row.

#include <cstdint>

#include "simd/intrinsics.h"
#include "volume/filter_kernels.h"

namespace lumr {
namespace avx2 {
namespace {

inline __m256i Load16(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void AddToAcc(float* acc, __m256i sums) {
    _mm256_storeu_ps(acc, _mm256_add_ps(_mm256_loadu_ps(acc), _mm256_cvtepi32_ps(sums)));
}

template <int N, bool kShortCoefficients>
int32_t AddRowSums(const int32_t* kr, const int16_t* row, float* acc, int32_t width) {
    int32_t x = 0;
    if constexpr (kShortCoefficients) {
        for (; x + 16 <= width; x += 16) {
            // The unpacks work within 128-bit halves: lo holds voxels 0-3 and
            // 8-11, hi 4-7 and 12-15.
            __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
            for (int i = 0; i < N; ++i) {
                const __m256i v = Load16(row + x - i);
                const __m256i k = _mm256_set1_epi16(static_cast<int16_t>(kr[i]));
                const __m256i low = _mm256_mullo_epi16(v, k), high = _mm256_mulhi_epi16(v, k);
                lo = _mm256_add_epi32(lo, _mm256_unpacklo_epi16(low, high));
                hi = _mm256_add_epi32(hi, _mm256_unpackhi_epi16(low, high));
            }
            AddToAcc(acc + x, _mm256_permute2x128_si256(lo, hi, 0x20));
            AddToAcc(acc + x + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    } else {
        for (; x + 8 <= width; x += 8) {
            __m256i sum = _mm256_setzero_si256();
            for (int i = 0; i < N; ++i) {
                const __m256i v = _mm256_cvtepi16_epi32(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - i)));
                sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(v, _mm256_set1_epi32(kr[i])));
            }
            AddToAcc(acc + x, sum);
        }
    }
    const auto rest = sse2::kFilterCubeKernels.addRowSums[N == 5][!kShortCoefficients];
    return x + rest(kr, row + x, acc + x, width - x);
}

int32_t ScaleRow(const float* acc, float reciprocal, int16_t* out, int32_t width) {
    const __m256 r = _mm256_set1_ps(reciprocal), lowest = _mm256_set1_ps(-32768.0f),
                 highest = _mm256_set1_ps(32767.0f);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256 v = _mm256_min_ps(
            _mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(acc + x), r), lowest), highest);
        const __m256i i = _mm256_cvtps_epi32(v);
        // packssdw works within halves: the eight int16 are quads 0 and 2.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(i, i), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
    }
    return x + sse2::kFilterCubeKernels.scaleRow(acc + x, reciprocal, out + x, width - x);
}

}  // namespace

const FilterCubeKernels kFilterCubeKernels = {
    {{AddRowSums<3, true>, AddRowSums<3, false>}, {AddRowSums<5, true>, AddRowSums<5, false>}},
    ScaleRow};

}  // namespace avx2
}  // namespace lumr
