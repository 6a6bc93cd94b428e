// SPDX-License-Identifier: Apache-2.0
// The companion allocator: 64-byte aligned blocks from the C library's
// aligned allocation, which is itself thread-safe.
#include "lumcore.h"

#include <cstdlib>

extern "C" LUMCORE_API void* lumMalloc(int32_t size) {
    if (size < 1) return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment; computed
    // in size_t so that sizes near INT32_MAX do not wrap.
    std::size_t rounded = (static_cast<std::size_t>(size) + LUMCORE_ALIGNMENT - 1) &
                          ~std::size_t(LUMCORE_ALIGNMENT - 1);
    return std::aligned_alloc(LUMCORE_ALIGNMENT, rounded);
}

extern "C" LUMCORE_API void lumFree(void* block) { std::free(block); }
