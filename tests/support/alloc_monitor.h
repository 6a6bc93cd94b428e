// SPDX-License-Identifier: Apache-2.0
// Counts the library's lumMalloc / lumFree calls and makes a chosen one fail.
//
// Every test executable defines lumMalloc and lumFree itself (see
// alloc_monitor.cpp). The dynamic linker binds the library's references to
// these definitions, which count each call and forward to the real lumcore.
#pragma once

#include <cstdint>

namespace lumrtest {

struct AllocStats {
    int64_t mallocCalls;  // lumMalloc calls, failed ones included
    int64_t freeCalls;    // lumFree calls, null pointers included
    int64_t liveBlocks;   // blocks handed out and not yet released
};

// Clears the counters and disables fault injection.
void ResetAllocMonitor();
AllocStats GetAllocStats();
// Makes the n-th lumMalloc call after the last reset (1-based) return null;
// 0 disables fault injection.
void FailAllocationNumber(int64_t n);

}  // namespace lumrtest
