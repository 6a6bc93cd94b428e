// SPDX-License-Identifier: Apache-2.0
// The surface-area split search on one axis of a node's cell.
#pragma once

#include <cstdint>

namespace lumr {

// The events of a node's polygons on one axis as sorted order keys (see
// kdtree_sort.h): a start and an end per polygon with extent on the axis
// (startCount of each), a planar event per polygon without.
struct SplitEvents {
    const uint32_t* starts;
    const uint32_t* ends;
    int32_t startCount;
    const uint32_t* planar;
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

// Searches the cell [b0, b1] on the axis; ea and eb are the cell's extents on
// the two other axes. Ties go to the candidate found first.
SplitChoice SearchSplit(const SplitEvents& events, float b0, float b1, float ea, float eb);

}  // namespace lumr
