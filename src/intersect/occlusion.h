// SPDX-License-Identifier: Apache-2.0
// Occlusion packets: rays from one point whose segments 0 < t < 1 are tested
// for a blocker. Shared by the occlusion operation and its wider kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"
#include "intersect/packet_walk.h"
#include "intersect/tiles.h"
#include "lumr.h"

namespace lumr {

// The walk starts with this exit; the segment ends at t = 1.
constexpr float kSegmentExit = 0x1.00068ep+0f;  // 1.0001, bits 0x3F800347
constexpr float kSegmentEnd = 1.0f;

struct ShadowArrays {
    const Point3D* origin;
    const float* d[3];
    int32_t* occluder;
    int32_t* mask;
};

// Lanes of `lanes` whose segment the triangle blocks.
template <class V>
typename V::Bool BlocksSegment(const TriangleAccel& r, const RayLanesOf<V>& ray,
                               typename V::Bool lanes) {
    PacketHitOf<V> h;
    PacketTriangle(r, ray, lanes, &h);
    return h.inside & (h.t < V(kSegmentEnd)) & (h.t > V::zero());
}

// Occlusion leaf policy of the packet walk: a lane stops searching at its
// first blocker. The most recent blocker is remembered for later tiles: in
// *lastBlocker when all lanes form one packet (kGroup = 0), else per group
// of kGroup lanes in `recent` (every lane of the group holds it, -1 while
// the group has none).
template <int G, class V, int kGroup = 0>
struct PacketOcclusionLeaf {
    using B = typename V::Bool;
    using I = typename V::Int;
    const TriangleAccel* accel;
    const RayLanesOf<V>* rays;
    int32_t* lastBlocker;
    B searching[G];
    I blocker[G];
    I recent[G];

    PacketOcclusionLeaf(const TriangleAccel* records, const RayLanesOf<V>* lanes, int32_t* last)
        : accel(records), rays(lanes), lastBlocker(last) {}

    template <int N>
    void Test(int32_t t, int firstRow, const B* active) {
        const TriangleAccel& r = accel[t];
        if (r.axisCode == 0) return;
        for (int k = 0; k < N; ++k) {
            const int g = firstRow + k;
            const B open = active[k] & searching[g];
            if (none(open)) continue;
            const B blocked = BlocksSegment(r, rays[g], open);
            if (none(blocked)) continue;
            blocker[g] = select(blocked, I(t), blocker[g]);
            searching[g] = searching[g] & !blocked;
            if constexpr (kGroup > 0)
                recent[g] = select(groupAny<kGroup>(blocked), I(t), recent[g]);
            else
                *lastBlocker = t;
        }
    }
    void Prefetch(int32_t t) const { PrefetchRecord(accel + t); }
    B Searching(int g) const { return searching[g]; }
    V Limit(int) const { return V(kSegmentEnd); }
};

// Loads the rays of a packet row (the quads at elements rows[0..kWidth/4-1])
// into *r, with the inverse directions when they are to walk the tree (the
// triangle test alone does not read them).
template <class V>
void LoadShadowLanes(const ShadowArrays& io, const size_t* rows, bool walks, RayLanesOf<V>* r) {
    for (int a = 0; a < 3; ++a) {
        r->o[a] = V(Coordinate(*io.origin, a));
        r->d[a] = V::loadRows(io.d[a], rows);
        if (walks) r->inv[a] = PacketInverse(r->d[a]);
    }
}

// Occlusion of one packet of G rows of rays, row g at the elements
// rows[g * R .. g * R + R - 1] (R = V::kWidth / 4), lanes outside laneMask
// untouched. With kGroup > 0 each group of kGroup lanes walks as a packet of
// its own, and *lastBlocker ends as after the groups one after the other.
template <int G, class V = vfloat4, int kGroup = 0>
void TraceOcclusionPacket(const IntersectContext& scene, const ShadowArrays& io, const size_t* rows,
                          int signClass, const typename V::Bool* laneMask, int32_t* lastBlocker) {
    using B = typename V::Bool;
    using I = typename V::Int;
    constexpr int R = V::kWidth / 4;
    RayLanesOf<V> rays[G];
    V tnear[G], tfar[G];
    B active[G];
    PacketOcclusionLeaf<G, V, kGroup> leaf(scene.triangleAccel, rays, lastBlocker);
    bool anyActive = false;
    for (int g = 0; g < G; ++g) {
        const size_t* row = rows + g * R;
        LoadShadowLanes(io, row, true, &rays[g]);
        tnear[g] = V::zero();
        tfar[g] = V(kSegmentExit);
        active[g] = laneMask[g] & IsHit(I::loadRows(io.mask, row));
        leaf.searching[g] = active[g];
        leaf.blocker[g] = I(-1);
        leaf.recent[g] = I(-1);
        anyActive = anyActive || any(active[g]);
    }
    if (!anyActive) return;
    WalkPacket<G, kGroup>(scene.kdTreeRoot, rays, signClass, tnear, tfar, active, leaf);
    for (int g = 0; g < G; ++g) {
        const B blocked = leaf.blocker[g] > I(-1);
        if (none(blocked)) continue;
        const size_t* row = rows + g * R;
        storeRowsWhere(blocked, I(-1), io.mask, row);
        storeRowsWhere(blocked, leaf.blocker[g], io.occluder, row);
        if constexpr (kGroup > 0) {
            for (int lane = 0; lane < V::kWidth; lane += kGroup)
                if (leaf.recent[g][lane] >= 0) *lastBlocker = leaf.recent[g][lane];
        }
    }
}

// Tests the selected rays of the tile with rows at rowStart[0..3] against
// the triangle t (the last blocker found), V::kWidth / 4 rows at a time; the
// rays it blocks take it as their occluder and leave the mask.
template <class V>
void TestLastBlocker(const IntersectContext& scene, const ShadowArrays& io, const size_t* rowStart,
                     int32_t t) {
    using I = typename V::Int;
    const TriangleAccel& r = scene.triangleAccel[t];
    for (int first = 0; first < 4; first += V::kWidth / 4) {
        const size_t* rows = rowStart + first;
        RayLanesOf<V> ray;
        LoadShadowLanes(io, rows, false, &ray);
        const typename V::Bool blocked = BlocksSegment(r, ray, IsHit(I::loadRows(io.mask, rows)));
        if (none(blocked)) continue;
        storeRowsWhere(blocked, I(-1), io.mask, rows);
        storeRowsWhere(blocked, I(t), io.occluder, rows);
    }
}

// Occlusion of `count` four-ray packets (the quads at at[0..count-1]) walked
// side by side as G rows of V, each quad exactly as it walks alone and
// *lastBlocker as after the quads one after the other.
template <int G, class V>
void TraceOcclusionQuads(const IntersectContext& scene, const ShadowArrays& io, const size_t* at,
                         int count, int signClass, const vbool4* laneMask, int32_t* lastBlocker) {
    const PaddedQuads<G, V> quads(at, count, laneMask);
    TraceOcclusionPacket<G, V, 4>(scene, io, quads.rows, signClass, quads.mask, lastBlocker);
}

}  // namespace lumr
