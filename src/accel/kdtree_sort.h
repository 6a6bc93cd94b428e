// SPDX-License-Identifier: Apache-2.0
// Sorting of split-event positions. Positions are held as order keys: the
// float32 bit pattern with all bits inverted for negative values and the sign
// bit set for the others, so that unsigned order equals float order (and
// every pattern, NaNs included, has a place in it).
#pragma once

#include <cstdint>
#include <cstring>

namespace lumr {

inline uint32_t OrderKey(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

inline float FromOrderKey(uint32_t key) {
    uint32_t u = (key & 0x80000000u) ? (key & 0x7FFFFFFFu) : ~key;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Lists longer than this are radix sorted.
constexpr int32_t kRadixSortThreshold = 320;

// Sorts the count keys of *keys ascending. Above the threshold a three-pass
// least-significant-digit radix sort (11, 11, 10 bits) runs through *scratch
// and the two pointers are exchanged, so that *keys names the sorted list and
// *scratch the free array afterwards; shorter lists are sorted in place.
void SortKeys(uint32_t** keys, uint32_t** scratch, int32_t count);

}  // namespace lumr
