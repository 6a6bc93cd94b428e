// SPDX-License-Identifier: Apache-2.0
// The row kernels of the resize on AVX-512, sixteen elements a step
// (resize_rows_wide.h); the 8u halving takes the AVX2 int16 lanes.
#include <cstdint>

#include "simd/simd_avx2.h"
#include "simd/simd_avx512.h"
#include "volume/resize_rows_wide.h"

namespace lumr {

template <>
struct Taps<avx512::vfloat16> {
    using BytePairs = avx2::vshort16;
    template <class T>
    static avx512::vfloat16 at(const T* row, const int32_t* ix, int32_t offset) {
        return avx512::gather(row, ix, offset);
    }
    template <class T>
    static avx512::vfloat16 load(const T* p) {
        return avx512::loadAsFloat(p);
    }
};

namespace avx512 {

const ResizeRowKernels kResizeRowKernels = WideResizeRows<vfloat16>::kKernels;

}  // namespace avx512
}  // namespace lumr
