// SPDX-License-Identifier: Apache-2.0
// The split search on one axis of a node: empty-space candidates, candidates
// on the cell's faces, and one sweep over the sorted events that carries the
// counts of polygons below and above along.
#include "accel/kdtree_split_search.h"

#include "accel/kdtree_sort.h"

namespace lumr {
namespace {

constexpr double kEmptySpaceBonus = 0.699999988079071;
constexpr float kEmptyGapFraction = 0.1f;

}  // namespace

SplitChoice SearchSplit(const SplitEvents& e, float b0, float b1, float ea, float eb) {
    // A child spanning length l on the axis has half the surface area
    // s x (l + k).
    const float s = ea + eb, q = ea * eb;
    const double k = q < 1e-9 ? 0.0 : static_cast<double>(q) / s;
    // nl x (dl + k) + nr x (dr + k): the lengths in float32, the rest in
    // double.
    auto cost = [k](int64_t nl, float dl, int64_t nr, float dr) {
        return static_cast<double>(nl) * (static_cast<double>(dl) + k) +
               static_cast<double>(nr) * (static_cast<double>(dr) + k);
    };

    const int32_t ns = e.startCount, np = e.planarCount;
    const uint32_t* starts = e.starts;
    const uint32_t* ends = e.ends;
    const uint32_t* planar = e.planar;
    auto value = [](const uint32_t* list, int64_t i) { return FromOrderKey(list[i]); };
    const int64_t m = int64_t(ns) + np;

    // The first candidate is compared against +infinity; later ones
    // replace the best only when strictly cheaper.
    SplitChoice best;
    double bestCost = __builtin_inf();
    auto consider = [&](double c, float x, int64_t below, int64_t above, bool planarBelow) {
        if (!(c < bestCost)) return;
        bestCost = c;
        best.found = true;
        best.position = x;
        best.below = below;
        best.above = above;
        best.planarBelow = planarBelow;
    };

    // Empty space at either end of the cell, worth cutting off: when there
    // is any, the search ends here with the empty-space bonus.
    float lowest = ns > 0 ? value(starts, 0) : b0;
    if (np > 0 && value(planar, 0) < lowest) lowest = value(planar, 0);
    float highest = ns > 0 ? value(ends, ns - 1) : b1;
    if (np > 0 && value(planar, np - 1) > highest) highest = value(planar, np - 1);
    const float gap = (b1 - b0) * kEmptyGapFraction;
    if (lowest - b0 > gap) consider(cost(0, lowest - b0, m, b1 - lowest), lowest, 0, m, false);
    if (b1 - highest > gap) consider(cost(m, highest - b0, 0, b1 - highest), highest, m, 0, true);
    if (best.found) {
        best.cost = static_cast<double>(s) * kEmptySpaceBonus * bestCost;
        return best;
    }

    // Planar polygons lying in the cell's lower or upper face, kept on
    // the face's side, with the same bonus.
    if (np > 0) {
        const float first = value(planar, 0), last = value(planar, np - 1);
        if (first == b0) {
            int64_t c = 0;
            while (c < np && value(planar, c) == b0) ++c;
            consider(kEmptySpaceBonus * cost(c, first - b0, m - c, b1 - first), b0, c, m - c, true);
        }
        if (last == b1) {
            int64_t c = 0;
            while (c < np && value(planar, np - 1 - c) == b1) ++c;
            consider(kEmptySpaceBonus * cost(m - c, b1 - b0, c, 0.0f), b1, m - c, c, false);
        }
    }

    // Sweep over the distinct event positions up to the last end, with
    // the counts below and above carried along; planar events at the
    // position are tried above, then below.
    int64_t is = 0, ie = 0, ip = 0;
    float x = ns > 0 && (np == 0 || starts[0] <= planar[0]) ? value(starts, 0) : value(planar, 0);
    const float lastEnd = ns > 0 ? value(ends, ns - 1) : x;
    for (;;) {
        while (is < ns && value(starts, is) < x) ++is;
        while (ie < ns && value(ends, ie) <= x) ++ie;
        while (ip < np && value(planar, ip) < x) ++ip;
        int64_t c = 0;
        while (ip + c < np && value(planar, ip + c) == x) ++c;
        const int64_t below = is + ip, above = (ns - ie) + (np - ip);
        consider(cost(below, x - b0, above, b1 - x), x, below, above, false);
        if (c > 0)
            consider(cost(below + c, x - b0, above - c, b1 - x), x, below + c, above - c, true);
        if (ns == 0 || !(x < lastEnd)) break;
        // The next position is the smallest event value above x.
        while (is < ns && !(value(starts, is) > x)) ++is;
        bool any = false;
        float next = 0.0f;
        auto offer = [&](const uint32_t* list, int64_t i, int64_t n) {
            if (i < n && value(list, i) > x && (!any || value(list, i) < next)) {
                next = value(list, i);
                any = true;
            }
        };
        offer(starts, is, ns);
        offer(ends, ie, ns);
        offer(planar, ip + c, np);
        if (!any) break;
        x = next;
    }
    best.cost = static_cast<double>(s) * bestCost;
    return best;
}

}  // namespace lumr
