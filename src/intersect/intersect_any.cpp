// SPDX-License-Identifier: Apache-2.0
// Occlusion of shadow segments: rays from one point (a light) with
// directions to surface points are blocked when a triangle lies strictly
// between, 0 < t < 1. The walk stops at the first blocker it meets; there is
// no box test. Blocked rays leave the mask.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "intersect/intersect.h"
#include "intersect/occlusion.h"
#include "intersect/packet_kernels.h"
#include "intersect/ray_walk.h"
#include "intersect/tiles.h"
#include "lumr.h"

namespace lumr {
namespace {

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
    const PacketKernels& kernels = ActivePacketKernels();
    int32_t lastBlocker = -1;
    ForEachTile(width, height, [&](const size_t(&rowStart)[4]) {
        bool anySelected = false;
        for (size_t row : rowStart) {
            vint4(-1).store(occluderIndex + row);
            anySelected = anySelected || any(IsHit(vint4::load(mask + row)));
        }
        if (!anySelected) return;
        if (lastBlocker >= 0) kernels.lastBlockerTile(*context, io, rowStart, lastBlocker);
        // Two two-row packets when the tile's rays share one sign class,
        // else for each class the rows holding rays of it, one four-ray
        // packet per row.
        ForEachTileGroup(
            io.d, rowStart,
            [&](int signClass) {
                kernels.occlusionTile(*context, io, rowStart, signClass, &lastBlocker);
            },
            [&](const size_t* at, int count, int signClass, const vbool4* laneMask) {
                kernels.occlusionQuads(*context, io, at, count, signClass, laneMask, &lastBlocker);
            });
    });
    return StatusOk;
}
