// SPDX-License-Identifier: Apache-2.0
// Sixteen-wide AVX-512 siblings of vfloat4 / vint4 / vbool4 with the same
// operators (only those the kernels use), in lumr::avx512 and included only
// by files compiled for AVX-512. A vbool16 is a mask register. No operation
// contracts into a fused multiply-add; the reciprocal estimate is taken as
// two 256-bit rcpps (the 512-bit rcp14 gives other values).
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/intrinsics.h"
#include "simd/simd.h"

namespace lumr {
namespace avx512 {

struct vbool16 {
    __mmask16 m;
    vbool16() = default;
    explicit vbool16(__mmask16 v) : m(v) {}
    // Quad q (lanes 4q .. 4q + 3) from quads[q].
    static vbool16 fromQuads(const vbool4* quads) {
        return vbool16(static_cast<__mmask16>(movemask(quads[0]) | movemask(quads[1]) << 4 |
                                              movemask(quads[2]) << 8 | movemask(quads[3]) << 12));
    }
};

inline vbool16 operator&(vbool16 a, vbool16 b) { return vbool16(a.m & b.m); }
inline vbool16 operator|(vbool16 a, vbool16 b) { return vbool16(a.m | b.m); }
inline vbool16 operator!(vbool16 a) { return vbool16(static_cast<__mmask16>(~a.m)); }
inline int movemask(vbool16 a) { return a.m; }
inline bool any(vbool16 a) { return a.m != 0; }
inline bool none(vbool16 a) { return a.m == 0; }
// Every lane of a group of N lanes (4 or 8, lanes N q .. N q + N - 1) set
// when any lane of the group is.
template <int N>
inline vbool16 groupAny(vbool16 a) {
    static_assert(N == 4 || N == 8, "groups of four or eight lanes");
    if constexpr (N == 8) {
        // Two independent tests: shorter than the shift chain below.
        const unsigned lo = (a.m & 0x00FFu) ? 0x00FFu : 0u;
        const unsigned hi = (a.m & 0xFF00u) ? 0xFF00u : 0u;
        return vbool16(static_cast<__mmask16>(lo | hi));
    }
    unsigned bits = a.m;
    bits |= bits >> 1;
    bits |= bits >> 2;  // bit 4 q: group q
    return vbool16(static_cast<__mmask16>((bits & 0x1111u) * 15u));
}

struct vint16;

struct vfloat16 {
    using Bool = vbool16;
    using Int = vint16;
    static constexpr int kWidth = 16;

    __m512 m;
    vfloat16() = default;
    explicit vfloat16(__m512 v) : m(v) {}
    explicit vfloat16(float s) : m(_mm512_set1_ps(s)) {}

    static vfloat16 zero() { return vfloat16(_mm512_setzero_ps()); }
    static vfloat16 loadu(const float* p) { return vfloat16(_mm512_loadu_ps(p)); }
    void storeu(float* p) const { _mm512_storeu_ps(p, m); }
    // The lanes of live from p, zero elsewhere; nothing is read for the
    // others. (With every lane live, a plain load: the masked one costs
    // more; so for the masked stores.)
    static vfloat16 loadu(const float* p, vbool16 live) {
        return vfloat16(live.m == 0xFFFF ? _mm512_loadu_ps(p) : _mm512_maskz_loadu_ps(live.m, p));
    }
    // The lanes of mask to p; the other elements are not touched.
    void storeu(float* p, vbool16 mask) const {
        if (mask.m == 0xFFFF)
            _mm512_storeu_ps(p, m);
        else
            _mm512_mask_storeu_ps(p, mask.m, m);
    }
    // Quad q from the aligned quad at base + rows[q].
    static vfloat16 loadRows(const float* base, const size_t* rows) {
        __m512 v = _mm512_castps128_ps512(_mm_load_ps(base + rows[0]));
        v = _mm512_insertf32x4(v, _mm_load_ps(base + rows[1]), 1);
        v = _mm512_insertf32x4(v, _mm_load_ps(base + rows[2]), 2);
        return vfloat16(_mm512_insertf32x4(v, _mm_load_ps(base + rows[3]), 3));
    }
    void storeRows(float* base, const size_t* rows) const {
        _mm_store_ps(base + rows[0], _mm512_castps512_ps128(m));
        _mm_store_ps(base + rows[1], _mm512_extractf32x4_ps(m, 1));
        _mm_store_ps(base + rows[2], _mm512_extractf32x4_ps(m, 2));
        _mm_store_ps(base + rows[3], _mm512_extractf32x4_ps(m, 3));
    }
};

inline vfloat16 operator+(vfloat16 a, vfloat16 b) { return vfloat16(_mm512_add_ps(a.m, b.m)); }
inline vfloat16 operator-(vfloat16 a, vfloat16 b) { return vfloat16(_mm512_sub_ps(a.m, b.m)); }
inline vfloat16 operator*(vfloat16 a, vfloat16 b) { return vfloat16(_mm512_mul_ps(a.m, b.m)); }

inline vbool16 operator<(vfloat16 a, vfloat16 b) {
    return vbool16(_mm512_cmp_ps_mask(a.m, b.m, _CMP_LT_OS));
}
inline vbool16 operator<=(vfloat16 a, vfloat16 b) {
    return vbool16(_mm512_cmp_ps_mask(a.m, b.m, _CMP_LE_OS));
}
inline vbool16 operator>(vfloat16 a, vfloat16 b) {
    return vbool16(_mm512_cmp_ps_mask(a.m, b.m, _CMP_GT_OS));
}
inline vbool16 operator>=(vfloat16 a, vfloat16 b) {
    return vbool16(_mm512_cmp_ps_mask(a.m, b.m, _CMP_GE_OS));
}

// The SSE rule: the second operand when either is NaN or both are zeros.
// The even (odd) lanes of a, then those of b (as vfloat4's evenLanes).
inline vfloat16 evenLanes(vfloat16 a, vfloat16 b) {
    const __m512i even =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return vfloat16(_mm512_permutex2var_ps(a.m, even, b.m));
}
inline vfloat16 oddLanes(vfloat16 a, vfloat16 b) {
    const __m512i odd =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    return vfloat16(_mm512_permutex2var_ps(a.m, odd, b.m));
}

inline vfloat16 min(vfloat16 a, vfloat16 b) { return vfloat16(_mm512_min_ps(a.m, b.m)); }
inline vfloat16 max(vfloat16 a, vfloat16 b) { return vfloat16(_mm512_max_ps(a.m, b.m)); }
inline vfloat16 abs(vfloat16 a) {
    return vfloat16(_mm512_and_ps(a.m, _mm512_castsi512_ps(_mm512_set1_epi32(INT32_MAX))));
}
inline vfloat16 select(vbool16 mask, vfloat16 t, vfloat16 f) {
    return vfloat16(_mm512_mask_blend_ps(mask.m, f.m, t.m));
}
// Each lane rounded to an integer in the current mode (halves to even by
// default), as rint does.
inline vfloat16 rint(vfloat16 a) {
    return vfloat16(_mm512_roundscale_ps(a.m, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC));
}

// vfloat4's rcp on sixteen lanes: the estimate of rcpps (two 256-bit halves),
// then the same Newton step.
inline vfloat16 rcp(vfloat16 d) {
    const __m256 lo = _mm256_rcp_ps(_mm512_castps512_ps256(d.m));
    const __m256 hi = _mm256_rcp_ps(_mm512_extractf32x8_ps(d.m, 1));
    const __m512 r = _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
    return vfloat16(_mm512_sub_ps(_mm512_add_ps(r, r), _mm512_mul_ps(_mm512_mul_ps(r, r), d.m)));
}

struct vint16 {
    __m512i m;
    vint16() = default;
    explicit vint16(__m512i v) : m(v) {}
    explicit vint16(int32_t s) : m(_mm512_set1_epi32(s)) {}

    static vint16 zero() { return vint16(_mm512_setzero_si512()); }
    static vint16 loadu(const int32_t* p) { return vint16(_mm512_loadu_si512(p)); }
    void store(int32_t* p) const { _mm512_store_si512(p, m); }

    static vint16 loadRows(const int32_t* base, const size_t* rows) {
        auto quad = [&](int q) {
            return _mm_load_si128(reinterpret_cast<const __m128i*>(base + rows[q]));
        };
        __m512i v = _mm512_castsi128_si512(quad(0));
        v = _mm512_inserti32x4(v, quad(1), 1);
        v = _mm512_inserti32x4(v, quad(2), 2);
        return vint16(_mm512_inserti32x4(v, quad(3), 3));
    }
    int32_t operator[](int i) const {
        alignas(64) int32_t lanes[16];
        _mm512_store_si512(lanes, m);
        return lanes[i];
    }
    void storeRows(int32_t* base, const size_t* rows) const {
        auto quad = [&](int q) { return reinterpret_cast<__m128i*>(base + rows[q]); };
        _mm_store_si128(quad(0), _mm512_castsi512_si128(m));
        _mm_store_si128(quad(1), _mm512_extracti32x4_epi32(m, 1));
        _mm_store_si128(quad(2), _mm512_extracti32x4_epi32(m, 2));
        _mm_store_si128(quad(3), _mm512_extracti32x4_epi32(m, 3));
    }
};

inline vint16 operator+(vint16 a, vint16 b) { return vint16(_mm512_add_epi32(a.m, b.m)); }
inline vint16 operator-(vint16 a, vint16 b) { return vint16(_mm512_sub_epi32(a.m, b.m)); }
// The low 32 bits of each product.
inline vint16 operator*(vint16 a, vint16 b) { return vint16(_mm512_mullo_epi32(a.m, b.m)); }
inline vint16 operator&(vint16 a, vint16 b) { return vint16(_mm512_and_si512(a.m, b.m)); }
inline vint16 operator|(vint16 a, vint16 b) { return vint16(_mm512_or_si512(a.m, b.m)); }
// Every lane shifted left, right with its sign, or right as unsigned (zeros
// shifted in).
inline vint16 operator<<(vint16 a, int n) { return vint16(_mm512_slli_epi32(a.m, n)); }
inline vint16 operator>>(vint16 a, int n) { return vint16(_mm512_srai_epi32(a.m, n)); }
inline vint16 shiftRightUnsigned(vint16 a, int n) { return vint16(_mm512_srli_epi32(a.m, n)); }
inline vbool16 operator==(vint16 a, vint16 b) { return vbool16(_mm512_cmpeq_epi32_mask(a.m, b.m)); }
inline vbool16 operator>(vint16 a, vint16 b) { return vbool16(_mm512_cmpgt_epi32_mask(a.m, b.m)); }
inline vbool16 operator<(vint16 a, vint16 b) { return b > a; }
inline vint16 select(vbool16 mask, vint16 t, vint16 f) {
    return vint16(_mm512_mask_blend_epi32(mask.m, f.m, t.m));
}
// A lane holds a hit (or is selected) when its triangle index is zero or more.
inline vbool16 IsHit(vint16 mask) { return mask > vint16(-1); }

inline vint16 truncToInt(vfloat16 a) { return vint16(_mm512_cvttps_epi32(a.m)); }
inline vfloat16 toFloat(vint16 a) { return vfloat16(_mm512_cvtepi32_ps(a.m)); }
// Lane i holds table[index[i] mod 16].
inline vfloat16 permute(vfloat16 table, vint16 index) {
    return vfloat16(_mm512_permutexvar_ps(index.m, table.m));
}
// Sixteen consecutive elements widened to float32 lanes (unaligned).
inline vfloat16 loadAsFloat(const float* p) { return vfloat16(_mm512_loadu_ps(p)); }
inline vfloat16 loadAsFloat(const uint16_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return vfloat16(_mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(v)));
}
inline vfloat16 loadAsFloat(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return vfloat16(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(v)));
}
// Lane i holds base[index[i] + offset], converted to float32 (exact for 8-
// and 16-bit elements).
template <class T>
inline vfloat16 gather(const T* base, const int32_t* index, int32_t offset = 0) {
    auto at = [&](int i) { return static_cast<float>(base[index[i] + offset]); };
    const __m256 lo = _mm256_setr_ps(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
    const __m256 hi = _mm256_setr_ps(at(8), at(9), at(10), at(11), at(12), at(13), at(14), at(15));
    return vfloat16(_mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1));
}
// The lanes narrowed to [-32768, 32767], or to [0, 65535] or [0, 255] (read
// as unsigned), and stored in order (32 or 16 bytes, unaligned); narrowed in
// a register, then stored (see storeLow).
inline void storeSaturated(uint16_t* out, vint16 v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtusepi32_epi16(v.m));
}
inline void storeSaturated(int16_t* out, vint16 v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtsepi32_epi16(v.m));
}
inline void storeSaturated(uint8_t* out, vint16 v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtusepi32_epi8(v.m));
}

// The low byte (word) of each int32 lane stored in order where mask is set;
// the other elements are not touched. The bytes are packed by shuffles: the
// packing vpmov* form with a memory operand is slow on some processors.
inline void storeLow(uint8_t* out, vint16 v, vbool16 mask) {
    const __m512i bytes = _mm512_shuffle_epi8(
        v.m, _mm512_set4_epi32(-1, -1, -1, 0x0C080400));  // per 128 bits: 4 bytes, zeros
    const __m128i packed = _mm512_castsi512_si128(_mm512_permutexvar_epi32(
        _mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), bytes));
    if (mask.m == 0xFFFF)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    else
        _mm_mask_storeu_epi8(out, mask.m, packed);
}
inline void storeLow(uint16_t* out, vint16 v, vbool16 mask) {
    const __m512i words = _mm512_shuffle_epi8(
        v.m, _mm512_set4_epi32(-1, -1, 0x0D0C0908, 0x05040100));  // 4 words per 128 bits
    const __m256i packed = _mm512_castsi512_si256(
        _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 0, 0, 0, 0), words));
    if (mask.m == 0xFFFF)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    else
        _mm256_mask_storeu_epi16(out, mask.m, packed);
}

// The lanes of quad q of mask go to the quad at base + rows[q]; the other
// elements are not touched.
inline void storeRowsWhere(vbool16 mask, vfloat16 v, float* base, const size_t* rows) {
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, v.m);
    for (int q = 0; q < 4; ++q) {
        const __mmask8 m = static_cast<__mmask8>(mask.m >> (4 * q) & 15);
        if (m) _mm_mask_store_ps(base + rows[q], m, _mm_load_ps(lanes + 4 * q));
    }
}
inline void storeRowsWhere(vbool16 mask, vint16 v, int32_t* base, const size_t* rows) {
    alignas(64) int32_t lanes[16];
    _mm512_store_si512(lanes, v.m);
    for (int q = 0; q < 4; ++q) {
        const __mmask8 m = static_cast<__mmask8>(mask.m >> (4 * q) & 15);
        if (m)
            _mm_mask_store_epi32(base + rows[q], m,
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 4 * q)));
    }
}

// Thirty-two int16 lanes, the wider sibling of avx2::vshort16: the
// interleaves, the pairwise products and the narrowing work within each
// 128-bit quarter, so a blend that interleaves, weighs and narrows gets its
// lanes back in order.
struct vshort32 {
    using Int = vint16;
    static constexpr int kWidth = 32;

    __m512i m;
    vshort32() = default;
    explicit vshort32(__m512i v) : m(v) {}
    explicit vshort32(int16_t s) : m(_mm512_set1_epi16(s)) {}

    static vshort32 loadu(const int16_t* p) { return vshort32(_mm512_loadu_si512(p)); }
    void storeu(int16_t* p) const { _mm512_storeu_si512(p, m); }
};

inline vshort32 operator+(vshort32 a, vshort32 b) { return vshort32(_mm512_add_epi16(a.m, b.m)); }
// The low 16 bits of each product.
inline vshort32 mulLo(vshort32 a, vshort32 b) { return vshort32(_mm512_mullo_epi16(a.m, b.m)); }
inline vshort32 shiftRightUnsigned(vshort32 a, int n) {
    return vshort32(_mm512_srli_epi16(a.m, static_cast<unsigned>(n)));
}
// Lanes 0 to 3 (4 to 7) of each quarter of a and b interleaved.
inline vshort32 interleaveLo(vshort32 a, vshort32 b) {
    return vshort32(_mm512_unpacklo_epi16(a.m, b.m));
}
inline vshort32 interleaveHi(vshort32 a, vshort32 b) {
    return vshort32(_mm512_unpackhi_epi16(a.m, b.m));
}
// Lane i: v[2i] * w[2i] + v[2i + 1] * w[2i + 1], exact in int32.
inline vint16 dotPairs(vshort32 v, vint16 w) { return vint16(_mm512_madd_epi16(v.m, w.m)); }
// Two sets of int32 lanes narrowed to int16 with saturation, quarter by quarter.
inline vshort32 packSaturated(vint16 lo, vint16 hi) {
    return vshort32(_mm512_packs_epi32(lo.m, hi.m));
}
// The lanes narrowed to [0, 255] and stored in order (32 bytes, unaligned).
inline void storeSaturated(uint8_t* out, vshort32 v) {
    const __m512i bytes = _mm512_packus_epi16(v.m, v.m);  // quarter q: its 8 bytes twice
    const __m512i inOrder =
        _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 0, 0, 0, 0), bytes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_castsi512_si256(inOrder));
}

// Eight float64 lanes, the wider sibling of avx2::vdouble4 (the closed-form
// SH polynomials): each lane rounds exactly as the scalar double operation.
struct vdouble8 {
    __m512d m;
    vdouble8() = default;
    explicit vdouble8(__m512d v) : m(v) {}
    explicit vdouble8(double s) : m(_mm512_set1_pd(s)) {}
    // Eight float32 values widened (exactly).
    static vdouble8 fromFloats(const float* p) {
        return vdouble8(_mm512_cvtps_pd(_mm256_loadu_ps(p)));
    }
};

inline vdouble8 operator+(vdouble8 a, vdouble8 b) { return vdouble8(_mm512_add_pd(a.m, b.m)); }
inline vdouble8 operator-(vdouble8 a, vdouble8 b) { return vdouble8(_mm512_sub_pd(a.m, b.m)); }
inline vdouble8 operator*(vdouble8 a, vdouble8 b) { return vdouble8(_mm512_mul_pd(a.m, b.m)); }
inline vdouble8 operator/(vdouble8 a, vdouble8 b) { return vdouble8(_mm512_div_pd(a.m, b.m)); }
inline vdouble8 operator+(vdouble8 a, double b) { return a + vdouble8(b); }
inline vdouble8 operator-(vdouble8 a, double b) { return a - vdouble8(b); }
inline vdouble8 operator*(double a, vdouble8 b) { return vdouble8(a) * b; }
inline vdouble8 operator-(vdouble8 a) { return vdouble8(_mm512_xor_pd(a.m, _mm512_set1_pd(-0.0))); }

}  // namespace avx512
}  // namespace lumr
