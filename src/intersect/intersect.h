// SPDX-License-Identifier: Apache-2.0
// What the intersection operations share beyond the walks: the scene view,
// the argument checks of the pointers they may not use unset, the cut of a
// ray to the scene box, the nearest-hit leaf policies and the tile loop.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/checks.h"
#include "frame/records.h"
#include "intersect/packet_kernels.h"
#include "intersect/packet_walk.h"
#include "intersect/ray_walk.h"
#include "lumr.h"
#include "simd/simd.h"

namespace lumr {

// A context whose scene pointers are not all set (the occlusion test does not
// read the box).
inline bool HasNullScene(const IntersectContext* c, bool needsBox) {
    return !c || !c->triangleAccel || !c->kdTreeRoot || (needsBox && !c->boundBox);
}

inline bool HasNullBarycentric(float* const* barycentric) {
    return !barycentric[0] || !barycentric[1];
}

// Row-major 4 x 4 tiles of a width x height packet (both multiples of 4):
// visit(rowStart) gets the element index of the first ray of each tile row.
template <class Visit>
void ForEachTile(int32_t width, int32_t height, Visit&& visit) {
    const size_t w = static_cast<size_t>(width);
    for (size_t tileRow = 0; tileRow < static_cast<size_t>(height); tileRow += 4) {
        for (size_t tileColumn = 0; tileColumn < w; tileColumn += 4) {
            const size_t rowStart[4] = {tileRow * w + tileColumn, (tileRow + 1) * w + tileColumn,
                                        (tileRow + 2) * w + tileColumn,
                                        (tileRow + 3) * w + tileColumn};
            visit(rowStart);
        }
    }
}

// Blocks of kColumns x kRows 4 x 4 tiles of a width x height packet (both
// multiples of 4), row-major; blocks at the right and bottom edges hold the
// tiles there are. visit(rowStart, tiles) gets, tile after tile, the element
// index of the first ray of each row of the block's tiles (four per tile).
template <int kColumns, int kRows, class Visit>
void ForEachTileBlock(int32_t width, int32_t height, Visit&& visit) {
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    constexpr size_t kWide = 4 * kColumns, kHigh = 4 * kRows;
    for (size_t blockRow = 0; blockRow < h; blockRow += kHigh) {
        for (size_t blockColumn = 0; blockColumn < w; blockColumn += kWide) {
            size_t rowStart[4 * kColumns * kRows];
            int tiles = 0;
            for (size_t y = blockRow; y < h && y < blockRow + kHigh; y += 4)
                for (size_t x = blockColumn; x < w && x < blockColumn + kWide; x += 4, ++tiles)
                    for (size_t r = 0; r < 4; ++r) rowStart[4 * tiles + r] = (y + r) * w + x;
            visit(rowStart, tiles);
        }
    }
}

// A tile whose sixteen distance limits are all zero or negative has no work.
inline bool TileHasNoLimit(const float* distance, const size_t* rowStart) {
    vbool4 positive = !(vfloat4::load(distance + rowStart[0]) <= vfloat4::zero());
    for (int r = 1; r < 4; ++r)
        positive = positive | !(vfloat4::load(distance + rowStart[r]) <= vfloat4::zero());
    return none(positive);
}

// Packet cut to the box given relative to the rays' origins: tnear/tfar get
// the slab interval within [0, tmax], padded at the exit, and the result
// tells which lanes enter the box (strictly: an interval of one point does
// not).
template <class V>
typename V::Bool PacketBoxCut(const V (&loMinusO)[3], const V (&hiMinusO)[3],
                              const RayLanesOf<V>& ray, V tmax, V* tnear, V* tfar) {
    V n = V::zero(), f = tmax;
    for (int a = 0; a < 3; ++a) {
        const V t1 = hiMinusO[a] * ray.inv[a];
        const V t2 = loMinusO[a] * ray.inv[a];
        n = max(n, min(t1, t2));
        f = min(f, max(t1, t2));
    }
    const typename V::Bool enters = n < f;
    *tnear = n;
    *tfar = f + V(kExitPad);
    return enters;
}

// Nearest-hit rules of the single-ray paths: whether a ray parallel to the
// plane misses, the margin by which a new hit must be nearer, the triangles
// passed over before the test (Skips) and the hits refused after it
// (Refuses).
struct MultipleOriginRules {
    static constexpr bool kParallelTest = true;   // |dn| below kParallelEpsilon: no hit
    static constexpr float kMargin = kHitMargin;  // a new hit must be nearer by this
    // The current hit is not tested again.
    bool Skips(int32_t t, int32_t current) const { return t == current; }
    bool Refuses(int32_t) const { return false; }
};
struct SingleOriginRules {
    static constexpr bool kParallelTest = false;
    static constexpr float kMargin = 0.0f;
    bool Skips(int32_t, int32_t) const { return false; }
    bool Refuses(int32_t) const { return false; }
};

// Nearest-hit leaf policy of the single-ray walk: keeps the nearest accepted
// hit, starting from the ray's distance limit.
template <class Rules>
struct NearestLeaf {
    const TriangleAccel* accel;
    const Ray* ray;
    float distance;
    Rules rules = {};
    float u = 0.0f, v = 0.0f;
    int32_t index = -1;

    bool operator()(int32_t t) {
        const TriangleAccel& r = accel[t];
        if (r.axisCode == 0 || rules.Skips(t, index)) return false;
        PlaneHit h;
        if (!RayTriangle<Rules::kParallelTest>(r, ray->o, ray->d, &h)) return false;
        const float th = h.tn / h.dn;
        if (!(th < distance - Rules::kMargin && th > 0.0f)) return false;
        if (rules.Refuses(t)) return false;
        distance = th;
        u = h.b / h.dn;
        v = h.g / h.dn;
        index = t;
        return false;
    }
    float Limit() const { return distance; }
};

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

// Per-ray arrays of a nearest-hit packet. Rays start at commonOrigin when it
// is set, else at their own origins o.
struct HitArrays {
    const Point3D* commonOrigin;
    const float* o[3];
    const float* d[3];
    float* distance;
    float* u;
    float* v;
    int32_t* index;
};

// The arguments of the single-origin nearest-hit operations: false when a
// pointer they need is null (the outputs first, then everything else).
inline bool SingleOriginArgumentsSet(const Point3D* origin, const Vec3Planes* direction,
                                     const float* distance, float* const* barycentric,
                                     const int32_t* triangleIndex,
                                     const IntersectContext* context) {
    if (!direction || !distance || !barycentric) return false;
    return origin && triangleIndex && !HasNullScene(context, true) && !HasNullPlane(direction) &&
           !HasNullBarycentric(barycentric);
}

// The hit arrays of rays from one origin.
inline HitArrays SingleOriginHits(const Point3D* origin, const Vec3Planes* direction,
                                  float* distance, float* const* barycentric,
                                  int32_t* triangleIndex) {
    return {origin,
            {nullptr, nullptr, nullptr},
            {direction->x, direction->y, direction->z},
            distance,
            barycentric[0],
            barycentric[1],
            triangleIndex};
}

// Ray i of the arrays, before its box cut.
inline Ray LoadRay(const HitArrays& io, size_t i) {
    Ray ray;
    for (int a = 0; a < 3; ++a) {
        ray.o[a] = io.commonOrigin ? Coordinate(*io.commonOrigin, a) : io.o[a][i];
        ray.d[a] = io.d[a][i];
    }
    return ray;
}

// Nearest hit of ray i by Rules, its index -1 when it has none.
// cut(ray, tmax, tnear, tfar) cuts the ray to the scene box.
template <class Rules, class Cut>
void TraceNearestRay(const IntersectContext& scene, const HitArrays& io, size_t i, Cut&& cut) {
    io.index[i] = -1;
    Ray ray = LoadRay(io, i);
    float tnear, tfar;
    if (!cut(&ray, io.distance[i], &tnear, &tfar)) return;
    NearestLeaf<Rules> leaf{scene.triangleAccel, &ray, io.distance[i]};
    WalkRay(scene.kdTreeRoot, ray, tnear, tfar, kSplitEpsilon, leaf);
    if (leaf.index < 0) return;
    io.distance[i] = leaf.distance;
    io.u[i] = leaf.u;
    io.v[i] = leaf.v;
    io.index[i] = leaf.index;
}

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

// `count` quads at at[0..count - 1] (count at most G * V::kWidth / 4) as G
// rows of V, padded with masked-off copies of the first quad, which neither
// walk nor store.
template <int G, class V>
struct PaddedQuads {
    static constexpr int kQuads = G * V::kWidth / 4;
    size_t rows[kQuads];
    typename V::Bool mask[G];
    PaddedQuads(const size_t* at, int count, const vbool4* laneMask) {
        vbool4 quadMask[kQuads];
        for (int q = 0; q < kQuads; ++q) {
            rows[q] = at[q < count ? q : 0];
            quadMask[q] = q < count ? laneMask[q] : !(vint4(0) == vint4(0));
        }
        for (int g = 0; g < G; ++g) mask[g] = V::Bool::fromQuads(quadMask + g * V::kWidth / 4);
    }
};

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
        vint4 cls[4];
        TileSignClasses(io.d, rowStart, cls);
        if (UniformClass(cls)) {
            kernels.nearestTile(scene, io, rowStart, cls[0][0]);
            return;
        }
        ForEachRowGroup<4>(io.d, rowStart, 4,
                           [&](const size_t* at, int count, int signClass, const vbool4* laneMask) {
                               kernels.nearestQuads(scene, io, at, count, signClass, laneMask);
                           });
    });
}

// Single-origin rays: the box relative to the common origin, once per call.
struct OriginBox {
    float lo[3], hi[3];
    OriginBox(const BoundBox& box, const Point3D& origin) {
        const float o[3] = {origin.x, origin.y, origin.z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = box.min[a] - o[a];
            hi[a] = box.max[a] - o[a];
        }
    }
};

// Inverse of a zero-like direction component on the single-origin paths.
constexpr float kOriginSubstituteInverse = 0x1.9p+29f;  // 838860800, bits 0x4E480000

// Slab cut of one ray to a box within [0, tmax], axis by axis, setting the
// ray's inverse direction and signs for the walk. A zero-like direction
// component keeps the interval if keepsZeroLike(a) allows and walks as a
// positive direction with the substitute inverse; otherwise slab(a, d, &t1,
// &t2) gives the parameters at the box's upper and lower planes of axis a.
template <class KeepsZeroLike, class Slab>
inline bool CutRayToBox(Ray* ray, float tmax, float substitute, KeepsZeroLike keepsZeroLike,
                        Slab slab, float* tnear, float* tfar) {
    float n = 0.0f, f = tmax;
    for (int a = 0; a < 3; ++a) {
        const float d = ray->d[a];
        if (std::fabs(d) <= kDirEpsilon) {
            if (!keepsZeroLike(a)) return false;
            ray->inv[a] = substitute;
            ray->negative[a] = false;
            continue;
        }
        ray->inv[a] = 1.0f / d;
        ray->negative[a] = d < 0.0f;
        float t1, t2;
        slab(a, d, &t1, &t2);
        n = MaxF(n, MinF(t1, t2));
        f = MinF(f, MaxF(t1, t2));
        if (n > f) return false;
    }
    *tnear = n;
    *tfar = f + kExitPad;
    return true;
}

// Rays with their own origins: a zero-like direction component needs the
// origin strictly inside that slab.
inline bool CutToBox(const BoundBox& box, Ray* ray, float tmax, float* tnear, float* tfar) {
    return CutRayToBox(
        ray, tmax, kSubstituteInverse,
        [&](int a) { return box.min[a] < ray->o[a] && ray->o[a] < box.max[a]; },
        [&](int a, float, float* t1, float* t2) {
            *t1 = (box.max[a] - ray->o[a]) * ray->inv[a];
            *t2 = (box.min[a] - ray->o[a]) * ray->inv[a];
        },
        tnear, tfar);
}

// Rays from one origin, the box given relative to it: a zero-like direction
// component keeps the interval without an inside test.
inline bool CutToOriginBox(const OriginBox& box, Ray* ray, float tmax, float* tnear, float* tfar) {
    return CutRayToBox(
        ray, tmax, kOriginSubstituteInverse, [](int) { return true; },
        [&](int a, float d, float* t1, float* t2) {
            *t1 = box.hi[a] / d;
            *t2 = box.lo[a] / d;
        },
        tnear, tfar);
}

}  // namespace lumr
