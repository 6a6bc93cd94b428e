// SPDX-License-Identifier: Apache-2.0
#include "alloc.h"

#include <cstdint>

#include "lumcore.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lumr {

namespace {

// Multiplies in 64 bits so the product cannot wrap; a byte size over INT32_MAX, such as
// 600,000,000 four-byte elements, gives null because lumMalloc takes an int32 size.
void* MallocElements(int32_t count, int64_t elementSize) {
    if (count < 1) return nullptr;
    int64_t bytes = static_cast<int64_t>(count) * elementSize;
    if (bytes > INT32_MAX) return nullptr;
    return lumMalloc(static_cast<int32_t>(bytes));
}

}  // namespace

void* MallocBytes(int32_t count) { return MallocElements(count, 1); }
void* Malloc32(int32_t count) { return MallocElements(count, 4); }
void* Malloc64(int32_t count) { return MallocElements(count, 8); }
void FreeBlock(void* block) { lumFree(block); }

void AdviseLargePages(void* block, int64_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLargePage = uintptr_t(1) << 21;
    // Null blocks and blocks under two large pages (4 MiB) get no hint.
    if (!block || bytes < int64_t(2 * kLargePage)) return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // Start is rounded up and end rounded down to 2 MiB, so only whole pages inside the block are
    // advised: start 0x1100000 with 5 MiB gives 0x1200000 to 0x1600000, two pages.
    const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (start + static_cast<uintptr_t>(bytes)) & ~(kLargePage - 1);
    if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace lumr
