// SPDX-License-Identifier: Apache-2.0
#include "accel/kdtree_kept_events.h"

#include <cstring>

namespace lumr {
namespace sah {
namespace {

// Merges the sorted runs a[0 .. na) and b[0 .. nb) into out, where b lies at
// out + na, each event of a before the events of b of the same key. a holds
// the few events of cut pieces: the events of b move down in runs whose
// ends are rare branches, and the part of b after the last event of a is in
// place already.
void MergeInto(const TaggedEvent* a, int64_t na, TaggedEvent* out, int64_t nb) {
    const TaggedEvent* b = out + na;
    int64_t j = 0, w = 0;
    for (int64_t i = 0; i < na; ++i) {
        const uint32_t key = EventKey(a[i]);
        while (j < nb && EventKey(b[j]) < key) out[w++] = b[j++];
        out[w++] = a[i];
    }
}

// The events of a polygon on axis, tagged with place: a start and an end
// when it has extent on the axis, else a planar event.
void PolygonEvents(float lo, float hi, uint32_t place, TaggedEvent* starts, TaggedEvent* ends,
                   TaggedEvent* planar, int32_t* ns, int32_t* np) {
    if (lo < hi) {
        starts[*ns] = MakeTaggedEvent(OrderKey(lo), place);
        ends[(*ns)++] = MakeTaggedEvent(OrderKey(hi), place);
    } else {
        planar[(*np)++] = MakeTaggedEvent(OrderKey(lo), place);
    }
}
void PolygonEvents(const Polygon& p, int axis, uint32_t place, TaggedEvent* starts,
                   TaggedEvent* ends, TaggedEvent* planar, int32_t* ns, int32_t* np) {
    PolygonEvents(p.lo(axis), p.hi(axis), place, starts, ends, planar, ns, np);
}

// Sorts the three lists of one axis; the sort may exchange a list with the
// scratch array.
void SortLists(TaggedEvent* list[3], TaggedEvent** scratch, int32_t ns, int32_t np) {
    SortKeys(&list[0], scratch, ns);
    SortKeys(&list[1], scratch, ns);
    SortKeys(&list[2], scratch, np);
}

// Sorted event lists of one axis: starts, ends and planar events.
struct EventLists {
    TaggedEvent* list[3];
    int32_t count[3];
};

// The events on axis of the pieces that child c (its polygon list) got from
// the nc cut polygons, sorted, in room (4 nc events).
EventLists SortedPieceEvents(const PolygonSides* cuts, int64_t nc, const Polygon* child, int c,
                             int axis, TaggedEvent* room) {
    EventLists e = {{room, room + nc, room + 2 * nc}, {}};
    TaggedEvent* scratch = room + 3 * nc;
    int32_t ns = 0, np = 0;
    for (int64_t j = 0; j < nc; ++j) {
        const uint32_t place = SideOf(cuts[j], c) - 1;
        PolygonEvents(child[place], axis, place, e.list[0], e.list[1], e.list[2], &ns, &np);
    }
    SortLists(e.list, &scratch, ns, np);
    e.count[0] = e.count[1] = ns;
    e.count[2] = np;
    return e;
}

// Hands list k of a node's events (count events) down to both children:
// the events of polygons that go whole to one side keep their order and
// take the polygon's place in that side's list; the events of the pieces
// are merged in. Child c's list goes to out[c], total[c] events long.
void HandDownList(const TaggedEvent* events, int64_t count, const PolygonSides* sides,
                  const EventLists pieces[2], int k, TaggedEvent* out[2], int64_t total[2]) {
    // The whole polygons' events are gathered behind room for the pieces'.
    // Each event is written to both sides and kept on the side its polygon
    // goes to whole, if any, without a branch (the sides follow no pattern
    // the branch predictor could learn); the slot after each side's list
    // must therefore be writable.
    TaggedEvent* whole[2] = {out[0] + pieces[0].count[k], out[1] + pieces[1].count[k]};
    int64_t wholeCount[2] = {0, 0};
    for (int64_t i = 0; i < count; ++i) {
        const PolygonSides s = sides[EventPolygon(events[i])];
        const uint32_t lower = SideOf(s, 0), upper = SideOf(s, 1);
        const uint32_t key = EventKey(events[i]);
        whole[0][wholeCount[0]] = MakeTaggedEvent(key, lower - 1);
        whole[1][wholeCount[1]] = MakeTaggedEvent(key, upper - 1);
        // Every polygon goes to at least one side.
        wholeCount[0] += upper == kNoSide;
        wholeCount[1] += lower == kNoSide;
    }
    for (int c = 0; c < 2; ++c) {
        MergeInto(pieces[c].list[k], pieces[c].count[k], out[c], wholeCount[c]);
        total[c] = pieces[c].count[k] + wholeCount[c];
    }
}

}  // namespace

Status KeptEvents::Keep(const Polygon* poly, const PolygonBounds* bounds, int64_t n,
                        NodeEvents* e) {
    // The kept lists (at most 2n per axis), then three lists and a scratch
    // array of n to sort in.
    if (!stack_.Reserve(10 * n)) return StatusOutOfMemory;
    e->base = stack_.top();
    TaggedEvent* kept = stack_.at(e->base);
    TaggedEvent* work = kept + 6 * n;
    for (int a = 0; a < 3; ++a) {
        TaggedEvent* list[3] = {work, work + n, work + 2 * n};
        TaggedEvent* scratch = work + 3 * n;
        int32_t ns = 0, np = 0;
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t place = static_cast<uint32_t>(i);
            if (bounds)
                PolygonEvents(FromOrderKey(bounds[i].lo[a]), FromOrderKey(bounds[i].hi[a]), place,
                              list[0], list[1], list[2], &ns, &np);
            else
                PolygonEvents(poly[i], a, place, list[0], list[1], list[2], &ns, &np);
        }
        SortLists(list, &scratch, ns, np);
        e->starts[a] = ns;
        e->planar[a] = np;
        for (int k = 0; k < 3; ++k) {
            const int32_t count = k < 2 ? ns : np;
            std::memcpy(kept, list[k], sizeof(TaggedEvent) * static_cast<size_t>(count));
            kept += count;
        }
    }
    stack_.ResetTop(e->base + e->size());
    return StatusOk;
}

SplitEvents<TaggedEvent> KeptEvents::Lists(const NodeEvents& e, int axis) const {
    int64_t place[3];
    e.Lists(axis, place);
    return SplitEvents<TaggedEvent>{stack_.at(place[0]), stack_.at(place[1]), e.starts[axis],
                                    stack_.at(place[2]), e.planar[axis]};
}

PolygonSides* KeptEvents::SidesRoom(int64_t n, int64_t nb, int64_t na) {
    // Above the node's events: the sides of its polygons, their extents on
    // the split axis (see Extents) and then the cut ones, the new events of
    // their pieces (three lists and a scratch array per
    // child), then the two children's events (at most 6 per polygon).
    // HandDownList may write one event past each child's lists: a slot of
    // slack follows each.
    if (!stack_.Reserve(2 * n + 8 * n + 6 * (nb + na) + 2)) return nullptr;
    return stack_.at(stack_.top());
}

AxisExtents KeptEvents::Extents(const NodeEvents& e, int axis, int64_t n) {
    // n places of TaggedEvent size after the sides: two arrays of n keys.
    uint32_t* lo = reinterpret_cast<uint32_t*>(stack_.at(stack_.top() + n));
    uint32_t* hi = lo + n;
    int64_t place[3];
    e.Lists(axis, place);
    const TaggedEvent* starts = stack_.at(place[0]);
    const TaggedEvent* ends = stack_.at(place[1]);
    const TaggedEvent* planar = stack_.at(place[2]);
    for (int32_t i = 0; i < e.starts[axis]; ++i) {
        lo[EventPolygon(starts[i])] = EventKey(starts[i]);
        hi[EventPolygon(ends[i])] = EventKey(ends[i]);
    }
    for (int32_t i = 0; i < e.planar[axis]; ++i)
        lo[EventPolygon(planar[i])] = hi[EventPolygon(planar[i])] = EventKey(planar[i]);
    return AxisExtents{lo, hi};
}

void KeptEvents::HandDown(const NodeEvents& e, int64_t n, int64_t nb, const Polygon* const child[2],
                          NodeEvents* childEvents[2]) {
    const int64_t top = stack_.top();
    const PolygonSides* sides = stack_.at(top);
    PolygonSides* cuts = stack_.at(top + n);
    int64_t nc = 0;
    // Without a branch: which polygons are cut follows no pattern.
    for (int64_t i = 0; i < n; ++i) {
        cuts[nc] = sides[i];
        nc += (SideOf(sides[i], 0) != kNoSide) & (SideOf(sides[i], 1) != kNoSide);
    }
    TaggedEvent* pieceRoom = cuts + nc;
    // The children's events, as SidesRoom counted them: 6 per polygon of
    // child 0, a slot of slack, then child 1's.
    const int64_t childPlace[2] = {top + 10 * n, top + 10 * n + 6 * nb + 1};
    int64_t written[2] = {0, 0};
    for (int a = 0; a < 3; ++a) {
        EventLists pieces[2];
        for (int c = 0; c < 2; ++c)
            pieces[c] = SortedPieceEvents(cuts, nc, child[c], c, a, pieceRoom + 4 * nc * c);
        int64_t place[3];
        e.Lists(a, place);
        const int64_t count[3] = {e.starts[a], e.starts[a], e.planar[a]};
        for (int k = 0; k < 3; ++k) {
            TaggedEvent* out[2] = {stack_.at(childPlace[0] + written[0]),
                                   stack_.at(childPlace[1] + written[1])};
            int64_t total[2];
            HandDownList(stack_.at(place[k]), count[k], sides, pieces, k, out, total);
            for (int c = 0; c < 2; ++c) {
                if (k == 0) childEvents[c]->starts[a] = static_cast<int32_t>(total[c]);
                if (k == 2) childEvents[c]->planar[a] = static_cast<int32_t>(total[c]);
                written[c] += total[c];
            }
        }
    }
    // The children's events take the place of the node's.
    const int64_t base = e.base;
    std::memmove(stack_.at(base), stack_.at(childPlace[0]),
                 sizeof(TaggedEvent) * static_cast<size_t>(written[0]));
    std::memmove(stack_.at(base + written[0]), stack_.at(childPlace[1]),
                 sizeof(TaggedEvent) * static_cast<size_t>(written[1]));
    childEvents[0]->base = base;
    childEvents[1]->base = base + written[0];
    stack_.ResetTop(base + written[0] + written[1]);
}

}  // namespace sah
}  // namespace lumr
