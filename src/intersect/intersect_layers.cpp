// SPDX-License-Identifier: Apache-2.0
// Successive hits along rays from one origin, nearest first, one layer of
// output per hit. Each layer after the first restarts the walk at the last
// hit point with the box exit as its far limit, and passes over the triangles
// it has just hit; every stored distance is measured from the common origin.
#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "intersect/box_cut.h"
#include "intersect/intersect.h"
#include "intersect/nearest_packet.h"
#include "intersect/nearest_ray.h"
#include "intersect/tiles.h"
#include "lumr.h"

namespace lumr {
namespace {

// Split tolerance of the layered walk.
constexpr float kLayerSplitEpsilon = 0x1.8e757ap-13f;  // 0.00019, bits 0x39473ABD
// Distance limit of every layer after the first.
constexpr float kLayerReset = FLT_MAX;
// The single-ray search remembers the triangles of its last eight layers.
constexpr int kRingSize = 8;

// Rules of one layer on the single-ray path: the triangle of the previous
// layer is never tested, and a hit on one of the triangles of the layers
// since the ring last wrapped round is refused.
struct LayerRules {
    static constexpr bool kParallelTest = false;
    static constexpr float kMargin = 0.0f;
    int32_t previous;
    const int32_t* ring;
    int ringUsed;

    bool Skips(int32_t t, int32_t) const { return t == previous; }
    bool Refuses(int32_t t) const {
        for (int s = 0; s < ringUsed; ++s)
            if (ring[s] == t) return true;
        return false;
    }
};

// Far limit of a walk restarted at p inside the box: the nearest slab exit.
float BoxExit(const BoundBox& box, const float p[3], const float inv[3]) {
    float exit[3];
    for (int a = 0; a < 3; ++a)
        exit[a] = MaxF((box.min[a] - p[a]) * inv[a], (box.max[a] - p[a]) * inv[a]);
    return MinF(MinF(MinF(exit[0], FLT_MAX), exit[1]), exit[2]);
}

vfloat4 BoxExit(const BoundBox& box, const vfloat4 (&p)[3], const vfloat4 (&inv)[3]) {
    vfloat4 exit[3];
    for (int a = 0; a < 3; ++a)
        exit[a] = max((vfloat4(box.min[a]) - p[a]) * inv[a], (vfloat4(box.max[a]) - p[a]) * inv[a]);
    return min(min(min(exit[0], vfloat4(FLT_MAX)), exit[1]), exit[2]);
}

struct LayerArrays {
    HitArrays hits;
    size_t layerSize;  // rays per layer
    int32_t layers;
};

void TraceRay(const IntersectContext& scene, const OriginBox& originBox, const LayerArrays& io,
              size_t i) {
    const HitArrays& h = io.hits;
    Ray ray = LoadRay(h, i);
    float tnear, tfar;
    if (!CutToOriginBox(originBox, &ray, h.distance[i], &tnear, &tfar)) return;
    int32_t ring[kRingSize] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t previous = -1;
    float limit = h.distance[i];
    for (int32_t layer = 0;; ++layer) {
        const size_t at = static_cast<size_t>(layer) * io.layerSize + i;
        NearestLeaf<LayerRules> leaf{
            scene.triangleAccel, &ray, limit, {previous, ring, layer % kRingSize}};
        WalkRay(scene.kdTreeRoot, ray, tnear, tfar, kLayerSplitEpsilon, leaf);
        if (leaf.index < 0) return;
        for (int a = 0; a < 3; ++a) ray.o[a] = ray.o[a] + ray.d[a] * leaf.distance;
        h.distance[at] = layer == 0 ? leaf.distance : leaf.distance + h.distance[at - io.layerSize];
        h.u[at] = leaf.u;
        h.v[at] = leaf.v;
        h.index[at] = leaf.index;
        ring[layer % kRingSize] = leaf.index;
        previous = leaf.index;
        if (layer + 1 == io.layers) return;
        h.distance[at + io.layerSize] = kLayerReset;
        limit = kLayerReset;
        tnear = 0.0f;
        tfar = BoxExit(*scene.boundBox, ray.o, ray.inv) + kExitPad;
    }
}

// The layers of one packet of G rows of four rays starting at rows[0..G-1].
// Each lane passes over the triangles of its last four layers.
template <int G>
void TracePacket(const IntersectContext& scene, const LayerArrays& io, const size_t* rows,
                 int signClass, const vbool4* laneMask) {
    const HitArrays& h = io.hits;
    const BoundBox& box = *scene.boundBox;
    RayLanes rays[G];
    vfloat4 tnear[G], tfar[G];
    vbool4 active[G];
    PacketNearestLeaf<G> leaf(scene.triangleAccel, rays);
    leaf.useRing = true;
    vfloat4 stored[G] = {};  // distance stored in the previous layer
    bool anyActive = false;
    for (int g = 0; g < G; ++g) {
        const vfloat4 tmax = vfloat4::load(h.distance + rows[g]);
        active[g] =
            laneMask[g] & LoadPacketRow(box, h, rows + g, tmax, &rays[g], &tnear[g], &tfar[g]);
        leaf.distance[g] = tmax;
        leaf.u[g] = leaf.v[g] = vfloat4::zero();
        for (auto& slot : leaf.ring) slot[g] = vint4(-1);
        anyActive = anyActive || any(active[g]);
    }
    for (int32_t layer = 0; anyActive; ++layer) {
        const size_t offset = static_cast<size_t>(layer) * io.layerSize;
        for (int g = 0; g < G; ++g) {
            leaf.searching[g] = active[g];
            leaf.index[g] = vint4(-1);
            if (layer == 0) continue;
            leaf.distance[g] = vfloat4(kLayerReset);
            tnear[g] = vfloat4::zero();
            tfar[g] = BoxExit(box, rays[g].o, rays[g].inv) + vfloat4(kExitPad);
        }
        WalkPacket<G>(scene.kdTreeRoot, rays, signClass, tnear, tfar, active, leaf);
        anyActive = false;
        for (int g = 0; g < G; ++g) {
            const size_t at = offset + rows[g];
            const vbool4 hit = leaf.index[g] > vint4(-1);
            vfloat4 d = vfloat4::load(h.distance + at);
            if (layer > 0) d = select(leaf.searching[g], vfloat4(kLayerReset), d);
            const vfloat4 total = layer == 0 ? leaf.distance[g] : leaf.distance[g] + stored[g];
            stored[g] = select(hit, total, d);
            stored[g].store(h.distance + at);
            storeWhere(hit, leaf.u[g], h.u + at);
            storeWhere(hit, leaf.v[g], h.v + at);
            storeWhere(hit, leaf.index[g], h.index + at);
            for (int a = 0; a < 3; ++a)
                rays[g].o[a] =
                    select(hit, rays[g].o[a] + rays[g].d[a] * leaf.distance[g], rays[g].o[a]);
            vint4& slot = leaf.ring[layer % 4][g];
            slot = select(hit, leaf.index[g], slot);
            active[g] = hit;
            anyActive = anyActive || any(hit);
        }
        if (layer + 1 == io.layers) return;
    }
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrIntersectMultipleSO_32f(const Point3D* origin,
                                                       const Vec3Planes* direction, float* distance,
                                                       float* const* barycentric,
                                                       int32_t* triangleIndex, int32_t width,
                                                       int32_t height, int32_t layers,
                                                       const IntersectContext* context) {
    if (!SingleOriginArgumentsSet(origin, direction, distance, barycentric, triangleIndex, context))
        return StatusNullPointer;
    if (layers < 1) return StatusBadSize;
    if (height < 1 || width < 1) return StatusOk;

    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (int32_t layer = 0; layer < layers; ++layer)
        for (size_t i = 0; i < count; ++i) triangleIndex[layer * count + i] = -1;

    const LayerArrays io = {
        SingleOriginHits(origin, direction, distance, barycentric, triangleIndex), count, layers};
    const HitArrays& h = io.hits;
    const bool packets = width % 4 == 0 && height % 4 == 0 &&
                         AllAligned16(h.d[0], h.d[1], h.d[2], distance, h.u, h.v, triangleIndex);
    if (!packets) {
        const OriginBox box(*context->boundBox, *origin);
        for (size_t i = 0; i < count; ++i) TraceRay(*context, box, io, i);
        return StatusOk;
    }
    ForEachTile(width, height, [&](const size_t(&rowStart)[4]) {
        if (TileHasNoLimit(distance, rowStart)) return;
        // Two two-row packets when the tile's rays share one sign class, else
        // for each class the rows holding rays of it, one four-ray packet
        // per row.
        ForEachTileGroup(
            h.d, rowStart,
            [&](int signClass) {
                const vbool4 full = vint4(0) == vint4(0);
                const vbool4 masks[2] = {full, full};
                TracePacket<2>(*context, io, rowStart, signClass, masks);
                TracePacket<2>(*context, io, rowStart + 2, signClass, masks);
            },
            [&](const size_t* at, int count, int signClass, const vbool4* laneMask) {
                for (int q = 0; q < count; ++q)
                    TracePacket<1>(*context, io, at + q, signClass, laneMask + q);
            });
    });
    return StatusOk;
}
