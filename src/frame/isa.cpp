// SPDX-License-Identifier: Apache-2.0
#include "frame/isa.h"

#include <cstdlib>
#include <cstring>

namespace lumr {

Isa DetectedIsa() {
#if defined(LUMR_WIDE_KERNELS)
    // The builtins test the processor's flags and whether the operating
    // system saves the wider registers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx2"))
        return Isa::Avx512;
    if (__builtin_cpu_supports("avx2")) return Isa::Avx2;
#endif
    return Isa::Sse2;
}

Isa ChooseIsa(const char* request, Isa detected) {
    if (!request) return detected;
    static const struct {
        const char* name;
        Isa level;
    } kNames[] = {{"sse2", Isa::Sse2}, {"avx2", Isa::Avx2}, {"avx512", Isa::Avx512}};
    for (const auto& n : kNames)
        if (std::strcmp(request, n.name) == 0)
            return static_cast<int>(n.level) < static_cast<int>(detected) ? n.level : detected;
    return detected;
}

namespace {
// Chosen during the library's load, before any exported function runs.
const Isa gActive = ChooseIsa(std::getenv("LUMR_ISA"), DetectedIsa());
}  // namespace

Isa ActiveIsa() { return gActive; }

}  // namespace lumr
