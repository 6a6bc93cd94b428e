// SPDX-License-Identifier: Apache-2.0
#include "accel/kdtree_sort.h"

#include <utility>

namespace lumr {
namespace {

// One counting pass on the bits [shift, shift + width) from src to dst.
template <int kWidth>
void RadixPass(const uint32_t* src, uint32_t* dst, int32_t count, int shift) {
    int32_t offset[1 << kWidth] = {};
    constexpr uint32_t mask = (1u << kWidth) - 1;
    for (int32_t i = 0; i < count; ++i) ++offset[(src[i] >> shift) & mask];
    int32_t sum = 0;
    for (int32_t& o : offset) {
        int32_t n = o;
        o = sum;
        sum += n;
    }
    for (int32_t i = 0; i < count; ++i) dst[offset[(src[i] >> shift) & mask]++] = src[i];
}

void InsertionSort(uint32_t* a, int32_t lo, int32_t hi) {
    for (int32_t i = lo + 1; i <= hi; ++i) {
        uint32_t v = a[i];
        int32_t j = i - 1;
        for (; j >= lo && a[j] > v; --j) a[j + 1] = a[j];
        a[j + 1] = v;
    }
}

// Quicksort with the median of three as pivot; runs of fewer than 10 keys are
// left to insertion sort. The smaller side is sorted first by recursion, so
// the depth stays logarithmic.
void QuickSort(uint32_t* a, int32_t lo, int32_t hi) {
    while (hi - lo + 1 >= 10) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (a[mid] < a[lo]) std::swap(a[mid], a[lo]);
        if (a[hi] < a[lo]) std::swap(a[hi], a[lo]);
        if (a[hi] < a[mid]) std::swap(a[hi], a[mid]);
        const uint32_t pivot = a[mid];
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

}  // namespace

void SortKeys(uint32_t** keys, uint32_t** scratch, int32_t count) {
    if (count <= kRadixSortThreshold) {
        if (count > 1) QuickSort(*keys, 0, count - 1);
        return;
    }
    RadixPass<11>(*keys, *scratch, count, 0);
    RadixPass<11>(*scratch, *keys, count, 11);
    RadixPass<10>(*keys, *scratch, count, 22);
    std::swap(*keys, *scratch);
}

}  // namespace lumr
