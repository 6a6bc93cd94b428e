// SPDX-License-Identifier: Apache-2.0
// Occlusion of shadow segments: rays from one point (a light) with
// directions to surface points are blocked when a triangle lies strictly
// between, 0 < t < 1. The walk stops at the first blocker it meets; there is
// no box test. Blocked rays leave the mask.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "intersect/intersect.h"
#include "lumr.h"

namespace lumr {
namespace {

// The walk starts with this exit; the segment ends at t = 1.
constexpr float kSegmentExit = 0x1.00068ep+0f;  // 1.0001, bits 0x3F800347
constexpr float kSegmentEnd = 1.0f;

struct ShadowArrays {
    const Point3D* origin;
    const float* d[3];
    int32_t* occluder;
    int32_t* mask;
};

struct OcclusionLeaf {
    const TriangleAccel* accel;
    const Ray* ray;
    int32_t blocker = -1;

    bool operator()(int32_t t) {
        const TriangleAccel& r = accel[t];
        if (r.axisCode == 0) return false;
        PlaneHit h;
        if (!RayTriangle<false>(r, ray->o, ray->d, &h)) return false;
        const float th = h.tn / h.dn;
        if (!(th < kSegmentEnd && th > 0.0f)) return false;
        blocker = t;
        return true;
    }
    float Limit() const { return kSegmentEnd; }
};

void TraceRay(const IntersectContext& scene, const ShadowArrays& io, size_t i) {
    io.occluder[i] = -1;
    if (io.mask[i] < 0) return;
    Ray ray;
    const float o[3] = {io.origin->x, io.origin->y, io.origin->z};
    for (int a = 0; a < 3; ++a) {
        const float d = io.d[a][i];
        ray.o[a] = o[a];
        ray.d[a] = d;
        ray.negative[a] = !(d >= 0.0f);
        ray.inv[a] = std::fabs(d) <= kDirEpsilon ? kSubstituteInverse : 1.0f / d;
    }
    OcclusionLeaf leaf{scene.triangleAccel, &ray};
    WalkRay(scene.kdTreeRoot, ray, 0.0f, kSegmentExit, kSplitEpsilon, leaf);
    if (leaf.blocker < 0) return;
    io.mask[i] = -1;
    io.occluder[i] = leaf.blocker;
}

// Lanes of `lanes` whose segment the triangle blocks.
inline vbool4 BlocksSegment(const TriangleAccel& r, const RayLanes& ray, vbool4 lanes) {
    PacketHit h;
    if (!PacketTriangle(r, ray, lanes, &h)) return h.inside;
    return h.inside & (h.t < vfloat4(kSegmentEnd)) & (h.t > vfloat4::zero());
}

// Occlusion leaf policy of the packet walk: a lane stops searching at its
// first blocker. The most recent blocker is remembered for later tiles.
template <int G>
struct PacketOcclusionLeaf {
    const TriangleAccel* accel;
    const RayLanes* rays;
    int32_t* lastBlocker;
    vbool4 searching[G];
    vint4 blocker[G];

    PacketOcclusionLeaf(const TriangleAccel* records, const RayLanes* lanes, int32_t* last)
        : accel(records), rays(lanes), lastBlocker(last) {}

    void operator()(int32_t t, const vbool4 (&active)[G]) {
        const TriangleAccel& r = accel[t];
        if (r.axisCode == 0) return;
        for (int g = 0; g < G; ++g) {
            const vbool4 open = active[g] & searching[g];
            if (none(open)) continue;
            const vbool4 blocked = BlocksSegment(r, rays[g], open);
            if (none(blocked)) continue;
            blocker[g] = select(blocked, vint4(t), blocker[g]);
            searching[g] = searching[g] & !blocked;
            *lastBlocker = t;
        }
    }
    vbool4 Searching(int g) const { return searching[g]; }
    vfloat4 Limit(int) const { return vfloat4(kSegmentEnd); }
};

RayLanes ShadowLanes(const ShadowArrays& io, size_t row) {
    RayLanes r;
    for (int a = 0; a < 3; ++a) {
        r.o[a] = vfloat4(Coordinate(*io.origin, a));
        r.d[a] = vfloat4::load(io.d[a] + row);
        r.inv[a] = PacketInverse(r.d[a]);
    }
    return r;
}

template <int G>
void TracePacket(const IntersectContext& scene, const ShadowArrays& io, const size_t* rows,
                 int signClass, const vbool4* laneMask, int32_t* lastBlocker) {
    RayLanes rays[G];
    vfloat4 tnear[G], tfar[G];
    vbool4 active[G];
    PacketOcclusionLeaf<G> leaf(scene.triangleAccel, rays, lastBlocker);
    bool anyActive = false;
    for (int g = 0; g < G; ++g) {
        rays[g] = ShadowLanes(io, rows[g]);
        tnear[g] = vfloat4::zero();
        tfar[g] = vfloat4(kSegmentExit);
        active[g] = laneMask[g] & IsHit(vint4::load(io.mask + rows[g]));
        leaf.searching[g] = active[g];
        leaf.blocker[g] = vint4(-1);
        anyActive = anyActive || any(active[g]);
    }
    if (!anyActive) return;
    WalkPacket<G>(scene.kdTreeRoot, rays, signClass, tnear, tfar, active, leaf);
    for (int g = 0; g < G; ++g) {
        const vbool4 blocked = leaf.blocker[g] > vint4(-1);
        if (none(blocked)) continue;
        const size_t at = rows[g];
        storeWhere(blocked, vint4(-1), io.mask + at);
        storeWhere(blocked, leaf.blocker[g], io.occluder + at);
    }
}

// Tests the selected rays of a tile against the last blocker found; the rays
// it blocks take it as their occluder and leave the mask.
void TestLastBlocker(const TriangleAccel& r, int32_t t, const ShadowArrays& io,
                     const size_t (&rowStart)[4]) {
    for (size_t row : rowStart) {
        const vint4 mask = vint4::load(io.mask + row);
        const vbool4 blocked = BlocksSegment(r, ShadowLanes(io, row), IsHit(mask));
        if (none(blocked)) continue;
        storeWhere(blocked, vint4(-1), io.mask + row);
        storeWhere(blocked, vint4(t), io.occluder + row);
    }
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrIntersectAnySO_32f(const Point3D* origin,
                                                  const Vec3Planes* direction,
                                                  int32_t* occluderIndex, int32_t* mask,
                                                  int32_t width, int32_t height,
                                                  const IntersectContext* context) {
    if (!direction || !occluderIndex || !mask) return StatusNullPointer;
    if (!origin || HasNullScene(context, false) || HasNullPlane(direction))
        return StatusNullPointer;
    if (height < 1 || width < 1) return StatusOk;

    const ShadowArrays io = {
        origin, {direction->x, direction->y, direction->z}, occluderIndex, mask};
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const bool packets = width % 4 == 0 && height % 4 == 0 &&
                         AllAligned16(occluderIndex, mask, io.d[0], io.d[1], io.d[2]);
    if (!packets) {
        for (size_t i = 0; i < count; ++i) TraceRay(*context, io, i);
        return StatusOk;
    }
    int32_t lastBlocker = -1;
    ForEachTile(width, height, [&](const size_t(&rowStart)[4]) {
        bool anySelected = false;
        for (size_t row : rowStart) {
            vint4(-1).store(occluderIndex + row);
            anySelected = anySelected || any(IsHit(vint4::load(mask + row)));
        }
        if (!anySelected) return;
        if (lastBlocker >= 0)
            TestLastBlocker(context->triangleAccel[lastBlocker], lastBlocker, io, rowStart);
        ForEachTilePacket(io.d, rowStart, true,
                          [&](auto rows, int firstRow, int signClass, const vbool4* laneMask) {
                              TracePacket<decltype(rows)::value>(*context, io, rowStart + firstRow,
                                                                 signClass, laneMask, &lastBlocker);
                          });
    });
    return StatusOk;
}
