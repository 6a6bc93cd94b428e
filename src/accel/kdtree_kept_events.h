// SPDX-License-Identifier: Apache-2.0
// The kept events of the SAH build: nodes of up to kKeptEventsMaxPolygons
// polygons sort the events of their polygons on all three axes once and
// hand them down to their children, where only the events of cut pieces are
// new and sorted. The lists live in one stack, the pending nodes' below the
// current node's.
#pragma once

#include <cstdint>

#include "accel/kdtree_memory.h"
#include "accel/kdtree_polygons.h"
#include "accel/kdtree_sort.h"
#include "accel/kdtree_split_search.h"
#include "lumr.h"

namespace lumr {
namespace sah {

// The events of a node on all three axes, sorted, tagged with the place of
// their polygon in the node's list, and kept in the event stack: for each
// axis its starts, ends and planar events, one list after the other. A split
// hands them down to the children: the events of polygons that go whole to
// a side stay in order, only those of the cut pieces are new and sorted.
struct NodeEvents {
    int64_t base = -1;  // first event in the event stack; -1: none kept
    int32_t starts[3] = {};
    int32_t planar[3] = {};

    bool kept() const { return base >= 0; }
    int64_t size() const {
        int64_t n = 0;
        for (int a = 0; a < 3; ++a) n += 2 * int64_t(starts[a]) + planar[a];
        return n;
    }
    // The lists of axis, in stack places: starts at [0], ends at [1],
    // planar events at [2].
    void Lists(int axis, int64_t place[3]) const {
        int64_t p = base;
        for (int a = 0; a < axis; ++a) p += 2 * int64_t(starts[a]) + planar[a];
        place[0] = p;
        place[1] = p + starts[axis];
        place[2] = p + 2 * int64_t(starts[axis]);
    }
};

// The sides a polygon of a node goes to when the node is split: its place in
// the list of child 0 (high word) and of child 1 (low word), each plus one,
// 0 for a side it does not go to. A cut polygon goes to both.
using PolygonSides = uint64_t;
constexpr uint32_t kNoSide = 0;
inline uint32_t SideOf(PolygonSides s, int child) {
    return child == 0 ? static_cast<uint32_t>(s >> 32) : static_cast<uint32_t>(s);
}

// The order keys of the lowest and highest coordinates of a node's
// polygons on one axis, by their place in its list.
struct AxisExtents {
    const uint32_t* lo;
    const uint32_t* hi;
};

class KeptEvents {
public:
    void UseLargePages() { stack_.UseLargePages(); }
    void Release() { stack_.Release(); }
    int64_t top() const { return stack_.top(); }
    void ResetTop(int64_t top) { stack_.ResetTop(top); }

    // Collects and sorts the events of the n polygons of a node on every
    // axis (from their bounds when given) and keeps them on top of the
    // stack, as *e.
    Status Keep(const Polygon* poly, const PolygonBounds* bounds, int64_t n, NodeEvents* e);

    // The kept lists of axis, for the split search.
    SplitEvents<TaggedEvent> Lists(const NodeEvents& e, int axis) const;

    // Room above the node's events for the sides of its n polygons and the
    // work of HandDown, for a split into nb and na polygons; null when it
    // cannot be had.
    PolygonSides* SidesRoom(int64_t n, int64_t nb, int64_t na);

    // The extents on axis of the node's n polygons, read from its events
    // into the room after the sides (which HandDown takes over): sorted
    // events in a row instead of vertices two pointers away.
    AxisExtents Extents(const NodeEvents& e, int axis, int64_t n);

    // The events of the node (e, n polygons) handed down to its two
    // children, whose polygon lists are child[0] (nb polygons) and
    // child[1], once the sides in SidesRoom are filled. The children's events take the place
    // of the node's, child 0's first.
    void HandDown(const NodeEvents& e, int64_t n, int64_t nb, const Polygon* const child[2],
                  NodeEvents* childEvents[2]);

private:
    GrowingStack<TaggedEvent> stack_;
};

}  // namespace sah
}  // namespace lumr
