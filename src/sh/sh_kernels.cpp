// SPDX-License-Identifier: Apache-2.0
#include "sh/sh_kernels.h"

#include "frame/isa.h"

namespace lumr {

// Each static below is initialized on the first call only, so every later call returns the kernel
// chosen then, with SHPairs as the first entry for both methods.
SHBlockKernel ActiveSHBlockKernel(bool direct) {
    static const SHBlockKernel kDirect = ActiveEntry<SHBlockKernel>(
        SHPairs, LUMR_WIDE_ENTRY(avx2::SHDirectBlocks), LUMR_WIDE_ENTRY(avx512::SHDirectBlocks));
    static const SHBlockKernel kRecurrence =
        ActiveEntry<SHBlockKernel>(SHPairs, LUMR_WIDE_ENTRY(avx2::SHRecurrenceBlocks), nullptr);
    return direct ? kDirect : kRecurrence;
}

}  // namespace lumr
