// SPDX-License-Identifier: Apache-2.0
// The row kernels of the resize by instruction-set level: for the separable
// float32 resize (resize_separable.cpp) the interior steps of the x pass of a
// source row, the y pass of two or four intermediate rows and the z pass with
// its conversion; for the nearest resize the gather of a row. Each of these
// takes a span [from, to), computes element k exactly as the four-wide form
// does, and returns where it stopped (all but the cubic x pass cover a span
// of at least one step whole: CoveringSteps); the caller finishes the span.
// The kernel of the exact 2x trilinear downscale (HalvesEveryAxis) makes a
// whole destination row from its four source rows. The step forms are
// written once over the lane type V: every level instantiates them with its
// own.
#pragma once

#include <cstdint>
#include <type_traits>

#include "frame/interpolate.h"
#include "frame/steps.h"

namespace lumr {

template <class V>
inline V Blend(V a, V b, V w0, V w1) {
    return a * w0 + b * w1;
}
template <class V>
inline V Cubic(V a, V b, V c, V d, V w0, V w1, V w2, V w3) {
    return ((a * w0 + b * w1) + c * w2) + d * w3;
}

// Conversion of a float32 result in the interior of a destination plane: add
// the float32 nearest to 0.5000001 (bits 0x3F000002, 0.5 + 2^-23), truncate
// and saturate. (Border voxels round in float64; resize_separable.cpp.)
constexpr float kRoundInterior = 0x1.000004p-1f;

template <class T>
constexpr float MaxValue() {
    return std::is_same<T, uint8_t>::value ? 255.0f : 65535.0f;
}

// Kernels over elements of type T (the source and destination voxels); a
// source row holds `length` elements.
template <class T>
struct ResizeTypeKernels {
    // out[k] = LerpByDifference(row[ix[k]], row[ix[k] + 1], fx[k]).
    int32_t (*xLinear)(const T* row, int32_t length, const int32_t* ix, const float* fx,
                       int32_t from, int32_t to, float* out);
    // out[k] = Cubic of row[ix[k] - 1 .. ix[k] + 2] with the weights of
    // column k (tap j of column 4g + l at w[16g + 4j + l]); from is a
    // multiple of 4.
    int32_t (*xCubic)(const T* row, int32_t length, const int32_t* ix, const float* w, int32_t from,
                      int32_t to, float* out);
    // out[i] = the interior conversion of Blend(q[0][i], q[1][i], w[0], w[1])
    // (count 2), of Cubic(q[0..3][i], w) (count 4), or of q[0][i] (count 1).
    int32_t (*z)(const float* const* q, int count, const float* w, int32_t from, int32_t to,
                 T* out);
    // The nearest resize: out[i] = row[ix[i]].
    int32_t (*nearestRow)(const T* row, int32_t length, const int32_t* ix, int32_t from, int32_t to,
                          T* out);
    // The exact 2x trilinear downscale: out[i] = Halved(rows, i) for i in
    // [0, count), each row holding 2 count elements.
    void (*halve)(const T* const rows[4], int32_t count, T* out);
};

struct ResizeRowKernels {
    ResizeTypeKernels<uint8_t> u8;
    ResizeTypeKernels<uint16_t> u16;
    ResizeTypeKernels<float> f32;
    // The y pass (float rows): out[k] = LerpByDifference(r[0][k], r[1][k],
    // w[0]) (count 2) or Cubic(r[0..3][k], w) (count 4).
    int32_t (*y)(const float* const* r, int count, const float* w, int32_t from, int32_t to,
                 float* out);

    template <class T>
    const ResizeTypeKernels<T>& of() const {
        if constexpr (std::is_same<T, uint8_t>::value)
            return u8;
        else if constexpr (std::is_same<T, uint16_t>::value)
            return u16;
        else
            return f32;
    }
};

// The kernels of the active level.
const ResizeRowKernels& ActiveResizeRowKernels();

// The voxels of a row as float32 lanes for the lane type V (each level
// specializes it): at(row, ix, offset) lane i from row[ix[i] + offset], and
// on the wider levels load(p) from p[0 .. V::kWidth - 1].
template <class V>
struct Taps;

// ---- the steps, over a float lane type V ----

template <class V, class T>
int32_t XLinearSteps(const T* row, const int32_t* ix, const float* fx, int32_t from, int32_t to,
                     float* out) {
    return CoveringSteps<V::kWidth>(from, to, [&](int32_t k) {
        LerpByDifference(Taps<V>::at(row, ix + k, 0), Taps<V>::at(row, ix + k, 1), V::loadu(fx + k))
            .storeu(out + k);
    });
}

template <class V, class T>
int32_t XCubicSteps(const T* row, const int32_t* ix, const float* w, int32_t k, int32_t to,
                    float* out) {
    constexpr int kGroups = V::kWidth / 4;
    for (; k + V::kWidth <= to; k += V::kWidth) {
        // Tap j of the columns k .. k + kWidth - 1, group by group of four.
        size_t at[4][kGroups];
        for (int j = 0; j < 4; ++j)
            for (int g = 0; g < kGroups; ++g) at[j][g] = size_t(4 * (k + 4 * g) + 4 * j);
        Cubic(Taps<V>::at(row, ix + k, -1), Taps<V>::at(row, ix + k, 0),
              Taps<V>::at(row, ix + k, 1), Taps<V>::at(row, ix + k, 2), V::loadRows(w, at[0]),
              V::loadRows(w, at[1]), V::loadRows(w, at[2]), V::loadRows(w, at[3]))
            .storeu(out + k);
    }
    return k;
}

template <class V>
int32_t YSteps(const float* const* r, int count, const float* w, int32_t from, int32_t to,
               float* out) {
    if (count == 2) {
        const V f(w[0]);
        return CoveringSteps<V::kWidth>(from, to, [&](int32_t k) {
            LerpByDifference(V::loadu(r[0] + k), V::loadu(r[1] + k), f).storeu(out + k);
        });
    }
    const V w0(w[0]), w1(w[1]), w2(w[2]), w3(w[3]);
    return CoveringSteps<V::kWidth>(from, to, [&](int32_t k) {
        Cubic(V::loadu(r[0] + k), V::loadu(r[1] + k), V::loadu(r[2] + k), V::loadu(r[3] + k), w0,
              w1, w2, w3)
            .storeu(out + k);
    });
}

template <class V, class T>
inline void StoreInteriorSteps(T* out, V v) {
    if constexpr (std::is_same<T, float>::value) {
        v.storeu(out);
    } else {
        const V x = min(max(v + V(kRoundInterior), V::zero()), V(MaxValue<T>()));
        storeSaturated(out, truncToInt(x));
    }
}

template <class V, class T>
int32_t ZSteps(const float* const* q, int count, const float* w, int32_t from, int32_t to, T* out) {
    constexpr int W = V::kWidth;
    if (count == 1)
        return CoveringSteps<W>(
            from, to, [&](int32_t i) { StoreInteriorSteps<V>(out + i, V::loadu(q[0] + i)); });
    if (count == 2) {
        const V w0(w[0]), w1(w[1]);
        return CoveringSteps<W>(from, to, [&](int32_t i) {
            StoreInteriorSteps<V>(out + i, Blend(V::loadu(q[0] + i), V::loadu(q[1] + i), w0, w1));
        });
    }
    const V w0(w[0]), w1(w[1]), w2(w[2]), w3(w[3]);
    return CoveringSteps<W>(from, to, [&](int32_t i) {
        StoreInteriorSteps<V>(out + i,
                              Cubic(V::loadu(q[0] + i), V::loadu(q[1] + i), V::loadu(q[2] + i),
                                    V::loadu(q[3] + i), w0, w1, w2, w3));
    });
}

// ---- the exact 2x trilinear downscale ----
// Where every weight is one half and no tap is clamped, destination voxel i
// of a row blends the elements 2i and 2i + 1 of four source rows: rows 0, 1
// of one plane, 2, 3 of the next.

// The float32 passes at weight one half in the order of the separable
// resize: x, then y (LerpByDifference), then z (Blend with 1 - 1/2 and 1/2).
template <class V>
inline V HalvedPasses(const V* even, const V* odd) {
    const V half(0.5f);
    V x[4];
    for (int r = 0; r < 4; ++r) x[r] = LerpByDifference(even[r], odd[r], half);
    return Blend(LerpByDifference(x[0], x[1], half), LerpByDifference(x[2], x[3], half), half,
                 half);
}

// For 8u and 16u every pass above is exact in float32 (each value a
// multiple of 1/8 below 2^17), and the conversion adds 0.5000001 and
// truncates: the result is the sum of the eight taps plus 4, over 8. (The
// fixed-point passes of 8u give the same: 32, then 16 times the sums.)
template <class T>
inline T Halved(const T* const rows[4], int32_t i) {
    if constexpr (std::is_same<T, float>::value) {
        float even[4], odd[4];
        for (int r = 0; r < 4; ++r) {
            even[r] = rows[r][2 * i];
            odd[r] = rows[r][2 * i + 1];
        }
        return HalvedPasses(even, odd);
    } else {
        int32_t sum = 4;
        for (int r = 0; r < 4; ++r) sum += rows[r][2 * i] + rows[r][2 * i + 1];
        return static_cast<T>(sum >> 3);
    }
}

// Halved for the float32 outputs i .. i + V::kWidth - 1.
template <class V>
inline V HalvedLanes(const float* const rows[4], int32_t i) {
    V even[4], odd[4];
    for (int r = 0; r < 4; ++r) {
        const V a = V::loadu(rows[r] + 2 * i), b = V::loadu(rows[r] + 2 * i + V::kWidth);
        even[r] = evenLanes(a, b);
        odd[r] = oddLanes(a, b);
    }
    return HalvedPasses(even, odd);
}

// The sums plus 4, over 8, of the outputs i .. i + P::kWidth - 1 for 8u
// (P of int16 lanes) or 16u (P of int32 lanes): each lane of P holds a pair
// of adjacent source elements, their sum its low plus its high half.
template <class P, class T>
inline P HalvedSums(const T* const rows[4], int32_t i) {
    constexpr int kBits = 8 * sizeof(T);
    P sum(4);
    for (int r = 0; r < 4; ++r) {
        P pairs;
        if constexpr (sizeof(T) == 1)
            pairs = P::loadBytes(rows[r] + 2 * i);
        else
            pairs = P::loadu(reinterpret_cast<const int32_t*>(rows[r] + 2 * i));
        sum = sum + ((pairs & P((1 << kBits) - 1)) + shiftRightUnsigned(pairs, kBits));
    }
    return shiftRightUnsigned(sum, 3);
}

// The outputs a step of HalveRow: 2 P::kWidth for 8u (two sums packed
// together), V::kWidth for the others (P = V::Int for 16u).
template <class V, class P, class T>
constexpr int HalveStep() {
    if constexpr (sizeof(T) == 1)
        return 2 * P::kWidth;
    else
        return V::kWidth;
}

// out[i] = Halved(rows, i) for i in [0, count): whole steps (CoveringSteps),
// a row shorter than a step one by one.
template <class V, class P, class T>
void HalveRow(const T* const rows[4], int32_t count, T* out) {
    constexpr int kStep = HalveStep<V, P, T>();
    int32_t i = CoveringSteps<kStep>(0, count, [&](int32_t at) {
        if constexpr (std::is_same<T, float>::value)
            HalvedLanes<V>(rows, at).storeu(out + at);
        else if constexpr (sizeof(T) == 1)
            storeSaturated(out + at, HalvedSums<P>(rows, at), HalvedSums<P>(rows, at + kStep / 2));
        else
            storeSaturated(out + at, HalvedSums<P>(rows, at));
    });
    for (; i < count; ++i) out[i] = Halved(rows, i);
}

namespace sse2 {
extern const ResizeRowKernels kResizeRowKernels;
}  // namespace sse2

namespace avx2 {
extern const ResizeRowKernels kResizeRowKernels;
}  // namespace avx2

namespace avx512 {
extern const ResizeRowKernels kResizeRowKernels;
}  // namespace avx512

}  // namespace lumr
