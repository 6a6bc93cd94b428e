// SPDX-License-Identifier: Apache-2.0
// Eight-wide AVX2 siblings of vfloat4 / vint4 / vbool4 with the same
// operators, so that a kernel written over the lane type runs four or eight
// lanes with the same operations in the same order per lane. Included only
// by files compiled for AVX2; the types live in lumr::avx2 so that nothing
// instantiated over them can share a symbol with the SSE2 code.
//
// No operation contracts into a fused multiply-add (the files are compiled
// without -mfma). The reciprocal and root estimates are the 256-bit forms of
// rcpps / rsqrtps, which give the same values lane for lane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/intrinsics.h"
#include "simd/simd.h"

namespace lumr {
namespace avx2 {

struct vbool8 {
    __m256 m;
    vbool8() = default;
    explicit vbool8(__m256 v) : m(v) {}
    // Lanes 0-3 from lo, 4-7 from hi.
    vbool8(vbool4 lo, vbool4 hi) : m(_mm256_set_m128(hi.m, lo.m)) {}
    // Lanes 0-3 from quads[0], 4-7 from quads[1].
    static vbool8 fromQuads(const vbool4* quads) { return vbool8(quads[0], quads[1]); }
    // Lane i set where bit i of bits is.
    static vbool8 fromBits(int bits) {
        const __m256i lanes = _mm256_and_si256(_mm256_set1_epi32(bits),
                                               _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128));
        return vbool8(_mm256_castsi256_ps(_mm256_cmpgt_epi32(lanes, _mm256_setzero_si256())));
    }
};

inline vbool8 operator&(vbool8 a, vbool8 b) { return vbool8(_mm256_and_ps(a.m, b.m)); }
inline vbool8 operator|(vbool8 a, vbool8 b) { return vbool8(_mm256_or_ps(a.m, b.m)); }
inline vbool8 operator!(vbool8 a) {
    return vbool8(_mm256_xor_ps(a.m, _mm256_castsi256_ps(_mm256_set1_epi32(-1))));
}
inline int movemask(vbool8 a) { return _mm256_movemask_ps(a.m); }
inline bool all(vbool8 a) { return movemask(a) == 255; }
inline bool any(vbool8 a) { return movemask(a) != 0; }
inline bool none(vbool8 a) { return movemask(a) == 0; }
// With N = 4: lanes 0-3 all set when any of them is, and so lanes 4-7; with
// N = 8: every lane set when any is.
template <int N>
inline vbool8 groupAny(vbool8 a) {
    static_assert(N == 4 || N == 8, "groups of four or eight lanes");
    const int bits = movemask(a);
    if constexpr (N == 8) return vbool8(_mm256_castsi256_ps(_mm256_set1_epi32(bits ? -1 : 0)));
    return vbool8(_mm256_castsi256_ps(_mm256_set_m128i(_mm_set1_epi32(bits & 0xF0 ? -1 : 0),
                                                       _mm_set1_epi32(bits & 15 ? -1 : 0))));
}

struct vint8;

struct vfloat8 {
    using Bool = vbool8;
    using Int = vint8;
    static constexpr int kWidth = 8;

    __m256 m;
    vfloat8() = default;
    explicit vfloat8(__m256 v) : m(v) {}
    explicit vfloat8(float s) : m(_mm256_set1_ps(s)) {}
    // Lanes 0-3 from lo, 4-7 from hi.
    vfloat8(vfloat4 lo, vfloat4 hi) : m(_mm256_set_m128(hi.m, lo.m)) {}

    static vfloat8 load(const float* p) { return vfloat8(_mm256_load_ps(p)); }
    static vfloat8 loadu(const float* p) { return vfloat8(_mm256_loadu_ps(p)); }
    // Lanes 0-3 from the aligned quad at lo, 4-7 from the one at hi.
    static vfloat8 load2(const float* lo, const float* hi) {
        return vfloat8(_mm256_set_m128(_mm_load_ps(hi), _mm_load_ps(lo)));
    }
    static vfloat8 loadRows(const float* base, const size_t* rows) {
        return load2(base + rows[0], base + rows[1]);
    }
    static vfloat8 zero() { return vfloat8(_mm256_setzero_ps()); }
    void store(float* p) const { _mm256_store_ps(p, m); }
    void storeu(float* p) const { _mm256_storeu_ps(p, m); }
    void store2(float* lo, float* hi) const {
        _mm_store_ps(lo, _mm256_castps256_ps128(m));
        _mm_store_ps(hi, _mm256_extractf128_ps(m, 1));
    }
    void storeRows(float* base, const size_t* rows) const {
        store2(base + rows[0], base + rows[1]);
    }
    float operator[](int i) const {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, m);
        return lanes[i];
    }
};

inline vfloat8 operator+(vfloat8 a, vfloat8 b) { return vfloat8(_mm256_add_ps(a.m, b.m)); }
inline vfloat8 operator-(vfloat8 a, vfloat8 b) { return vfloat8(_mm256_sub_ps(a.m, b.m)); }
inline vfloat8 operator*(vfloat8 a, vfloat8 b) { return vfloat8(_mm256_mul_ps(a.m, b.m)); }
inline vfloat8 operator/(vfloat8 a, vfloat8 b) { return vfloat8(_mm256_div_ps(a.m, b.m)); }
inline vfloat8 operator-(vfloat8 a) {
    return vfloat8(_mm256_xor_ps(a.m, _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MIN))));
}
inline vfloat8& operator+=(vfloat8& a, vfloat8 b) { return a = a + b; }
inline vfloat8& operator-=(vfloat8& a, vfloat8 b) { return a = a - b; }
inline vfloat8& operator*=(vfloat8& a, vfloat8 b) { return a = a * b; }

// The ordered, signalling-free predicates of cmpps: NaN compares false.
inline vbool8 operator<(vfloat8 a, vfloat8 b) {
    return vbool8(_mm256_cmp_ps(a.m, b.m, _CMP_LT_OS));
}
inline vbool8 operator<=(vfloat8 a, vfloat8 b) {
    return vbool8(_mm256_cmp_ps(a.m, b.m, _CMP_LE_OS));
}
inline vbool8 operator>(vfloat8 a, vfloat8 b) {
    return vbool8(_mm256_cmp_ps(a.m, b.m, _CMP_GT_OS));
}
inline vbool8 operator>=(vfloat8 a, vfloat8 b) {
    return vbool8(_mm256_cmp_ps(a.m, b.m, _CMP_GE_OS));
}
inline vbool8 operator==(vfloat8 a, vfloat8 b) {
    return vbool8(_mm256_cmp_ps(a.m, b.m, _CMP_EQ_OQ));
}

// The SSE rule: the second operand when either is NaN or both are zeros.
// The even (odd) lanes of a, then those of b (as vfloat4's evenLanes).
inline vfloat8 evenLanes(vfloat8 a, vfloat8 b) {
    const __m256 perHalf = _mm256_shuffle_ps(a.m, b.m, _MM_SHUFFLE(2, 0, 2, 0));
    return vfloat8(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(perHalf), 0xD8)));
}
inline vfloat8 oddLanes(vfloat8 a, vfloat8 b) {
    const __m256 perHalf = _mm256_shuffle_ps(a.m, b.m, _MM_SHUFFLE(3, 1, 3, 1));
    return vfloat8(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(perHalf), 0xD8)));
}

inline vfloat8 min(vfloat8 a, vfloat8 b) { return vfloat8(_mm256_min_ps(a.m, b.m)); }
inline vfloat8 max(vfloat8 a, vfloat8 b) { return vfloat8(_mm256_max_ps(a.m, b.m)); }
inline vfloat8 abs(vfloat8 a) {
    return vfloat8(_mm256_and_ps(a.m, _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MAX))));
}
inline vfloat8 sqrt(vfloat8 a) { return vfloat8(_mm256_sqrt_ps(a.m)); }
// Each lane rounded to an integer in the current mode (halves to even by
// default), as rint does.
inline vfloat8 rint(vfloat8 a) {
    return vfloat8(_mm256_round_ps(a.m, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC));
}

inline vfloat8 select(vbool8 mask, vfloat8 t, vfloat8 f) {
    return vfloat8(_mm256_blendv_ps(f.m, t.m, mask.m));
}
inline vfloat8 selectOrZero(vbool8 mask, vfloat8 t) { return vfloat8(_mm256_and_ps(mask.m, t.m)); }

// The refinements of vfloat4's rcp and rsqrt, operation for operation.
inline vfloat8 rcp(vfloat8 d) {
    __m256 r = _mm256_rcp_ps(d.m);
    return vfloat8(_mm256_sub_ps(_mm256_add_ps(r, r), _mm256_mul_ps(_mm256_mul_ps(r, r), d.m)));
}
inline vfloat8 rsqrt(vfloat8 x) {
    vfloat8 r(_mm256_rsqrt_ps(x.m));
    return (vfloat8(-0.5f) * r) * (x * r * r - vfloat8(3.0f));
}

struct vint8 {
    __m256i m;
    vint8() = default;
    explicit vint8(__m256i v) : m(v) {}
    explicit vint8(int32_t s) : m(_mm256_set1_epi32(s)) {}
    // Lanes 0-3 from lo, 4-7 from hi.
    vint8(vint4 lo, vint4 hi) : m(_mm256_set_m128i(hi.m, lo.m)) {}

    static vint8 load(const int32_t* p) {
        return vint8(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static vint8 loadu(const int32_t* p) {
        return vint8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static vint8 load2(const int32_t* lo, const int32_t* hi) {
        return vint8(_mm256_set_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(hi)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(lo))));
    }
    static vint8 loadRows(const int32_t* base, const size_t* rows) {
        return load2(base + rows[0], base + rows[1]);
    }
    static vint8 zero() { return vint8(_mm256_setzero_si256()); }
    // Eight int16 sign-extended (unaligned).
    static vint8 loadShorts(const int16_t* p) {
        return vint8(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    void store(int32_t* p) const { _mm256_store_si256(reinterpret_cast<__m256i*>(p), m); }
    void storeu(int32_t* p) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), m); }
    void store2(int32_t* lo, int32_t* hi) const {
        _mm_store_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(m));
        _mm_store_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(m, 1));
    }
    void storeRows(int32_t* base, const size_t* rows) const {
        store2(base + rows[0], base + rows[1]);
    }
    int32_t operator[](int i) const {
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), m);
        return lanes[i];
    }
};

inline vint8 operator+(vint8 a, vint8 b) { return vint8(_mm256_add_epi32(a.m, b.m)); }
inline vint8 operator-(vint8 a, vint8 b) { return vint8(_mm256_sub_epi32(a.m, b.m)); }
// The low 32 bits of each product.
inline vint8 operator*(vint8 a, vint8 b) { return vint8(_mm256_mullo_epi32(a.m, b.m)); }
// Shifts of every lane: left, and right arithmetic (n below 32).
inline vint8 operator<<(vint8 a, int n) { return vint8(_mm256_slli_epi32(a.m, n)); }
inline vint8 operator>>(vint8 a, int n) { return vint8(_mm256_srai_epi32(a.m, n)); }
// Every lane shifted right as unsigned (zeros shifted in).
inline vint8 shiftRightUnsigned(vint8 a, int n) { return vint8(_mm256_srli_epi32(a.m, n)); }
// The larger of each pair of lanes taken as unsigned.
inline vint8 maxUnsigned(vint8 a, vint8 b) { return vint8(_mm256_max_epu32(a.m, b.m)); }
inline vint8 operator&(vint8 a, vint8 b) { return vint8(_mm256_and_si256(a.m, b.m)); }
inline vint8 operator|(vint8 a, vint8 b) { return vint8(_mm256_or_si256(a.m, b.m)); }
inline vbool8 operator==(vint8 a, vint8 b) {
    return vbool8(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a.m, b.m)));
}
inline vbool8 operator<(vint8 a, vint8 b) {
    return vbool8(_mm256_castsi256_ps(_mm256_cmpgt_epi32(b.m, a.m)));
}
inline vbool8 operator>(vint8 a, vint8 b) {
    return vbool8(_mm256_castsi256_ps(_mm256_cmpgt_epi32(a.m, b.m)));
}
inline vint8 select(vbool8 mask, vint8 t, vint8 f) {
    return vint8(_mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(f.m), _mm256_castsi256_ps(t.m), mask.m)));
}
// A lane holds a hit (or is selected) when its triangle index is zero or more.
inline vbool8 IsHit(vint8 mask) {
    return vbool8(_mm256_castsi256_ps(_mm256_cmpgt_epi32(mask.m, _mm256_set1_epi32(-1))));
}

// The lanes of mask go to the quads at base + rows[0] (lanes 0-3) and
// base + rows[1] (lanes 4-7); the other elements are not touched.
inline void storeRowsWhere(vbool8 mask, vfloat8 v, float* base, const size_t* rows) {
    const __m256i m = _mm256_castps_si256(mask.m);
    _mm_maskstore_ps(base + rows[0], _mm256_castsi256_si128(m), _mm256_castps256_ps128(v.m));
    _mm_maskstore_ps(base + rows[1], _mm256_extracti128_si256(m, 1), _mm256_extractf128_ps(v.m, 1));
}
inline void storeRowsWhere(vbool8 mask, vint8 v, int32_t* base, const size_t* rows) {
    const __m256i m = _mm256_castps_si256(mask.m);
    _mm_maskstore_epi32(base + rows[0], _mm256_castsi256_si128(m), _mm256_castsi256_si128(v.m));
    _mm_maskstore_epi32(base + rows[1], _mm256_extracti128_si256(m, 1),
                        _mm256_extracti128_si256(v.m, 1));
}

inline vfloat8 asFloat(vint8 a) { return vfloat8(_mm256_castsi256_ps(a.m)); }
inline vint8 asInt(vfloat8 a) { return vint8(_mm256_castps_si256(a.m)); }
// A lane mask as int32 lanes: -1 where set, 0 elsewhere.
inline vint8 asInt(vbool8 a) { return vint8(_mm256_castps_si256(a.m)); }
// Lanes 0-3 of a then of b; lanes 4-7 of a then of b.
inline vint8 lowHalves(vint8 a, vint8 b) {
    return vint8(_mm256_permute2x128_si256(a.m, b.m, 0x20));
}
inline vint8 highHalves(vint8 a, vint8 b) {
    return vint8(_mm256_permute2x128_si256(a.m, b.m, 0x31));
}
// Lanes 0-3 and 4-7.
inline vint4 lowHalf(vint8 a) { return vint4(_mm256_castsi256_si128(a.m)); }
inline vint4 highHalf(vint8 a) { return vint4(_mm256_extracti128_si256(a.m, 1)); }
inline vint8 roundToInt(vfloat8 a) { return vint8(_mm256_cvtps_epi32(a.m)); }
inline vint8 truncToInt(vfloat8 a) { return vint8(_mm256_cvttps_epi32(a.m)); }
inline vfloat8 toFloat(vint8 a) { return vfloat8(_mm256_cvtepi32_ps(a.m)); }
// Lane i holds table[index[i] mod 8].
inline vfloat8 permute(vfloat8 table, vint8 index) {
    return vfloat8(_mm256_permutevar8x32_ps(table.m, index.m));
}
// Eight consecutive elements widened to float32 lanes (unaligned).
inline vfloat8 loadAsFloat(const float* p) { return vfloat8::loadu(p); }
inline vfloat8 loadAsFloat(const uint16_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return toFloat(vint8(_mm256_cvtepu16_epi32(v)));
}
inline vfloat8 loadAsFloat(const uint8_t* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return toFloat(vint8(_mm256_cvtepu8_epi32(v)));
}
// Lane i holds base[index[i] + offset], converted to float32 (exact for 8-
// and 16-bit elements).
template <class T>
inline vfloat8 gather(const T* base, const int32_t* index, int32_t offset = 0) {
    auto at = [&](int i) { return static_cast<float>(base[index[i] + offset]); };
    return vfloat8(_mm256_setr_ps(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)));
}

// Eight int32 lanes narrowed with saturation and stored in order (unaligned):
// to [-32768, 32767] or [0, 65535] (16 bytes), or [0, 255] (8 bytes).
inline void storeSaturated(int16_t* out, vint8 v) {
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(v.m), _mm256_extracti128_si256(v.m, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
}
inline void storeSaturated(uint16_t* out, vint8 v) {
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(v.m), _mm256_extracti128_si256(v.m, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
}
inline void storeSaturated(uint8_t* out, vint8 v) {
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(v.m), _mm256_extracti128_si256(v.m, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Sixteen int16 lanes, the wider sibling of vshort8. As the AVX2
// instructions do, the interleaves, the pairwise products and the narrowing
// of int32 lanes work within each 128-bit half: a blend that interleaves,
// weighs and narrows gets its lanes back in order.
struct vshort16 {
    using Int = vint8;
    static constexpr int kWidth = 16;

    __m256i m;
    vshort16() = default;
    explicit vshort16(__m256i v) : m(v) {}
    explicit vshort16(int16_t s) : m(_mm256_set1_epi16(s)) {}

    static vshort16 loadu(const int16_t* p) {
        return vshort16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    // Thirty-two bytes, lane i holding bytes 2i (low) and 2i + 1 (high).
    static vshort16 loadBytes(const uint8_t* p) {
        return vshort16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    void storeu(int16_t* p) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), m); }
};

inline vshort16 operator+(vshort16 a, vshort16 b) { return vshort16(_mm256_add_epi16(a.m, b.m)); }
inline vshort16 operator&(vshort16 a, vshort16 b) { return vshort16(_mm256_and_si256(a.m, b.m)); }
// The low and the high 16 bits of each signed 32-bit product.
inline vshort16 mulLo(vshort16 a, vshort16 b) { return vshort16(_mm256_mullo_epi16(a.m, b.m)); }
inline vshort16 mulHi(vshort16 a, vshort16 b) { return vshort16(_mm256_mulhi_epi16(a.m, b.m)); }
// The lanes as eight int32 lanes: lane i holds lanes 2i (low) and 2i + 1.
inline vint8 asInt(vshort16 a) { return vint8(a.m); }
inline vshort16 shiftRightUnsigned(vshort16 a, int n) {
    return vshort16(_mm256_srli_epi16(a.m, n));
}
// Lanes 0-3 and 8-11 (4-7 and 12-15) of a and b interleaved.
inline vshort16 interleaveLo(vshort16 a, vshort16 b) {
    return vshort16(_mm256_unpacklo_epi16(a.m, b.m));
}
inline vshort16 interleaveHi(vshort16 a, vshort16 b) {
    return vshort16(_mm256_unpackhi_epi16(a.m, b.m));
}
inline vint8 dotPairs(vshort16 v, vint8 w) { return vint8(_mm256_madd_epi16(v.m, w.m)); }
// Lanes 0-3 of lo, 0-3 of hi, 4-7 of lo, 4-7 of hi narrowed with saturation.
inline vshort16 packSaturated(vint8 lo, vint8 hi) {
    return vshort16(_mm256_packs_epi32(lo.m, hi.m));
}
// Sixteen int16 lanes narrowed to [0, 255] and stored in order (16 bytes).
inline void storeSaturated(uint8_t* out, vshort16 v) {
    const __m256i bytes = _mm256_packus_epi16(v.m, v.m);  // per half: 8 bytes twice
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
}
// The lanes of lo, then of hi, narrowed to [-32768, 32767] and stored in
// order (32 bytes).
inline void storeSaturated(int16_t* out, vint8 lo, vint8 hi) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo.m, hi.m), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
}
// The lanes of lo, then of hi, narrowed to [0, 255] and stored in order (32
// bytes).
inline void storeSaturated(uint8_t* out, vshort16 lo, vshort16 hi) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo.m, hi.m), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
}

// Four float64 lanes, the wider sibling of vdouble2 (the closed-form SH
// polynomials, the warp's points): each lane rounds exactly as the scalar
// double operation. vbool4d is a lane mask.
struct vbool4d {
    __m256d m;
    vbool4d() = default;
    explicit vbool4d(__m256d v) : m(v) {}
};

inline vbool4d operator&(vbool4d a, vbool4d b) { return vbool4d(_mm256_and_pd(a.m, b.m)); }
inline int movemask(vbool4d a) { return _mm256_movemask_pd(a.m); }

struct vdouble4 {
    __m256d m;
    vdouble4() = default;
    explicit vdouble4(__m256d v) : m(v) {}
    explicit vdouble4(double s) : m(_mm256_set1_pd(s)) {}
    // Four float32 values widened (exactly).
    static vdouble4 fromFloats(const float* p) {
        return vdouble4(_mm256_cvtps_pd(_mm_loadu_ps(p)));
    }
    static vdouble4 loadu(const double* p) { return vdouble4(_mm256_loadu_pd(p)); }
    void storeu(double* p) const { _mm256_storeu_pd(p, m); }
};

inline vdouble4 operator+(vdouble4 a, vdouble4 b) { return vdouble4(_mm256_add_pd(a.m, b.m)); }
inline vdouble4 operator-(vdouble4 a, vdouble4 b) { return vdouble4(_mm256_sub_pd(a.m, b.m)); }
inline vdouble4 operator*(vdouble4 a, vdouble4 b) { return vdouble4(_mm256_mul_pd(a.m, b.m)); }
inline vdouble4 operator/(vdouble4 a, vdouble4 b) { return vdouble4(_mm256_div_pd(a.m, b.m)); }
inline vdouble4 operator+(vdouble4 a, double b) { return a + vdouble4(b); }
inline vdouble4 operator-(vdouble4 a, double b) { return a - vdouble4(b); }
inline vdouble4 operator*(double a, vdouble4 b) { return vdouble4(a) * b; }
inline vdouble4 operator-(vdouble4 a) { return vdouble4(_mm256_xor_pd(a.m, _mm256_set1_pd(-0.0))); }

// The ordered, signalling-free predicates: NaN compares false.
inline vbool4d operator>=(vdouble4 a, vdouble4 b) {
    return vbool4d(_mm256_cmp_pd(a.m, b.m, _CMP_GE_OQ));
}
inline vbool4d operator<=(vdouble4 a, vdouble4 b) {
    return vbool4d(_mm256_cmp_pd(a.m, b.m, _CMP_LE_OQ));
}

// Conversions to int32 lanes, rounded in the current mode (as cvtsd2si) or
// truncated, and back; to float32 lanes, rounded as cvtsd2ss.
inline vint4 roundToInt(vdouble4 a) { return vint4(_mm256_cvtpd_epi32(a.m)); }
inline vint4 truncToInt(vdouble4 a) { return vint4(_mm256_cvttpd_epi32(a.m)); }
inline vdouble4 toDouble(vint4 a) { return vdouble4(_mm256_cvtepi32_pd(a.m)); }
inline vfloat4 toFloat(vdouble4 a) { return vfloat4(_mm256_cvtpd_ps(a.m)); }

}  // namespace avx2
}  // namespace lumr
