// SPDX-License-Identifier: Apache-2.0
#include "accel/kdtree_sort.h"

#include <type_traits>
#include <utility>

namespace lumr {
namespace {

constexpr int kDigitBits[3] = {11, 11, 10};
constexpr int kDigitShift[3] = {0, 11, 22};

// One scatter pass on a digit whose bucket offsets are already summed.
template <class Event>
void Scatter(const Event* src, Event* dst, int32_t count, int shift, uint32_t mask,
             int32_t* offset) {
    for (int32_t i = 0; i < count; ++i) dst[offset[(EventKey(src[i]) >> shift) & mask]++] = src[i];
}

// Radix sort with the three digit histograms counted in one read. A digit
// on which every key agrees leaves the order as it is and is skipped.
template <class Event>
void RadixSort(Event** keys, Event** scratch, int32_t count) {
    static_assert(kDigitBits[0] + kDigitBits[1] + kDigitBits[2] == 32, "digits cover the key");
    int32_t histogram[3][1 << 11] = {};
    const Event* src = *keys;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t k = EventKey(src[i]);
        ++histogram[0][k & 0x7FF];
        ++histogram[1][(k >> 11) & 0x7FF];
        ++histogram[2][k >> 22];
    }
    for (int d = 0; d < 3; ++d) {
        const uint32_t mask = (1u << kDigitBits[d]) - 1;
        int32_t* offset = histogram[d];
        if (offset[(EventKey(src[0]) >> kDigitShift[d]) & mask] == count) continue;
        int32_t sum = 0;
        for (uint32_t b = 0; b <= mask; ++b) {
            const int32_t n = offset[b];
            offset[b] = sum;
            sum += n;
        }
        Scatter(*keys, *scratch, count, kDigitShift[d], mask, offset);
        std::swap(*keys, *scratch);
        src = *keys;
    }
}

template <class Event>
void InsertionSort(Event* a, int32_t lo, int32_t hi) {
    for (int32_t i = lo + 1; i <= hi; ++i) {
        const Event v = a[i];
        int32_t j = i - 1;
        for (; j >= lo && a[j] > v; --j) a[j + 1] = a[j];
        a[j + 1] = v;
    }
}

// Quicksort with the median of three as pivot; runs of fewer than 10 keys are
// left to insertion sort. The smaller side is sorted first by recursion, so
// the depth stays logarithmic. Tagged events compare as whole words, which
// orders them by key.
template <class Event>
void QuickSort(Event* a, int32_t lo, int32_t hi) {
    while (hi - lo + 1 >= 10) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (a[mid] < a[lo]) std::swap(a[mid], a[lo]);
        if (a[hi] < a[lo]) std::swap(a[hi], a[lo]);
        if (a[hi] < a[mid]) std::swap(a[hi], a[mid]);
        const Event pivot = a[mid];
        // a[lo] <= pivot <= a[hi] bound both scans.
        int32_t i = lo, j = hi;
        for (;;) {
            do ++i;
            while (a[i] < pivot);
            do --j;
            while (a[j] > pivot);
            if (i >= j) break;
            std::swap(a[i], a[j]);
        }
        // [lo, j] <= pivot <= [j + 1, hi]
        if (j - lo < hi - j) {
            QuickSort(a, lo, j);
            lo = j + 1;
        } else {
            QuickSort(a, j + 1, hi);
            hi = j;
        }
    }
    InsertionSort(a, lo, hi);
}

// Sorts by rank into *scratch and exchanges the pointers: each event goes
// to the place given by the number of events that come before it (those
// of a smaller word, and those of the same word earlier in the list),
// counted without a branch. On the short lists of the pieces of a split
// that is cheaper than insertion sort, whose loops end at places that no
// branch predictor can learn. The tagged events of a list are distinct
// words (a polygon has one event in a list), so their ranks are counted in
// one loop over the whole list, whose length the predictor learns.
template <class Event>
void RankSort(Event** keys, Event** scratch, int32_t count) {
    const Event* a = *keys;
    Event* out = *scratch;
    for (int32_t i = 0; i < count; ++i) {
        int32_t rank = 0;
        if constexpr (std::is_same_v<Event, TaggedEvent>) {
            for (int32_t j = 0; j < count; ++j) rank += a[j] < a[i];
        } else {
            for (int32_t j = 0; j < i; ++j) rank += a[j] <= a[i];
            for (int32_t j = i + 1; j < count; ++j) rank += a[j] < a[i];
        }
        out[rank] = a[i];
    }
    std::swap(*keys, *scratch);
}

}  // namespace

template <class Event>
void SortKeys(Event** keys, Event** scratch, int32_t count) {
    if (count <= kRankSortThreshold) {
        if (count > 1) RankSort(keys, scratch, count);
    } else if (count <= kRadixSortThreshold) {
        QuickSort(*keys, 0, count - 1);
    } else {
        RadixSort(keys, scratch, count);
    }
}

template void SortKeys<uint32_t>(uint32_t**, uint32_t**, int32_t);
template void SortKeys<TaggedEvent>(TaggedEvent**, TaggedEvent**, int32_t);

}  // namespace lumr
