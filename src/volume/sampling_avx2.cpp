// SPDX-License-Identifier: Apache-2.0
// Row kernels of remap and the volume affine warp on AVX2, eight points a
// step. Per point they compute what NearestVolume / TrilinearVolume::Sample
// do, operation for operation: the bounds test, the rounding and the taps in
// the coordinate type, the fractions as FractionAbove forms them, the three
// LerpByWeights passes in float32 (no fused multiply-adds) and the same
// rounding and saturation. Only the tap reads stay scalar (two adjacent taps
// in one load, inserted into a vector): gathers are slower than plain loads
// here.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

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

}  // namespace

// The addresses of the taps (x, y, z) of eight lanes: from int32 byte
// offsets to planes[tapPlane] where the planes are evenly spaced, else from
// each lane's plane pointer.
template <class T, class Coord>
inline void TapAddresses8(const SourceView<T, Coord>& s, __m256i x, __m256i y, __m256i z,
                          const char** at) {
    if (s.planeStep != 0) {
        const __m256i offset = _mm256_add_epi32(
            _mm256_add_epi32(
                _mm256_mullo_epi32(_mm256_sub_epi32(z, _mm256_set1_epi32(s.tapPlane)),
                                   _mm256_set1_epi32(static_cast<int32_t>(s.planeStep))),
                _mm256_mullo_epi32(y, _mm256_set1_epi32(s.rowStep))),
            _mm256_slli_epi32(x, sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2));
        const __m256i base =
            _mm256_set1_epi64x(static_cast<int64_t>(reinterpret_cast<intptr_t>(s.planes[s.tapPlane])));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(at),
            _mm256_add_epi64(base, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(offset))));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(at + 4),
            _mm256_add_epi64(base, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(offset, 1))));
        return;
    }
    alignas(32) int32_t xs[8], ys[8], zs[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(xs), x);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
    _mm256_store_si256(reinterpret_cast<__m256i*>(zs), z);
    for (int lane = 0; lane < 8; ++lane)
        at[lane] = reinterpret_cast<const char*>(s.planes[zs[lane]]) +
                   static_cast<ptrdiff_t>(ys[lane]) * s.rowStep +
                   static_cast<ptrdiff_t>(xs[lane]) * static_cast<ptrdiff_t>(sizeof(T));
}

// Lanes of v where the bit of inside is set, tap elsewhere: lanes outside
// the region read a voxel of the region instead of following their point.
inline __m256i StandIn(__m256i v, int inside, int32_t tap) {
    const __m256i lanes =
        _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_set1_epi32(inside),
                                            _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
                           _mm256_setzero_si256());
    return _mm256_blendv_epi8(_mm256_set1_epi32(tap), v, lanes);
}

template <class T, class Coord>
int32_t SampleNearestRow(const SourceView<T, Coord>& s, const Coord* X, const Coord* Y,
                         const Coord* Z, int32_t n, T* dest) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int inside = InsideMask8(s.bounds, X + i, Y + i, Z + i);
        if (!inside) continue;
        __m256i x = Round8(X + i), y = Round8(Y + i), z = Round8(Z + i);
        if (inside != 0xFF) {
            x = StandIn(x, inside, s.region.x0);
            y = StandIn(y, inside, s.region.y0);
            z = StandIn(z, inside, s.region.z0);
        }
        alignas(32) const char* at[8];
        TapAddresses8(s, x, y, z, at);
        for (int lane = 0; lane < 8; ++lane)
            if (inside >> lane & 1) std::memcpy(dest + i + lane, at[lane], sizeof(T));
    }
    return i;
}

template <class P>
inline P LoadAs(const char* p) {
    P v;
    std::memcpy(&v, p, sizeof(P));
    return v;
}

// The taps at[lane] and the element after it, of eight lanes, as float32.
inline void TapPairs8(const uint8_t*, const char* const* at, __m256* first, __m256* second) {
    __m128i v = _mm_cvtsi32_si128(LoadAs<uint16_t>(at[0]));
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[1]), 1);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[2]), 2);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[3]), 3);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[4]), 4);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[5]), 5);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[6]), 6);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[7]), 7);
    const __m256i p = _mm256_cvtepu16_epi32(v);
    *first = _mm256_cvtepi32_ps(_mm256_and_si256(p, _mm256_set1_epi32(0xFF)));
    *second = _mm256_cvtepi32_ps(_mm256_srli_epi32(p, 8));
}
inline void TapPairs8(const uint16_t*, const char* const* at, __m256* first, __m256* second) {
    auto four = [&](const char* const* a) {
        __m128i v = _mm_cvtsi32_si128(static_cast<int32_t>(LoadAs<uint32_t>(a[0])));
        v = _mm_insert_epi32(v, static_cast<int32_t>(LoadAs<uint32_t>(a[1])), 1);
        v = _mm_insert_epi32(v, static_cast<int32_t>(LoadAs<uint32_t>(a[2])), 2);
        return _mm_insert_epi32(v, static_cast<int32_t>(LoadAs<uint32_t>(a[3])), 3);
    };
    const __m256i p = Join(four(at), four(at + 4));
    *first = _mm256_cvtepi32_ps(_mm256_and_si256(p, _mm256_set1_epi32(0xFFFF)));
    *second = _mm256_cvtepi32_ps(_mm256_srli_epi32(p, 16));
}
inline void TapPairs8(const float*, const char* const* at, __m256* first, __m256* second) {
    auto pair = [&](int lane) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[lane])));
    };
    auto half = [&](int lane) {  // (a0 b0 a1 b1), (a2 b2 a3 b3)
        return std::make_pair(_mm_movelh_ps(pair(lane), pair(lane + 1)),
                              _mm_movelh_ps(pair(lane + 2), pair(lane + 3)));
    };
    const auto lo = half(0), hi = half(4);
    *first = Join(_mm_shuffle_ps(lo.first, lo.second, _MM_SHUFFLE(2, 0, 2, 0)),
                  _mm_shuffle_ps(hi.first, hi.second, _MM_SHUFFLE(2, 0, 2, 0)));
    *second = Join(_mm_shuffle_ps(lo.first, lo.second, _MM_SHUFFLE(3, 1, 3, 1)),
                   _mm_shuffle_ps(hi.first, hi.second, _MM_SHUFFLE(3, 1, 3, 1)));
}

// RoundSaturate of eight lanes, stored where the lane is inside.
inline void StoreSampled(__m256 v, int inside, float* dest) {
    if (inside == 0xFF) {
        _mm256_storeu_ps(dest, v);
        return;
    }
    alignas(32) float out[8];
    _mm256_store_ps(out, v);
    for (int lane = 0; lane < 8; ++lane)
        if (inside >> lane & 1) dest[lane] = out[lane];
}
template <class T>
inline void StoreSampled(__m256 v, int inside, T* dest) {
    // Nearest in the current mode, NaN and below 0 to 0, above the top to it.
    const float top = sizeof(T) == 1 ? 255.0f : 65535.0f;
    const __m256 r = _mm256_round_ps(v, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
    const __m256i n = _mm256_cvttps_epi32(
        _mm256_min_ps(_mm256_max_ps(r, _mm256_setzero_ps()), _mm256_set1_ps(top)));
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
    alignas(16) T out[8];
    if (sizeof(T) == 1)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    else
        _mm_store_si128(reinterpret_cast<__m128i*>(out), words);
    if (inside == 0xFF) {
        std::memcpy(dest, out, sizeof(out));
        return;
    }
    for (int lane = 0; lane < 8; ++lane)
        if (inside >> lane & 1) dest[lane] = out[lane];
}

template <class T, class Coord>
int32_t SampleTrilinearRow(const SourceView<T, Coord>& s, const Coord* X, const Coord* Y,
                           const Coord* Z, int32_t n, T* dest) {
    // A region one column wide reads one voxel for both x taps: left to
    // the scalar kernel. Elsewhere the taps are x and x + 1, read together.
    if (s.region.x1 == 0) return 0;
    // Lanes outside the region read the taps of the region's first voxel.
    const LinearAxis first[3] = {LinearTaps(Coord(s.region.x0), s.region.x1),
                                 LinearTaps(Coord(s.region.y0), s.region.y1),
                                 LinearTaps(Coord(s.region.z0), s.region.z1)};
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int inside = InsideMask8(s.bounds, X + i, Y + i, Z + i);
        if (!inside) continue;
        Taps8 ax = LinearTaps8(X + i, s.region.x1);
        Taps8 ay = LinearTaps8(Y + i, s.region.y1);
        Taps8 az = LinearTaps8(Z + i, s.region.z1);
        if (inside != 0xFF) {
            ax.lo = StandIn(ax.lo, inside, first[0].lo);
            ay.lo = StandIn(ay.lo, inside, first[1].lo);
            ay.hi = StandIn(ay.hi, inside, first[1].hi);
            az.lo = StandIn(az.lo, inside, first[2].lo);
            az.hi = StandIn(az.hi, inside, first[2].hi);
        }
        // Rows c = 2 z + y over (lo, hi): the taps x and x + 1 of each.
        alignas(32) const char* at[4][8];
        TapAddresses8(s, ax.lo, ay.lo, az.lo, at[0]);
        TapAddresses8(s, ax.lo, ay.hi, az.lo, at[1]);
        TapAddresses8(s, ax.lo, ay.lo, az.hi, at[2]);
        TapAddresses8(s, ax.lo, ay.hi, az.hi, at[3]);
        auto alongX = [&](int c) {
            __m256 a, b;
            TapPairs8(dest, at[c], &a, &b);
            return Lerp(a, b, ax.f);
        };
        const __m256 nearPlane = Lerp(alongX(0), alongX(1), ay.f);
        const __m256 farPlane = Lerp(alongX(2), alongX(3), ay.f);
        StoreSampled(Lerp(nearPlane, farPlane, az.f), inside, dest + i);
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
template int32_t SampleTrilinearRow(const SourceView<float, float>&, const float*, const float*,
                                    const float*, int32_t, float*);
template int32_t SampleTrilinearRow(const SourceView<float, double>&, const double*,
                                    const double*, const double*, int32_t, float*);

}  // namespace avx2
}  // namespace lumr
