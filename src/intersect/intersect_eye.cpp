// Nearest hits of rays that all start at one point (eye rays): the box is
// taken relative to the common origin once per call.
#include <cstddef>
#include <cstdint>

#include "intersect/intersect.h"
#include "lumr.h"

namespace lumr {
namespace {

void TraceRay(const IntersectContext& scene, const OriginBox& box, const HitArrays& io, size_t i) {
    io.index[i] = -1;
    Ray ray;
    const float o[3] = {io.commonOrigin->x, io.commonOrigin->y, io.commonOrigin->z};
    for (int a = 0; a < 3; ++a) {
        ray.o[a] = o[a];
        ray.d[a] = io.d[a][i];
    }
    float tnear, tfar;
    if (!CutToOriginBox(box, &ray, io.distance[i], &tnear, &tfar)) return;
    NearestLeaf<SingleOriginRules> leaf{scene.triangleAccel, &ray, io.distance[i]};
    WalkRay(scene.kdTreeRoot, ray, tnear, tfar, kSplitEpsilon, leaf);
    if (leaf.index < 0) return;
    io.distance[i] = leaf.distance;
    io.u[i] = leaf.u;
    io.v[i] = leaf.v;
    io.index[i] = leaf.index;
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrIntersectEyeSO_32f(const Point3D* origin,
                                                  const Vec3Planes* direction, float* distance,
                                                  float* const* barycentric, int32_t* triangleIndex,
                                                  const IntersectContext* context, int32_t width,
                                                  int32_t height) {
    if (!direction || !distance || !barycentric) return StatusNullPointer;
    if (!origin || !triangleIndex || HasNullScene(context, true) || HasNullPlane(direction) ||
        HasNullBarycentric(barycentric))
        return StatusNullPointer;
    if (height < 1 || width < 1) return StatusOk;

    const HitArrays io = {origin,
                          {nullptr, nullptr, nullptr},
                          {direction->x, direction->y, direction->z},
                          distance,
                          barycentric[0],
                          barycentric[1],
                          triangleIndex};
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const bool packets =
        width % 4 == 0 && height % 4 == 0 &&
        AllAligned16({io.d[0], io.d[1], io.d[2], distance, io.u, io.v, triangleIndex});
    if (!packets) {
        const OriginBox box(*context->boundBox, *origin);
        for (size_t i = 0; i < count; ++i) TraceRay(*context, box, io, i);
        return StatusOk;
    }
    for (size_t i = 0; i < count; ++i) triangleIndex[i] = -1;
    ForEachTile(width, height, [&](const size_t(&rowStart)[4]) {
        if (TileHasNoLimit(distance, rowStart)) return;
        ForEachTilePacket(io.d, rowStart, false,
                          [&](auto rows, int firstRow, int signClass, const vbool4* laneMask) {
                              TraceNearestPacket<decltype(rows)::value>(
                                  *context, io, rowStart + firstRow, signClass, laneMask);
                          });
    });
    return StatusOk;
}
