// SPDX-License-Identifier: Apache-2.0
#include "alloc.h"

#include <cstdint>

#include "lumcore.h"

namespace lumr {

namespace {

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

}  // namespace lumr
