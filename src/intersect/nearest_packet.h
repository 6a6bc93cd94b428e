// SPDX-License-Identifier: Apache-2.0
// Nearest hits of packets of rays: the leaf policy of the packet walk, one
// packet of rows, quads walked side by side, and the tiles of a whole
// packet through the active level's kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"
#include "intersect/box_cut.h"
#include "intersect/intersect.h"
#include "intersect/packet_kernels.h"
#include "intersect/packet_walk.h"
#include "intersect/tiles.h"
#include "lumr.h"
#include "simd/simd.h"

namespace lumr {

// Nearest-hit leaf policy of the packet walk. With a ring (the layered
// search), a lane passes over the triangles of its last four layers.
template <int G, class V = vfloat4>
struct PacketNearestLeaf {
    using B = typename V::Bool;
    using I = typename V::Int;
    const TriangleAccel* accel;
    const RayLanesOf<V>* rays;
    bool useRing = false;
    B searching[G];
    V distance[G], u[G], v[G];
    I index[G];
    I ring[4][G];

    PacketNearestLeaf(const TriangleAccel* records, const RayLanesOf<V>* lanes)
        : accel(records), rays(lanes) {}

    template <int N>
    void Test(int32_t t, int firstRow, const B* active) {
        const TriangleAccel& r = accel[t];
        if (r.axisCode == 0) return;
        const I tv(t);
        for (int k = 0; k < N; ++k) {
            const int g = firstRow + k;
            if (none(active[k])) continue;
            PacketHitOf<V> h;
            // Branch-free on from here, as in the triangle test.
            PacketTriangle(r, rays[g], active[k], &h);
            B hit = h.inside & (h.t < distance[g]) & (h.t > V::zero());
            if (useRing)
                hit = hit & !((ring[0][g] == tv) | (ring[1][g] == tv) | (ring[2][g] == tv) |
                              (ring[3][g] == tv));
            distance[g] = select(hit, h.t, distance[g]);
            u[g] = select(hit, h.b * h.rdn, u[g]);
            v[g] = select(hit, h.g * h.rdn, v[g]);
            index[g] = select(hit, tv, index[g]);
        }
    }
    void Prefetch(int32_t t) const { PrefetchRecord(accel + t); }
    B Searching(int g) const { return searching[g]; }
    V Limit(int g) const { return distance[g]; }
};

// Loads the rays of a packet row (the quads at elements rows[0], and rows[1]
// on the eight-wide type) and cuts them to the box within [0, tmax]: returns
// the lanes that enter it.
template <class V>
typename V::Bool LoadPacketRow(const BoundBox& box, const HitArrays& io, const size_t* rows, V tmax,
                               RayLanesOf<V>* r, V* tnear, V* tfar) {
    V lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        r->o[a] = io.commonOrigin ? V(Coordinate(*io.commonOrigin, a)) : V::loadRows(io.o[a], rows);
        r->d[a] = V::loadRows(io.d[a], rows);
        r->inv[a] = PacketInverse(r->d[a]);
        lo[a] = V(box.min[a]) - r->o[a];
        hi[a] = V(box.max[a]) - r->o[a];
    }
    return PacketBoxCut(lo, hi, *r, tmax, tnear, tfar);
}

// Nearest hits of one packet of G rows of rays, row g starting at the
// elements rows[g * R .. g * R + R - 1] (R = V::kWidth / 4 quads per row),
// lanes outside laneMask untouched. With kGroup > 0 each group of kGroup
// lanes walks as a packet of its own (WalkPacket).
template <int G, class V = vfloat4, int kGroup = 0>
void TraceNearestPacket(const IntersectContext& scene, const HitArrays& io, const size_t* rows,
                        int signClass, const typename V::Bool* laneMask) {
    using B = typename V::Bool;
    using I = typename V::Int;
    constexpr int R = V::kWidth / 4;
    RayLanesOf<V> rays[G];
    V tnear[G], tfar[G];
    B active[G];
    PacketNearestLeaf<G, V> leaf(scene.triangleAccel, rays);
    bool anyActive = false;
    for (int g = 0; g < G; ++g) {
        const size_t* row = rows + g * R;
        const V tmax = V::loadRows(io.distance, row);
        active[g] = laneMask[g] &
                    LoadPacketRow(*scene.boundBox, io, row, tmax, &rays[g], &tnear[g], &tfar[g]);
        leaf.searching[g] = active[g];
        leaf.distance[g] = tmax;
        leaf.u[g] = leaf.v[g] = V::zero();
        leaf.index[g] = I(-1);
        anyActive = anyActive || any(active[g]);
    }
    if (!anyActive) return;
    WalkPacket<G, kGroup>(scene.kdTreeRoot, rays, signClass, tnear, tfar, active, leaf);
    for (int g = 0; g < G; ++g) {
        const B hit = leaf.index[g] > I(-1);
        if (none(hit)) continue;
        const size_t* row = rows + g * R;
        storeRowsWhere(hit, leaf.distance[g], io.distance, row);
        storeRowsWhere(hit, leaf.u[g], io.u, row);
        storeRowsWhere(hit, leaf.v[g], io.v, row);
        storeRowsWhere(hit, leaf.index[g], io.index, row);
    }
}

// Nearest hits of `count` four-ray packets (the quads at at[0..count-1])
// walked side by side as G rows of V, each quad exactly as it walks alone.
template <int G, class V>
void TraceNearestQuads(const IntersectContext& scene, const HitArrays& io, const size_t* at,
                       int count, int signClass, const vbool4* laneMask) {
    const PaddedQuads<G, V> quads(at, count, laneMask);
    TraceNearestPacket<G, V, 4>(scene, io, quads.rows, signClass, quads.mask);
}

// Nearest hits of a width x height packet on the packet path (both multiples
// of 4, every plane aligned): indices cleared to -1, then the tiles with work
// go as packets through the active level's kernels: with twoRowPackets, a
// tile of one sign class as two two-row packets, else (and in mixed tiles)
// the rows as four-ray packets.
inline void TraceNearestTiles(const IntersectContext& scene, const HitArrays& io, int32_t width,
                              int32_t height, bool twoRowPackets) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) io.index[i] = -1;
    const PacketKernels& kernels = ActivePacketKernels();
    if (!twoRowPackets) {
        // Four-ray row packets: the rows of a block of tiles by sign class,
        // walked side by side as the level allows.
        ForEachTileBlock<kBlockColumns, kBlockRows>(
            width, height, [&](const size_t* tileRows, int tiles) {
                size_t rowStart[kMaxQuads];
                int rows = 0;
                for (int t = 0; t < tiles; ++t) {
                    if (TileHasNoLimit(io.distance, tileRows + 4 * t)) continue;
                    for (int r = 0; r < 4; ++r) rowStart[rows++] = tileRows[4 * t + r];
                }
                ForEachRowGroup<kMaxQuads>(
                    io.d, rowStart, rows,
                    [&](const size_t* at, int count, int signClass, const vbool4* laneMask) {
                        kernels.nearestQuads(scene, io, at, count, signClass, laneMask);
                    });
            });
        return;
    }
    // Two two-row packets when a tile's rays share one sign class, else for
    // each class the rows holding rays of it, one four-ray packet per row.
    ForEachTile(width, height, [&](const size_t(&rowStart)[4]) {
        if (TileHasNoLimit(io.distance, rowStart)) return;
        ForEachTileGroup(
            io.d, rowStart,
            [&](int signClass) { kernels.nearestTile(scene, io, rowStart, signClass); },
            [&](const size_t* at, int count, int signClass, const vbool4* laneMask) {
                kernels.nearestQuads(scene, io, at, count, signClass, laneMask);
            });
    });
}

}  // namespace lumr
