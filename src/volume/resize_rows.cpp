// SPDX-License-Identifier: Apache-2.0
// The row kernels of the resize on SSE2, four elements a step (they also
// finish what the wider levels' kernels leave of a span), and the choice of
// the active level's.
#include <cstdint>
#include <type_traits>

#include "frame/isa.h"
#include "simd/simd.h"
#include "volume/resize_row_kernels.h"

namespace lumr {

template <>
struct Taps<vfloat4> {
    template <class T>
    static vfloat4 at(const T* row, const int32_t* ix, int32_t offset) {
        return gather(row, ix, offset);
    }
};

namespace sse2 {
namespace {

template <class T>
int32_t XLinear(const T* row, int32_t /*length*/, const int32_t* ix, const float* fx, int32_t from,
                int32_t to, float* out) {
    return XLinearSteps<vfloat4>(row, ix, fx, from, to, out);
}
template <class T>
int32_t XCubic(const T* row, int32_t /*length*/, const int32_t* ix, const float* w, int32_t from,
               int32_t to, float* out) {
    return XCubicSteps<vfloat4>(row, ix, w, from, to, out);
}
template <class T>
int32_t NearestRow(const T* row, int32_t /*length*/, const int32_t* ix, int32_t from, int32_t to,
                   T* out) {
    for (int32_t i = from; i < to; ++i) out[i] = row[ix[i]];
    return to;
}
template <class T>
int32_t Z(const float* const* q, int count, const float* w, int32_t from, int32_t to, T* out) {
    return ZSteps<vfloat4>(q, count, w, from, to, out);
}
int32_t Y(const float* const* r, int count, const float* w, int32_t from, int32_t to, float* out) {
    return YSteps<vfloat4>(r, count, w, from, to, out);
}

// The lanes of HalvedSums: byte pairs in int16 lanes, 16u pairs in int32.
template <class T>
using PairLanes = std::conditional_t<sizeof(T) == 1, vshort8, vint4>;

template <class T>
constexpr ResizeTypeKernels<T> kTypeKernels = {XLinear<T>, XCubic<T>, Z<T>, NearestRow<T>,
                                               HalveRow<vfloat4, PairLanes<T>, T>};

}  // namespace

const ResizeRowKernels kResizeRowKernels = {kTypeKernels<uint8_t>, kTypeKernels<uint16_t>,
                                            kTypeKernels<float>, Y};

}  // namespace sse2

const ResizeRowKernels& ActiveResizeRowKernels() {
    static const ResizeRowKernels* const active =
        ActiveEntry(&sse2::kResizeRowKernels, LUMR_WIDE_ENTRY(&avx2::kResizeRowKernels),
                    LUMR_WIDE_ENTRY(&avx512::kResizeRowKernels));
    return *active;
}

}  // namespace lumr
