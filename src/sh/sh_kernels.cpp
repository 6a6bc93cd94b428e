// SPDX-License-Identifier: Apache-2.0
#include "sh/sh_kernels.h"

#include "frame/isa.h"

namespace lumr {

const SHBlockKernels* ActiveSHBlockKernels() {
#if defined(LUMR_WIDE_KERNELS)
    // AVX-512: its eight-wide closed forms with AVX2's recurrence (built on
    // first use, after both tables are initialised).
    static const SHBlockKernels kAvx512 = {
        avx512::kSHDirectKernel.width, avx512::kSHDirectKernel.basis,
        avx2::kSHBlockKernels.recurrenceWidth, avx2::kSHBlockKernels.recurrence};
    static const SHBlockKernels* const kByLevel[] = {nullptr, &avx2::kSHBlockKernels, &kAvx512};
    return kByLevel[ActiveIsaIndex()];
#else
    return nullptr;
#endif
}

}  // namespace lumr
