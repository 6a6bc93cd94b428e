// Two double-precision lanes on SSE2, with the operators the closed forms
// use: each lane rounds exactly as the scalar double operation does, so two
// directions evaluated together give the scalar results bit for bit.
#pragma once

#include <emmintrin.h>

namespace lumr {

struct vdouble2 {
    __m128d m;
    vdouble2() = default;
    explicit vdouble2(__m128d v) : m(v) {}
    vdouble2(double a, double b) : m(_mm_setr_pd(a, b)) {}
};

inline vdouble2 operator+(vdouble2 a, vdouble2 b) { return vdouble2(_mm_add_pd(a.m, b.m)); }
inline vdouble2 operator-(vdouble2 a, vdouble2 b) { return vdouble2(_mm_sub_pd(a.m, b.m)); }
inline vdouble2 operator*(vdouble2 a, vdouble2 b) { return vdouble2(_mm_mul_pd(a.m, b.m)); }
inline vdouble2 operator+(vdouble2 a, double b) { return a + vdouble2(_mm_set1_pd(b)); }
inline vdouble2 operator-(vdouble2 a, double b) { return a - vdouble2(_mm_set1_pd(b)); }
inline vdouble2 operator*(double a, vdouble2 b) { return vdouble2(_mm_set1_pd(a)) * b; }
// Negation by flipping the sign bit, as the scalar negation does.
inline vdouble2 operator-(vdouble2 a) { return vdouble2(_mm_xor_pd(a.m, _mm_set1_pd(-0.0))); }

}  // namespace lumr
