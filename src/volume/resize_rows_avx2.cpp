// SPDX-License-Identifier: Apache-2.0
// The row kernels of the resize on AVX2, eight elements a step
// (resize_rows_wide.h).
#include <cstdint>

#include "simd/simd_avx2.h"
#include "volume/resize_rows_wide.h"

namespace lumr {

template <>
struct Taps<avx2::vfloat8> {
    using BytePairs = avx2::vshort16;
    template <class T>
    static avx2::vfloat8 at(const T* row, const int32_t* ix, int32_t offset) {
        return avx2::gather(row, ix, offset);
    }
    template <class T>
    static avx2::vfloat8 load(const T* p) {
        return avx2::loadAsFloat(p);
    }
};

namespace avx2 {

const ResizeRowKernels kResizeRowKernels = WideResizeRows<vfloat8>::kKernels;

}  // namespace avx2
}  // namespace lumr
