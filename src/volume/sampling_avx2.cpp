// SPDX-License-Identifier: Apache-2.0
// Row kernels of remap and the volume affine warp on AVX2, eight points a
// step. Per point they compute what NearestVolume / TrilinearVolume::Sample
// do, operation for operation: the bounds test, the rounding and the taps in
// the coordinate type, the fractions as FractionAbove forms them, the three
// LerpByWeights passes in float32 (no fused multiply-adds) and the same
// rounding and saturation. Only the tap reads stay scalar (two adjacent taps
// in one load): gathers are slower than plain loads here.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "volume/sampling_wide.h"

namespace lumr {
namespace avx2 {
namespace {

// Lanes 0-3 from lo, 4-7 from hi.
inline __m256 Join(__m128 lo, __m128 hi) { return _mm256_set_m128(hi, lo); }
inline __m256i Join(__m128i lo, __m128i hi) { return _mm256_set_m128i(hi, lo); }

// Four lanes of the bounds test x0 <= v <= x1 (false for NaN).
inline __m256d Within(const double* p, double lo, double hi) {
    const __m256d v = _mm256_loadu_pd(p);
    return _mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(lo), _CMP_GE_OQ),
                         _mm256_cmp_pd(v, _mm256_set1_pd(hi), _CMP_LE_OQ));
}

// Eight lanes of the same test, one bit per lane.
inline int WithinMask8(const double* p, double lo, double hi) {
    return _mm256_movemask_pd(Within(p, lo, hi)) | _mm256_movemask_pd(Within(p + 4, lo, hi)) << 4;
}
inline int WithinMask8(const float* p, float lo, float hi) {
    const __m256 v = _mm256_loadu_ps(p);
    return _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(v, _mm256_set1_ps(lo), _CMP_GE_OQ),
                                            _mm256_cmp_ps(v, _mm256_set1_ps(hi), _CMP_LE_OQ)));
}

// The bounds test of eight points, one bit per point.
template <class Coord>
inline int InsideMask8(const CoordBounds<Coord>& b, const Coord* X, const Coord* Y,
                       const Coord* Z) {
    return WithinMask8(X, b.x0, b.x1) & WithinMask8(Y, b.y0, b.y1) & WithinMask8(Z, b.z0, b.z1);
}

// Eight points rounded to the nearest integer in the current mode (halves
// to even), as cvtsd2si / cvtss2si round them.
inline __m256i Round8(const double* v) {
    return Join(_mm256_cvtpd_epi32(_mm256_loadu_pd(v)), _mm256_cvtpd_epi32(_mm256_loadu_pd(v + 4)));
}
inline __m256i Round8(const float* v) { return _mm256_cvtps_epi32(_mm256_loadu_ps(v)); }

// Eight points truncated to int32.
inline __m256i Trunc8(const double* v) {
    return Join(_mm256_cvttpd_epi32(_mm256_loadu_pd(v)),
                _mm256_cvttpd_epi32(_mm256_loadu_pd(v + 4)));
}
inline __m256i Trunc8(const float* v) { return _mm256_cvttps_epi32(_mm256_loadu_ps(v)); }

// FractionAbove on eight points: float(v - i) in float64, v - float(i) in
// float32.
inline __m256 Fraction8(const double* v, __m256i i) {
    const __m128 lo = _mm256_cvtpd_ps(
        _mm256_sub_pd(_mm256_loadu_pd(v), _mm256_cvtepi32_pd(_mm256_castsi256_si128(i))));
    const __m128 hi = _mm256_cvtpd_ps(
        _mm256_sub_pd(_mm256_loadu_pd(v + 4), _mm256_cvtepi32_pd(_mm256_extracti128_si256(i, 1))));
    return Join(lo, hi);
}
inline __m256 Fraction8(const float* v, __m256i i) {
    return _mm256_sub_ps(_mm256_loadu_ps(v), _mm256_cvtepi32_ps(i));
}

// The taps of LinearTaps on eight points: lo = trunc(v), moved down to
// last - 1 at the top edge; hi = lo + 1 below last; f the fraction above lo.
struct Taps8 {
    __m256i lo, hi;
    __m256 f;
};
template <class Coord>
inline Taps8 LinearTaps8(const Coord* v, int32_t last) {
    __m256i lo = Trunc8(v);
    const __m256i lastV = _mm256_set1_epi32(last);
    if (last > 0)
        lo = _mm256_sub_epi32(
            lo, _mm256_and_si256(_mm256_cmpeq_epi32(lo, lastV), _mm256_set1_epi32(1)));
    const __m256i below = _mm256_cmpgt_epi32(lastV, lo);
    const __m256i hi = _mm256_sub_epi32(lo, below);  // below is -1 where lo < last
    return {lo, hi, Fraction8(v, lo)};
}

// a (1 - f) + b f
inline __m256 Lerp(__m256 a, __m256 b, __m256 f) {
    return _mm256_add_ps(_mm256_mul_ps(a, _mm256_sub_ps(_mm256_set1_ps(1.0f), f)),
                         _mm256_mul_ps(b, f));
}

inline __m256 Load8(const int32_t* p) {
    return _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)));
}

}  // namespace

template <class T, class Coord>
int32_t SampleNearestRow(const SourceView<T, Coord>& s, const Coord* X, const Coord* Y,
                         const Coord* Z, int32_t n, T* dest) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int inside = InsideMask8(s.bounds, X + i, Y + i, Z + i);
        if (!inside) continue;
        alignas(32) int32_t x[8], y[8], z[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(x), Round8(X + i));
        _mm256_store_si256(reinterpret_cast<__m256i*>(y), Round8(Y + i));
        _mm256_store_si256(reinterpret_cast<__m256i*>(z), Round8(Z + i));
        for (int lane = 0; lane < 8; ++lane) {
            if (!(inside >> lane & 1)) continue;
            const T* row =
                reinterpret_cast<const T*>(reinterpret_cast<const char*>(s.planes[z[lane]]) +
                                           static_cast<ptrdiff_t>(y[lane]) * s.rowStep);
            dest[i + lane] = row[x[lane]];
        }
    }
    return i;
}

template <class T, class Coord>
int32_t SampleTrilinearRow(const SourceView<T, Coord>& s, const Coord* X, const Coord* Y,
                           const Coord* Z, int32_t n, T* dest) {
    // A region one column wide reads one voxel for both x taps: left to
    // the scalar kernel. Elsewhere the taps are x and x + 1, read together.
    if (s.region.x1 == 0) return 0;
    using Pair = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
    constexpr int bits = 8 * sizeof(T);
    const __m256i mask = _mm256_set1_epi32((1 << bits) - 1);
    const float top = sizeof(T) == 1 ? 255.0f : 65535.0f;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int inside = InsideMask8(s.bounds, X + i, Y + i, Z + i);
        if (!inside) continue;
        const Taps8 ax = LinearTaps8(X + i, s.region.x1);
        const Taps8 ay = LinearTaps8(Y + i, s.region.y1);
        const Taps8 az = LinearTaps8(Z + i, s.region.z1);
        alignas(32) int32_t xlo[8], ylo[8], yhi[8], zlo[8], zhi[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(xlo), ax.lo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ylo), ay.lo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(yhi), ay.hi);
        _mm256_store_si256(reinterpret_cast<__m256i*>(zlo), az.lo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(zhi), az.hi);
        // pairs[c][lane]: the taps x and x + 1 of row c (c = 2 z + y over lo
        // and hi) read as one word; zero for lanes outside.
        alignas(32) int32_t pairs[4][8] = {};
        for (int lane = 0; lane < 8; ++lane) {
            if (!(inside >> lane & 1)) continue;
            const int32_t zs[2] = {zlo[lane], zhi[lane]}, ys[2] = {ylo[lane], yhi[lane]};
            for (int c = 0; c < 4; ++c) {
                const char* row = reinterpret_cast<const char*>(s.planes[zs[c >> 1]]) +
                                  static_cast<ptrdiff_t>(ys[c & 1]) * s.rowStep;
                Pair pair;
                std::memcpy(&pair, row + static_cast<ptrdiff_t>(xlo[lane]) * sizeof(T),
                            sizeof(pair));
                pairs[c][lane] = static_cast<int32_t>(pair);
            }
        }
        auto alongX = [&](int c) {
            const __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs[c]));
            const __m256 first = _mm256_cvtepi32_ps(_mm256_and_si256(p, mask));
            const __m256 second = _mm256_cvtepi32_ps(_mm256_srli_epi32(p, bits));
            return Lerp(first, second, ax.f);
        };
        const __m256 nearPlane = Lerp(alongX(0), alongX(1), ay.f);
        const __m256 farPlane = Lerp(alongX(2), alongX(3), ay.f);
        const __m256 v = Lerp(nearPlane, farPlane, az.f);
        // RoundSaturate: nearest in the current mode, NaN and below 0 to 0.
        const __m256 r = _mm256_round_ps(v, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
        const __m256 clamped =
            _mm256_min_ps(_mm256_max_ps(r, _mm256_setzero_ps()), _mm256_set1_ps(top));
        alignas(32) int32_t out[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_cvttps_epi32(clamped));
        for (int lane = 0; lane < 8; ++lane)
            if (inside >> lane & 1) dest[i + lane] = static_cast<T>(out[lane]);
    }
    return i;
}

template int32_t SampleNearestRow(const SourceView<uint8_t, float>&, const float*, const float*,
                                  const float*, int32_t, uint8_t*);
template int32_t SampleNearestRow(const SourceView<uint8_t, double>&, const double*, const double*,
                                  const double*, int32_t, uint8_t*);
template int32_t SampleNearestRow(const SourceView<uint16_t, float>&, const float*, const float*,
                                  const float*, int32_t, uint16_t*);
template int32_t SampleNearestRow(const SourceView<uint16_t, double>&, const double*, const double*,
                                  const double*, int32_t, uint16_t*);
template int32_t SampleNearestRow(const SourceView<float, float>&, const float*, const float*,
                                  const float*, int32_t, float*);
template int32_t SampleNearestRow(const SourceView<float, double>&, const double*, const double*,
                                  const double*, int32_t, float*);
template int32_t SampleTrilinearRow(const SourceView<uint8_t, float>&, const float*, const float*,
                                    const float*, int32_t, uint8_t*);
template int32_t SampleTrilinearRow(const SourceView<uint8_t, double>&, const double*,
                                    const double*, const double*, int32_t, uint8_t*);
template int32_t SampleTrilinearRow(const SourceView<uint16_t, float>&, const float*, const float*,
                                    const float*, int32_t, uint16_t*);
template int32_t SampleTrilinearRow(const SourceView<uint16_t, double>&, const double*,
                                    const double*, const double*, int32_t, uint16_t*);

}  // namespace avx2
}  // namespace lumr
