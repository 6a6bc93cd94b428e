// SPDX-License-Identifier: Apache-2.0
// The tool's operations split into slabs of result planes, each slab one
// library call with the whole call's geometry, run on several threads. The
// slabs depend on the volume alone, never on the thread count, so every
// thread count writes the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "lumr.h"

namespace lumrapp {

// Slab boundaries for `depth` result planes: starts of slabs of a few planes
// each, enough slabs to keep many threads busy; the last slab ends at depth.
std::vector<int32_t> SlabStarts(int32_t depth);

// Runs work(first, last) for every slab [starts[i], starts[i + 1] or depth)
// on up to `threads` threads (the calling one among them). Returns what one
// call over the whole range would: the first negative status in slab order,
// else the largest warning.
Status ForEachSlab(const std::vector<int32_t>& starts, int32_t depth, int threads,
                   const std::function<Status(int32_t, int32_t)>& work);

// The number of processors this process may run on.
int AvailableThreads();

}  // namespace lumrapp
