// SPDX-License-Identifier: Apache-2.0
// The instruction-set level of the vector kernels, chosen once when the
// library loads: the widest level the processor (and the operating system)
// supports, lowered by the environment variable LUMR_ISA (sse2, avx2,
// avx512). A value that is unknown or above what the processor has is
// ignored. Every level gives byte-identical results; only speed differs.
#pragma once

namespace lumr {

enum class Isa : int { Sse2 = 0, Avx2 = 1, Avx512 = 2 };

// The level every kernel table is chosen by.
Isa ActiveIsa();

// The widest level this build has kernels for and the processor supports.
Isa DetectedIsa();

// The level LUMR_ISA = `request` gives on a processor of level `detected`
// (request may be null: not set).
Isa ChooseIsa(const char* request, Isa detected);

// Index of the active level into a table of one entry per level.
inline int ActiveIsaIndex() { return static_cast<int>(ActiveIsa()); }

}  // namespace lumr
