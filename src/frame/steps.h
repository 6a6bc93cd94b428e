// SPDX-License-Identifier: Apache-2.0
// Spans of elements taken in whole vector steps.
#pragma once

#include <cstdint>

namespace lumr {

// Calls step(i) for i = from, from + W, ... while a whole step of W elements
// fits before `to`. A span at least W long that is not a multiple of W then
// takes one more step, at to - W: it overlaps the step before and writes the
// same values again, so a step must not read what it writes. Returns where
// the steps stopped: `to`, or `from` for a span shorter than W.
template <int W, class Step>
inline int32_t CoveringSteps(int32_t from, int32_t to, Step&& step) {
    int32_t i = from;
    for (; i + W <= to; i += W) step(i);
    if (i < to && to - from >= W) {
        step(to - W);
        i = to;
    }
    return i;
}

}  // namespace lumr
