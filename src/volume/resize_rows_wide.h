// SPDX-License-Identifier: Apache-2.0
// The row kernels of the resize on the wider levels, written once over the
// level's lane types (V with V::Int), each level instantiating them in its
// own file: V::kWidth elements a step, the same step forms as the SSE2
// kernels on vfloat4; the four-wide kernels finish each span. The x pass and
// the nearest gather pick their voxels out of a window of consecutive ones
// where the columns' voxels fit in one (the hardware gather is slower here
// than scalar loads). A level provides Taps<V>::at (one voxel per lane),
// Taps<V>::load (consecutive voxels), Taps<V>::BytePairs (int16 lanes for
// the 8u halving), permute(V, V::Int) and storeSaturated(T*, V::Int).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/steps.h"
#include "volume/resize_row_kernels.h"

namespace lumr {

// The taps of the columns k .. k + W - 1 (W = V::kWidth) from a window of up
// to 3 W consecutive elements: when the columns' taps lie in row[first ..
// first + 3 W - 1] (first = ix[k] + the lowest tap offset, all within the
// row), tap offset o of lane i is window element ix[k + i] - first + o,
// picked from the window's parts of W by permutes.
template <class V>
class TapWindow {
    using I = typename V::Int;
    static constexpr int W = V::kWidth;

public:
    // lowest, highest: the tap offsets the columns read (0, 1 or -1, 2).
    template <class T>
    bool Load(const T* row, int32_t length, const int32_t* ix, int lowest, int highest) {
        const int32_t first = ix[0] + lowest;
        const int32_t span = ix[W - 1] + highest - first + 1;
        parts_ = span <= 2 * W ? 2 : 3;
        if (first < 0 || span > 3 * W || first + W * parts_ > length) return false;
        // Loaded part by part: a loop over the parts compiles to a block copy
        // through memory for float rows.
        part_[0] = Taps<V>::load(row + first);
        part_[1] = Taps<V>::load(row + first + W);
        if (parts_ == 3) part_[2] = Taps<V>::load(row + first + 2 * W);
        d_ = I::loadu(ix) - I(first);
        return true;
    }
    V Tap(int offset) const {
        const I at = d_ + I(offset);
        V v = select(at < I(W), permute(part_[0], at), permute(part_[1], at));
        if (parts_ == 3) v = select(at < I(2 * W), v, permute(part_[2], at));
        return v;
    }

private:
    V part_[3];
    int parts_ = 2;
    I d_;
};

// The weights of tap j of the columns k .. k + W - 1 (groups of four).
template <class V>
inline V CubicWeightsAt(const float* w, int32_t k, int j) {
    size_t at[V::kWidth / 4];
    for (int g = 0; g < V::kWidth / 4; ++g) at[g] = size_t(4 * (k + 4 * g) + 4 * j);
    return V::loadRows(w, at);
}

template <class V>
struct WideResizeRows {
    static constexpr int W = V::kWidth;

    template <class T>
    static int32_t XLinear(const T* row, int32_t length, const int32_t* ix, const float* fx,
                           int32_t k, int32_t to, float* out) {
        TapWindow<V> window;
        k = CoveringSteps<W>(k, to, [&](int32_t at) {
            V a, b;
            if (window.Load(row, length, ix + at, 0, 1)) {
                a = window.Tap(0);
                b = window.Tap(1);
            } else {
                a = Taps<V>::at(row, ix + at, 0);
                b = Taps<V>::at(row, ix + at, 1);
            }
            LerpByDifference(a, b, V::loadu(fx + at)).storeu(out + at);
        });
        return sse2::kResizeRowKernels.of<T>().xLinear(row, length, ix, fx, k, to, out);
    }

    template <class T>
    static int32_t XCubic(const T* row, int32_t length, const int32_t* ix, const float* w,
                          int32_t k, int32_t to, float* out) {
        TapWindow<V> window;
        for (; k + W <= to; k += W) {
            V t[4];
            if (window.Load(row, length, ix + k, -1, 2)) {
                for (int j = 0; j < 4; ++j) t[j] = window.Tap(j - 1);
            } else {
                for (int j = 0; j < 4; ++j) t[j] = Taps<V>::at(row, ix + k, j - 1);
            }
            Cubic(t[0], t[1], t[2], t[3], CubicWeightsAt<V>(w, k, 0), CubicWeightsAt<V>(w, k, 1),
                  CubicWeightsAt<V>(w, k, 2), CubicWeightsAt<V>(w, k, 3))
                .storeu(out + k);
        }
        return sse2::kResizeRowKernels.of<T>().xCubic(row, length, ix, w, k, to, out);
    }

    // Each lane's voxel, converted to float32 and back (exact for every type).
    template <class T>
    static int32_t NearestRow(const T* row, int32_t length, const int32_t* ix, int32_t i,
                              int32_t to, T* out) {
        TapWindow<V> window;
        i = CoveringSteps<W>(i, to, [&](int32_t at) {
            const V v = window.Load(row, length, ix + at, 0, 0) ? window.Tap(0)
                                                                : Taps<V>::at(row, ix + at, 0);
            if constexpr (std::is_same<T, float>::value)
                v.storeu(out + at);
            else
                storeSaturated(out + at, truncToInt(v));
        });
        return sse2::kResizeRowKernels.of<T>().nearestRow(row, length, ix, i, to, out);
    }

    template <class T>
    static int32_t Z(const float* const* q, int count, const float* w, int32_t from, int32_t to,
                     T* out) {
        const int32_t i = ZSteps<V>(q, count, w, from, to, out);
        return sse2::kResizeRowKernels.of<T>().z(q, count, w, i, to, out);
    }

    static int32_t Y(const float* const* r, int count, const float* w, int32_t from, int32_t to,
                     float* out) {
        const int32_t k = YSteps<V>(r, count, w, from, to, out);
        return sse2::kResizeRowKernels.y(r, count, w, k, to, out);
    }

    template <class T>
    using PairLanes =
        std::conditional_t<sizeof(T) == 1, typename Taps<V>::BytePairs, typename V::Int>;

    template <class T>
    static constexpr ResizeTypeKernels<T> kTypeKernels = {
        XLinear<T>, XCubic<T>, Z<T>, NearestRow<T>, HalveRow<V, PairLanes<T>, T>};
    static constexpr ResizeRowKernels kKernels = {kTypeKernels<uint8_t>, kTypeKernels<uint16_t>,
                                                  kTypeKernels<float>, Y};
};

}  // namespace lumr
