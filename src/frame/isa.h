// SPDX-License-Identifier: Apache-2.0
// The instruction-set level of the vector kernels: lumr::activeLevel() of
// lumr.hpp, the widest level the processor (and the operating system)
// supports, lowered by the environment variable LUMR_ISA (sse2, avx2,
// avx512), chosen once when the library loads. Programs that include lumr.hpp
// make the same choice with the same code. Every level gives byte-identical
// results; only speed differs.
#pragma once

#include "lumr.hpp"

namespace lumr {

// T itself, where a template argument is not to be deduced from it (the
// wider levels' entries may be given as nullptr).
template <class T>
struct NotDeduced {
    using type = T;
};

// The entry of `level` among one per level (kernel tables or functions): a
// wider level whose entry is null takes the next lower level's. The SSE2
// entry is always there.
template <class Entry>
Entry EntryForLevel(Level level, Entry sse2, typename NotDeduced<Entry>::type avx2,
                    typename NotDeduced<Entry>::type avx512) {
    const Entry byLevel[] = {sse2, avx2, avx512};
    for (int l = static_cast<int>(level); l > 0; --l)
        if (byLevel[l]) return byLevel[l];
    return sse2;
}

// The entry of the active level.
template <class Entry>
Entry ActiveEntry(Entry sse2, typename NotDeduced<Entry>::type avx2,
                  typename NotDeduced<Entry>::type avx512) {
    return EntryForLevel(activeLevel(), sse2, avx2, avx512);
}

}  // namespace lumr

// A wider level's entry where this build has the wider kernels (x86-64),
// else null: the wider kernels are not compiled in.
#if defined(LUMR_WIDE_KERNELS)
#define LUMR_WIDE_ENTRY(...) (__VA_ARGS__)
#else
#define LUMR_WIDE_ENTRY(...) nullptr
#endif
