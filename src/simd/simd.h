// SPDX-License-Identifier: Apache-2.0
// Four-wide SSE2 value types, so that a vector path reads like the scalar
// path beside it: the same formula in the same order, on four lanes.
//
// vfloat4 and vint4 hold four float32 / int32 lanes; vbool4 is a lane mask
// (all bits set or clear in each lane). Arithmetic is plain IEEE single
// precision, exactly as the scalar operators round it.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumr {

// The sizeof(P) bytes at p as a P, whatever their alignment. Static: the
// files of the wider levels use it too, and none may share its code.
template <class P>
static inline P LoadAs(const void* p) {
    P v;
    std::memcpy(&v, p, sizeof(P));
    return v;
}

inline bool IsAligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }
// True when every pointer starts on a 16-byte boundary.
template <class... P>
bool AllAligned16(const P*... p) {
    return (IsAligned16(p) && ...);
}

struct vbool4 {
    __m128 m;
    vbool4() = default;
    explicit vbool4(__m128 v) : m(v) {}
    // The mask of one quad (the wider types take one per quad).
    static vbool4 fromQuads(const vbool4* quads) { return quads[0]; }
};

inline vbool4 operator&(vbool4 a, vbool4 b) { return vbool4(_mm_and_ps(a.m, b.m)); }
inline vbool4 operator|(vbool4 a, vbool4 b) { return vbool4(_mm_or_ps(a.m, b.m)); }
inline vbool4 operator!(vbool4 a) {
    return vbool4(_mm_xor_ps(a.m, _mm_castsi128_ps(_mm_set1_epi32(-1))));
}
// Bit i is set when lane i is true.
inline int movemask(vbool4 a) { return _mm_movemask_ps(a.m); }
inline bool all(vbool4 a) { return movemask(a) == 15; }
inline bool any(vbool4 a) { return movemask(a) != 0; }
inline bool none(vbool4 a) { return movemask(a) == 0; }
// Every lane of a group of N lanes set when any lane of the group is (the
// wider types have groups of 4 and 8).
template <int N>
inline vbool4 groupAny(vbool4 a) {
    static_assert(N == 4, "one group of four lanes");
    return vbool4(_mm_castsi128_ps(_mm_set1_epi32(any(a) ? -1 : 0)));
}

struct vint4;

struct vfloat4 {
    using Bool = vbool4;
    using Int = vint4;
    static constexpr int kWidth = 4;

    __m128 m;
    vfloat4() = default;
    explicit vfloat4(__m128 v) : m(v) {}
    explicit vfloat4(float s) : m(_mm_set1_ps(s)) {}
    vfloat4(float a, float b, float c, float d) : m(_mm_setr_ps(a, b, c, d)) {}

    static vfloat4 load(const float* p) { return vfloat4(_mm_load_ps(p)); }
    static vfloat4 loadu(const float* p) { return vfloat4(_mm_loadu_ps(p)); }
    // Four float32 from any 16 bytes (an array of records read as bytes).
    static vfloat4 loadBytes(const void* p) {
        __m128 v;
        std::memcpy(&v, p, sizeof v);
        return vfloat4(v);
    }
    static vfloat4 zero() { return vfloat4(_mm_setzero_ps()); }
    // The aligned quad at base + rows[0]; the wider types take one quad per
    // row from rows[0], rows[1], ...
    static vfloat4 loadRows(const float* base, const size_t* rows) { return load(base + rows[0]); }
    void store(float* p) const { _mm_store_ps(p, m); }
    void storeRows(float* base, const size_t* rows) const { store(base + rows[0]); }
    void storeu(float* p) const { _mm_storeu_ps(p, m); }
    float operator[](int i) const {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, m);
        return lanes[i];
    }
};

inline vfloat4 operator+(vfloat4 a, vfloat4 b) { return vfloat4(_mm_add_ps(a.m, b.m)); }
inline vfloat4 operator-(vfloat4 a, vfloat4 b) { return vfloat4(_mm_sub_ps(a.m, b.m)); }
inline vfloat4 operator*(vfloat4 a, vfloat4 b) { return vfloat4(_mm_mul_ps(a.m, b.m)); }
// Negation by flipping the sign bit (exact, also for zeros and NaNs).
inline vfloat4 operator-(vfloat4 a) {
    return vfloat4(_mm_xor_ps(a.m, _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN))));
}
inline vfloat4& operator+=(vfloat4& a, vfloat4 b) { return a = a + b; }

inline vbool4 operator<(vfloat4 a, vfloat4 b) { return vbool4(_mm_cmplt_ps(a.m, b.m)); }
inline vbool4 operator<=(vfloat4 a, vfloat4 b) { return vbool4(_mm_cmple_ps(a.m, b.m)); }
inline vbool4 operator>(vfloat4 a, vfloat4 b) { return vbool4(_mm_cmpgt_ps(a.m, b.m)); }
inline vbool4 operator>=(vfloat4 a, vfloat4 b) { return vbool4(_mm_cmpge_ps(a.m, b.m)); }

// min/max follow the SSE rule: the second operand is returned when either is
// NaN or both are zeros.
// The even (odd) lanes of a, then those of b: a0 a2 b0 b2 (a1 a3 b1 b3).
inline vfloat4 evenLanes(vfloat4 a, vfloat4 b) {
    return vfloat4(_mm_shuffle_ps(a.m, b.m, _MM_SHUFFLE(2, 0, 2, 0)));
}
inline vfloat4 oddLanes(vfloat4 a, vfloat4 b) {
    return vfloat4(_mm_shuffle_ps(a.m, b.m, _MM_SHUFFLE(3, 1, 3, 1)));
}

inline vfloat4 min(vfloat4 a, vfloat4 b) { return vfloat4(_mm_min_ps(a.m, b.m)); }
inline vfloat4 max(vfloat4 a, vfloat4 b) { return vfloat4(_mm_max_ps(a.m, b.m)); }
inline vfloat4 abs(vfloat4 a) {
    return vfloat4(_mm_and_ps(a.m, _mm_castsi128_ps(_mm_set1_epi32(INT32_MAX))));
}
inline vfloat4 sqrt(vfloat4 a) { return vfloat4(_mm_sqrt_ps(a.m)); }

// Lane-wise choice: t where the mask is set, f elsewhere (bits copied).
inline vfloat4 select(vbool4 mask, vfloat4 t, vfloat4 f) {
    return vfloat4(_mm_or_ps(_mm_and_ps(mask.m, t.m), _mm_andnot_ps(mask.m, f.m)));
}
// t where the mask is set, +0.0 elsewhere.
inline vfloat4 selectOrZero(vbool4 mask, vfloat4 t) { return vfloat4(_mm_and_ps(mask.m, t.m)); }

// Reciprocal estimate refined by one Newton step: r' = 2r - r*r*d.
inline vfloat4 rcp(vfloat4 d) {
    __m128 r = _mm_rcp_ps(d.m);
    return vfloat4(_mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(_mm_mul_ps(r, r), d.m)));
}
// Reciprocal square root estimate refined by one Newton step:
// y = (-0.5 r) * (x r r - 3).
inline vfloat4 rsqrt(vfloat4 x) {
    vfloat4 r(_mm_rsqrt_ps(x.m));
    return (vfloat4(-0.5f) * r) * (x * r * r - vfloat4(3.0f));
}

struct vint4 {
    __m128i m;
    vint4() = default;
    explicit vint4(__m128i v) : m(v) {}
    explicit vint4(int32_t s) : m(_mm_set1_epi32(s)) {}
    vint4(int32_t a, int32_t b, int32_t c, int32_t d) : m(_mm_setr_epi32(a, b, c, d)) {}

    static vint4 load(const int32_t* p) {
        return vint4(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static vint4 loadu(const int32_t* p) {
        return vint4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static vint4 zero() { return vint4(_mm_setzero_si128()); }
    static vint4 loadRows(const int32_t* base, const size_t* rows) { return load(base + rows[0]); }
    void store(int32_t* p) const { _mm_store_si128(reinterpret_cast<__m128i*>(p), m); }
    void storeRows(int32_t* base, const size_t* rows) const { store(base + rows[0]); }
    void storeu(int32_t* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), m); }
    int32_t operator[](int i) const {
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m);
        return lanes[i];
    }
};

inline vint4 operator+(vint4 a, vint4 b) { return vint4(_mm_add_epi32(a.m, b.m)); }
inline vint4 operator-(vint4 a, vint4 b) { return vint4(_mm_sub_epi32(a.m, b.m)); }
// Shifts of every lane: left, and right arithmetic (n below 32).
inline vint4 operator<<(vint4 a, int n) { return vint4(_mm_slli_epi32(a.m, n)); }
inline vint4 operator>>(vint4 a, int n) { return vint4(_mm_srai_epi32(a.m, n)); }
inline vint4 operator|(vint4 a, vint4 b) { return vint4(_mm_or_si128(a.m, b.m)); }
inline vint4 operator&(vint4 a, vint4 b) { return vint4(_mm_and_si128(a.m, b.m)); }
inline vint4 shiftRightUnsigned(vint4 a, int n) { return vint4(_mm_srli_epi32(a.m, n)); }
inline vint4 operator*(vint4 a, vint4 b) {
    // The low 32 bits of each product (SSE2 has no 32-bit multiply): even
    // and odd lanes through the 64-bit multiply, then interleaved.
    const __m128i even = _mm_mul_epu32(a.m, b.m);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.m, 32), _mm_srli_epi64(b.m, 32));
    return vint4(_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                    _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0))));
}
inline vbool4 operator==(vint4 a, vint4 b) {
    return vbool4(_mm_castsi128_ps(_mm_cmpeq_epi32(a.m, b.m)));
}
inline vbool4 operator>(vint4 a, vint4 b) {
    return vbool4(_mm_castsi128_ps(_mm_cmpgt_epi32(a.m, b.m)));
}
inline vint4 select(vbool4 mask, vint4 t, vint4 f) {
    __m128i k = _mm_castps_si128(mask.m);
    return vint4(_mm_or_si128(_mm_and_si128(k, t.m), _mm_andnot_si128(k, f.m)));
}

// Conversions: round to nearest (current rounding mode) and truncation.
inline vint4 roundToInt(vfloat4 a) { return vint4(_mm_cvtps_epi32(a.m)); }
inline vint4 truncToInt(vfloat4 a) { return vint4(_mm_cvttps_epi32(a.m)); }
inline vfloat4 toFloat(vint4 a) { return vfloat4(_mm_cvtepi32_ps(a.m)); }

// --------------------------------------------- masked stores and gathers --

// Lanes where the mask is set take v; the others keep what p holds. p is
// 16-byte aligned.
inline void storeWhere(vbool4 mask, vfloat4 v, float* p) {
    select(mask, v, vfloat4::load(p)).store(p);
}
inline void storeWhere(vbool4 mask, vint4 v, int32_t* p) {
    select(mask, v, vint4::load(p)).store(p);
}
// storeWhere at the quad base + rows[0] (the wider types: one quad per row
// entry; a quad without a set lane is not touched).
inline void storeRowsWhere(vbool4 mask, vfloat4 v, float* base, const size_t* rows) {
    if (any(mask)) storeWhere(mask, v, base + rows[0]);
}
inline void storeRowsWhere(vbool4 mask, vint4 v, int32_t* base, const size_t* rows) {
    if (any(mask)) storeWhere(mask, v, base + rows[0]);
}

// Lane i holds base[index[i] + offset], converted to float32 (exact for 8-
// and 16-bit elements).
template <class T>
inline vfloat4 gather(const T* base, const int32_t* index, int32_t offset = 0) {
    return vfloat4(
        static_cast<float>(base[index[0] + offset]), static_cast<float>(base[index[1] + offset]),
        static_cast<float>(base[index[2] + offset]), static_cast<float>(base[index[3] + offset]));
}
template <class T>
inline vfloat4 gather(const T* base, vint4 index, int32_t offset = 0) {
    alignas(16) int32_t k[4];
    index.store(k);
    return gather(base, k, offset);
}

// Four consecutive elements widened to float32 lanes (unaligned).
inline vfloat4 loadAsFloat(const float* p) { return vfloat4::loadu(p); }
inline vfloat4 loadAsFloat(const uint16_t* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return toFloat(vint4(_mm_unpacklo_epi16(v, _mm_setzero_si128())));
}
inline vfloat4 loadAsFloat(const uint8_t* p) {
    int32_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), _mm_setzero_si128());
    return toFloat(vint4(_mm_unpacklo_epi16(v, _mm_setzero_si128())));
}

// Four consecutive int16 sign-extended to int32 lanes (unaligned).
inline vint4 loadAsInt(const int16_t* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return vint4(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}

// Four int32 lanes narrowed with saturation and stored (unaligned): to
// [-32768, 32767], [0, 65535] or [0, 255].
inline void storeSaturated(int16_t* out, vint4 v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(v.m, v.m));
}
inline void storeSaturated(uint16_t* out, vint4 v) {
    // Unsigned 16-bit packing through the signed one: shift by 32768.
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i shifted = _mm_sub_epi32(v.m, bias);
    const __m128i p = _mm_packs_epi32(shifted, shifted);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm_xor_si128(p, _mm_set1_epi16(static_cast<int16_t>(0x8000))));
}
inline void storeSaturated(uint8_t* out, vint4 v) {
    const __m128i p = _mm_packs_epi32(v.m, v.m);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(p, p));
    std::memcpy(out, &bytes, sizeof bytes);
}

// ------------------------------------------------------------- vshort8 --

// Eight int16 lanes, for the fixed-point paths: pairs of lanes are weighted
// and summed into four int32 lanes (pmaddwd).
struct vshort8 {
    using Int = vint4;
    static constexpr int kWidth = 8;

    __m128i m;
    vshort8() = default;
    explicit vshort8(__m128i v) : m(v) {}
    explicit vshort8(int16_t s) : m(_mm_set1_epi16(s)) {}
    vshort8(int16_t a, int16_t b, int16_t c, int16_t d, int16_t e, int16_t f, int16_t g, int16_t h)
        : m(_mm_setr_epi16(a, b, c, d, e, f, g, h)) {}

    static vshort8 loadu(const int16_t* p) {
        return vshort8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // Sixteen bytes, lane i holding bytes 2i (low) and 2i + 1 (high).
    static vshort8 loadBytes(const uint8_t* p) {
        return vshort8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    void storeu(int16_t* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), m); }
};

inline vshort8 operator+(vshort8 a, vshort8 b) { return vshort8(_mm_add_epi16(a.m, b.m)); }
inline vshort8 operator&(vshort8 a, vshort8 b) { return vshort8(_mm_and_si128(a.m, b.m)); }
// The low and the high 16 bits of each signed 32-bit product.
inline vshort8 mulLo(vshort8 a, vshort8 b) { return vshort8(_mm_mullo_epi16(a.m, b.m)); }
inline vshort8 mulHi(vshort8 a, vshort8 b) { return vshort8(_mm_mulhi_epi16(a.m, b.m)); }
// The lanes as four int32 lanes: lane i holds lanes 2i (low) and 2i + 1.
inline vint4 asInt(vshort8 a) { return vint4(a.m); }
// Every lane shifted right as unsigned (zeros shifted in).
inline vshort8 shiftRightUnsigned(vshort8 a, int n) { return vshort8(_mm_srli_epi16(a.m, n)); }

// Lanes 0 to 3 (4 to 7) of a and b interleaved: a0 b0 a1 b1 a2 b2 a3 b3.
inline vshort8 interleaveLo(vshort8 a, vshort8 b) { return vshort8(_mm_unpacklo_epi16(a.m, b.m)); }
inline vshort8 interleaveHi(vshort8 a, vshort8 b) { return vshort8(_mm_unpackhi_epi16(a.m, b.m)); }
// Bytes 0 to 7 (8 to 15) of v zero-extended to int16 lanes.
inline vshort8 widenBytesLo(vshort8 v) {
    return vshort8(_mm_unpacklo_epi8(v.m, _mm_setzero_si128()));
}
inline vshort8 widenBytesHi(vshort8 v) {
    return vshort8(_mm_unpackhi_epi8(v.m, _mm_setzero_si128()));
}
// Lane i: v[2i] * w[2i] + v[2i + 1] * w[2i + 1], exact in int32; w holds
// the int16 pairs in its int32 lanes, the first of a pair in the low half.
inline vint4 dotPairs(vshort8 v, vint4 w) { return vint4(_mm_madd_epi16(v.m, w.m)); }
// Two groups of four int32 narrowed to eight int16 with saturation.
inline vshort8 packSaturated(vint4 lo, vint4 hi) { return vshort8(_mm_packs_epi32(lo.m, hi.m)); }
// Eight int16 lanes narrowed to [0, 255] and stored (8 bytes, unaligned).
inline void storeSaturated(uint8_t* out, vshort8 v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v.m, v.m));
}
// The lanes of lo, then of hi, narrowed to [0, 255] and stored (16 bytes,
// unaligned).
inline void storeSaturated(uint8_t* out, vshort8 lo, vshort8 hi) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo.m, hi.m));
}

// ------------------------------------------------------------- vdouble2 --

// Two float64 lanes, for the paths that compute in double two at a time (SH
// closed forms, triangle normals, warp bounds). Each lane rounds exactly as
// the scalar double operation does. vbool2 is a lane mask.
struct vbool2 {
    __m128d m;
    vbool2() = default;
    explicit vbool2(__m128d v) : m(v) {}
};

inline vbool2 operator&(vbool2 a, vbool2 b) { return vbool2(_mm_and_pd(a.m, b.m)); }
// Bit i is set when lane i is true.
inline int movemask(vbool2 a) { return _mm_movemask_pd(a.m); }

struct vdouble2 {
    __m128d m;
    vdouble2() = default;
    explicit vdouble2(__m128d v) : m(v) {}
    explicit vdouble2(double s) : m(_mm_set1_pd(s)) {}
    vdouble2(double a, double b) : m(_mm_setr_pd(a, b)) {}

    static vdouble2 loadu(const double* p) { return vdouble2(_mm_loadu_pd(p)); }
};

inline vdouble2 operator+(vdouble2 a, vdouble2 b) { return vdouble2(_mm_add_pd(a.m, b.m)); }
inline vdouble2 operator-(vdouble2 a, vdouble2 b) { return vdouble2(_mm_sub_pd(a.m, b.m)); }
inline vdouble2 operator*(vdouble2 a, vdouble2 b) { return vdouble2(_mm_mul_pd(a.m, b.m)); }
inline vdouble2 operator/(vdouble2 a, vdouble2 b) { return vdouble2(_mm_div_pd(a.m, b.m)); }
// Mixed with a scalar, in the forms the generated closed forms use.
inline vdouble2 operator+(vdouble2 a, double b) { return a + vdouble2(b); }
inline vdouble2 operator-(vdouble2 a, double b) { return a - vdouble2(b); }
inline vdouble2 operator*(double a, vdouble2 b) { return vdouble2(a) * b; }
inline vdouble2 sqrt(vdouble2 a) { return vdouble2(_mm_sqrt_pd(a.m)); }

inline vbool2 operator<(vdouble2 a, vdouble2 b) { return vbool2(_mm_cmplt_pd(a.m, b.m)); }
inline vbool2 operator<=(vdouble2 a, vdouble2 b) { return vbool2(_mm_cmple_pd(a.m, b.m)); }
inline vbool2 operator>=(vdouble2 a, vdouble2 b) { return vbool2(_mm_cmpge_pd(a.m, b.m)); }

// v where the mask is clear, +0.0 where it is set.
inline vdouble2 zeroWhere(vbool2 mask, vdouble2 v) { return vdouble2(_mm_andnot_pd(mask.m, v.m)); }

}  // namespace lumr
