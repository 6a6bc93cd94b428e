// SPDX-License-Identifier: Apache-2.0
#include "slabs.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace lumrapp {

std::vector<int32_t> SlabStarts(int32_t depth) {
    // About 64 slabs: enough for every core of a large workstation to take
    // a few, few enough that each call keeps whole planes of work.
    const int32_t planes = std::max<int32_t>(1, (depth + 63) / 64);
    std::vector<int32_t> starts;
    for (int32_t z = 0; z < depth; z += planes) starts.push_back(z);
    return starts;
}

Status ForEachSlab(const std::vector<int32_t>& starts, int32_t depth, int threads,
                   const std::function<Status(int32_t, int32_t)>& work) {
    const size_t count = starts.size();
    std::vector<Status> status(count, StatusOk);
    std::atomic<size_t> next{0};
    auto run = [&] {
        // Threads claim slab indices from the shared atomic counter. Each slab's status goes to
        // its own entry, so no lock is taken, and a slab's last plane is the next start or depth.
        for (size_t i; (i = next.fetch_add(1)) < count;)
            status[i] = work(starts[i], i + 1 < count ? starts[i + 1] : depth);
    };
    std::vector<std::thread> helpers;
    // The calling thread also runs slabs, so only threads - 1 helpers start, and never more than
    // there are slabs.
    const size_t extra = std::min(count, static_cast<size_t>(std::max(threads, 1))) - 1;
    for (size_t t = 0; t < extra; ++t) helpers.emplace_back(run);
    run();
    for (std::thread& t : helpers) t.join();
    Status worst = StatusOk;
    for (Status s : status) {
        if (s < 0) return s;
        worst = std::max(worst, s);
    }
    return worst;
}

int AvailableThreads() {
    cpu_set_t set;
    // The affinity mask is preferred. hardware_concurrency may report 0, hence the floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace lumrapp
