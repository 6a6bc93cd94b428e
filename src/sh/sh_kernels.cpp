// SPDX-License-Identifier: Apache-2.0
#include "sh/sh_kernels.h"

#include "frame/isa.h"
#include "sh/sh.h"

namespace lumr {
namespace {

// Two directions at a time on SSE2, as SHEvaluate2 takes them.
void Pair(const SHState* state, uint32_t order, const float* x, const float* y, const float* z,
          float* basis) {
    SHEvaluate2(state, order, x, y, z, basis, basis + SHBasisCount(order));
}

const SHBlockKernel kSse2Direct = {2, Pair};
const SHBlockKernel kSse2Recurrence = {2, Pair};

}  // namespace

const SHBlockKernel& ActiveSHBlockKernel(bool direct) {
    static const SHBlockKernel* const kDirect =
        ActiveEntry(&kSse2Direct, LUMR_WIDE_ENTRY(&avx2::kSHDirectKernel),
                    LUMR_WIDE_ENTRY(&avx512::kSHDirectKernel));
    static const SHBlockKernel* const kRecurrence =
        ActiveEntry(&kSse2Recurrence, LUMR_WIDE_ENTRY(&avx2::kSHRecurrenceKernel), nullptr);
    return direct ? *kDirect : *kRecurrence;
}

}  // namespace lumr
