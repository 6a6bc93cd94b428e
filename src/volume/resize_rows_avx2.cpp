// SPDX-License-Identifier: Apache-2.0
// The row kernels of the resize on AVX2: eight elements a step, the same step
// forms on vfloat8 as the SSE2 kernels on vfloat4; the four-wide kernels
// finish each span. The x pass and the nearest gather pick their voxels out
// of a window of consecutive ones where the columns' voxels fit in one.
#include <cstdint>
#include <type_traits>

#include "frame/steps.h"
#include "simd/simd_avx2.h"
#include "volume/resize_row_kernels.h"

namespace lumr {

template <>
struct Taps<avx2::vfloat8> {
    template <class T>
    static avx2::vfloat8 at(const T* row, const int32_t* ix, int32_t offset) {
        return avx2::gather(row, ix, offset);
    }
};

namespace avx2 {
namespace {

// The taps of eight columns k .. k + 7 from a window of up to 24 consecutive
// elements: when the columns' taps lie in row[first .. first + 23] (first =
// ix[k] + lowest tap offset, all within the row), tap offset o of lane i is
// window element ix[k + i] - first + o, picked from the window's parts of
// eight by permutes. (The hardware gather is slower here than scalar loads.)
class TapWindow {
public:
    // lowest, highest: the tap offsets the columns read (0, 1 or -1, 2).
    template <class T>
    bool Load(const T* row, int32_t length, const int32_t* ix, int lowest, int highest) {
        const int32_t first = ix[0] + lowest;
        const int32_t span = ix[7] + highest - first + 1;
        parts_ = span <= 16 ? 2 : 3;
        if (first < 0 || span > 24 || first + 8 * parts_ > length) return false;
        // Loaded part by part: a loop over the parts compiles to a block copy
        // through memory for float rows.
        part_[0] = loadAsFloat(row + first);
        part_[1] = loadAsFloat(row + first + 8);
        if (parts_ == 3) part_[2] = loadAsFloat(row + first + 16);
        d_ = vint8::loadu(ix) - vint8(first);
        return true;
    }
    vfloat8 Tap(int offset) const {
        const vint8 at = d_ + vint8(offset);
        vfloat8 v = select(at < vint8(8), permute(part_[0], at), permute(part_[1], at));
        if (parts_ == 3) v = select(at < vint8(16), v, permute(part_[2], at));
        return v;
    }

private:
    vfloat8 part_[3];
    int parts_ = 2;
    vint8 d_;
};

// The weights of tap j of columns k .. k + 7 (two groups of four).
inline vfloat8 CubicWeights8(const float* w, int32_t k, int j) {
    const size_t at[2] = {size_t(4 * k + 4 * j), size_t(4 * (k + 4) + 4 * j)};
    return vfloat8::loadRows(w, at);
}

template <class T>
int32_t XLinear(const T* row, int32_t length, const int32_t* ix, const float* fx, int32_t k,
                int32_t to, float* out) {
    TapWindow window;
    k = CoveringSteps<8>(k, to, [&](int32_t at) {
        vfloat8 a, b;
        if (window.Load(row, length, ix + at, 0, 1)) {
            a = window.Tap(0);
            b = window.Tap(1);
        } else {
            a = gather(row, ix + at, 0);
            b = gather(row, ix + at, 1);
        }
        LerpByDifference(a, b, vfloat8::loadu(fx + at)).storeu(out + at);
    });
    return sse2::kResizeRowKernels.of<T>().xLinear(row, length, ix, fx, k, to, out);
}

template <class T>
int32_t XCubic(const T* row, int32_t length, const int32_t* ix, const float* w, int32_t k,
               int32_t to, float* out) {
    TapWindow window;
    for (; k + 8 <= to; k += 8) {
        vfloat8 t[4];
        if (window.Load(row, length, ix + k, -1, 2)) {
            for (int j = 0; j < 4; ++j) t[j] = window.Tap(j - 1);
        } else {
            for (int j = 0; j < 4; ++j) t[j] = gather(row, ix + k, j - 1);
        }
        Cubic(t[0], t[1], t[2], t[3], CubicWeights8(w, k, 0), CubicWeights8(w, k, 1),
              CubicWeights8(w, k, 2), CubicWeights8(w, k, 3))
            .storeu(out + k);
    }
    return sse2::kResizeRowKernels.of<T>().xCubic(row, length, ix, w, k, to, out);
}

// Each lane's voxel, converted to float32 and back (exact for every type).
template <class T>
int32_t NearestRow(const T* row, int32_t length, const int32_t* ix, int32_t i, int32_t to, T* out) {
    TapWindow window;
    i = CoveringSteps<8>(i, to, [&](int32_t at) {
        const vfloat8 v =
            window.Load(row, length, ix + at, 0, 0) ? window.Tap(0) : gather(row, ix + at);
        if constexpr (std::is_same<T, float>::value)
            v.storeu(out + at);
        else
            storeSaturated(out + at, truncToInt(v));
    });
    return sse2::kResizeRowKernels.of<T>().nearestRow(row, length, ix, i, to, out);
}

template <class T>
int32_t Z(const float* const* q, int count, const float* w, int32_t from, int32_t to, T* out) {
    const int32_t i = ZSteps<vfloat8>(q, count, w, from, to, out);
    return sse2::kResizeRowKernels.of<T>().z(q, count, w, i, to, out);
}

int32_t Y(const float* const* r, int count, const float* w, int32_t from, int32_t to, float* out) {
    const int32_t k = YSteps<vfloat8>(r, count, w, from, to, out);
    return sse2::kResizeRowKernels.y(r, count, w, k, to, out);
}

template <class T>
constexpr ResizeTypeKernels<T> kTypeKernels = {XLinear<T>, XCubic<T>, Z<T>, NearestRow<T>};

}  // namespace

const ResizeRowKernels kResizeRowKernels = {kTypeKernels<uint8_t>, kTypeKernels<uint16_t>,
                                            kTypeKernels<float>, Y};

}  // namespace avx2
}  // namespace lumr
