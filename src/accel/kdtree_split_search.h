// SPDX-License-Identifier: Apache-2.0
// The surface-area split search on one axis of a node's cell.
#pragma once

#include <cstdint>

#include "accel/kdtree_sort.h"

namespace lumr {

// The events of a node's polygons on one axis, sorted by key (see
// kdtree_sort.h): a start and an end per polygon with extent on the axis
// (startCount of each), a planar event per polygon without. Event is a plain
// order key or a tagged event.
template <class Event>
struct SplitEvents {
    const Event* starts;
    const Event* ends;
    int32_t startCount;
    const Event* planar;
    int32_t planarCount;
};

// The cheapest candidate: its position, the polygon counts below and above,
// the side that takes planar polygons lying at the position, and its cost
// (scaled by the cell's surface, comparable with the cost of a leaf).
struct SplitChoice {
    bool found = false;
    double cost = 0.0;
    float position = 0.0f;
    int64_t below = 0;
    int64_t above = 0;
    bool planarBelow = false;
};

// The (scaled) cost above which a candidate cannot be the node's choice,
// and whether one costing exactly limit cannot be either: it would lose to
// the candidate of another axis or to a leaf. The sweep may pass over
// positions that cost more, so the choice it reports is then only exact when
// it is under the cutoff.
struct CostCutoff {
    double limit = __builtin_inf();
    bool excludesLimit = false;
};

// Searches the cell [b0, b1] on the axis; ea and eb are the cell's extents on
// the two other axes. Ties go to the candidate found first.
template <class Event>
SplitChoice SearchSplit(const SplitEvents<Event>& events, float b0, float b1, float ea, float eb,
                        const CostCutoff& cutoff);

extern template SplitChoice SearchSplit<uint32_t>(const SplitEvents<uint32_t>&, float, float, float,
                                                  float, const CostCutoff&);
extern template SplitChoice SearchSplit<TaggedEvent>(const SplitEvents<TaggedEvent>&, float, float,
                                                     float, float, const CostCutoff&);

}  // namespace lumr
