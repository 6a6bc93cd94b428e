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

// An event that remembers its polygon: the order key in the high word, the
// polygon's place in its node's list in the low word, so that the order of
// events is the order of their keys.
using TaggedEvent = uint64_t;

inline TaggedEvent MakeTaggedEvent(uint32_t key, uint32_t polygon) {
    return uint64_t(key) << 32 | polygon;
}
inline uint32_t EventKey(uint32_t key) { return key; }
inline uint32_t EventKey(TaggedEvent event) { return static_cast<uint32_t>(event >> 32); }
inline uint32_t EventPolygon(TaggedEvent event) { return static_cast<uint32_t>(event); }

// Lists up to this long are sorted by rank, longer ones up to the next
// threshold by quicksort, and the rest by radix sort.
constexpr int32_t kRankSortThreshold = 32;
constexpr int32_t kRadixSortThreshold = 320;

// Sorts the count events of *keys by key, ascending (the order of equal keys
// is left open; tagged events must be distinct words). Above the radix
// threshold a least-significant-digit radix sort on the key (digits of 11,
// 11 and 10 bits; digits that every key shares are skipped), and up to the
// rank threshold a sort by rank, run between *keys and *scratch and may
// exchange the two pointers, so that *keys names the sorted list and
// *scratch the free array afterwards; the lists between are sorted in place.
template <class Event>
void SortKeys(Event** keys, Event** scratch, int32_t count);

extern template void SortKeys<uint32_t>(uint32_t**, uint32_t**, int32_t);
extern template void SortKeys<TaggedEvent>(TaggedEvent**, TaggedEvent**, int32_t);

}  // namespace lumr
