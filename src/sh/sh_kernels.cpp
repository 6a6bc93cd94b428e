// SPDX-License-Identifier: Apache-2.0
#include "sh/sh_kernels.h"

#include "frame/isa.h"

namespace lumr {

const SHBlockKernels* ActiveSHBlockKernels() {
#if defined(LUMR_WIDE_KERNELS)
    static const SHBlockKernels* const kByLevel[] = {nullptr, &avx2::kSHBlockKernels,
                                                     &avx2::kSHBlockKernels};
    return kByLevel[ActiveIsaIndex()];
#else
    return nullptr;
#endif
}

}  // namespace lumr
