// SPDX-License-Identifier: Apache-2.0
#include "alloc_monitor.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "lumcore.h"

namespace {

// Counters shared by the two interposed functions and the lumrtest accessors; atomics let
// allocations from several threads be counted without a lock.
std::atomic<int64_t> gMallocCalls{0};
std::atomic<int64_t> gFreeCalls{0};
std::atomic<int64_t> gLiveBlocks{0};
// Number of the lumMalloc call to fail. The call counter is incremented before the comparison, so
// the first call is number 1 and the value 0 never matches.
std::atomic<int64_t> gFailAt{0};

using MallocFn = void* (*)(int32_t);
using FreeFn = void (*)(void*);

template <class Fn>
Fn RealFunction(const char* name) {
    // RTLD_NEXT skips this executable's own definition and finds the library's, so each wrapper
    // forwards instead of calling itself.
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "alloc monitor: the real %s was not found\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* lumMalloc(int32_t size) {
    static const MallocFn real = RealFunction<MallocFn>("lumMalloc");
    int64_t number = ++gMallocCalls;
    // An injected failure returns null without reaching the real allocator, so it raises
    // mallocCalls but never liveBlocks.
    if (number == gFailAt.load()) return nullptr;
    void* block = real(size);
    if (block) ++gLiveBlocks;
    return block;
}

extern "C" __attribute__((visibility("default"))) void lumFree(void* block) {
    static const FreeFn real = RealFunction<FreeFn>("lumFree");
    ++gFreeCalls;
    // Freeing null counts as a call but leaves liveBlocks unchanged, matching the lumMalloc side,
    // which counts only non-null blocks.
    if (block) --gLiveBlocks;
    real(block);
}

namespace lumrtest {

void ResetAllocMonitor() {
    gMallocCalls = 0;
    gFreeCalls = 0;
    gLiveBlocks = 0;
    gFailAt = 0;
}

AllocStats GetAllocStats() { return {gMallocCalls.load(), gFreeCalls.load(), gLiveBlocks.load()}; }

void FailAllocationNumber(int64_t n) { gFailAt = n; }

}  // namespace lumrtest
