// SPDX-License-Identifier: Apache-2.0
// Per-triangle intersection records: the triangle's plane over its dominant
// projection axis, one corner, and the two edges of that corner divided by the
// projected doubled area, so that a ray/triangle test costs one division.
//
// Everything is computed in double precision from the widened float32 inputs
// and each stored float32 is rounded once from its double value.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/records.h"
#include "lumr.h"

namespace lumr {
namespace {

// Double-precision machine epsilon: a normal component below it on both
// non-projection axes marks a plane perpendicular to the projection axis.
constexpr double kAxisAlignedLimit = 2.220446049250313e-16;
constexpr uint32_t kAxisAlignedFlag = 0x80000000u;

// The other two axes of projection axis k, in increasing order.
constexpr int kAxisU[3] = {1, 0, 0};
constexpr int kAxisW[3] = {2, 2, 1};

struct Vec3d {
    double v[3];
};

Vec3d Widen(const Point3D& p) { return {{p.x, p.y, p.z}}; }

TriangleAccel MakeRecord(const Point3D& p0, const Point3D& p1, const Point3D& p2) {
    const Vec3d v0 = Widen(p0), v1 = Widen(p1), v2 = Widen(p2);
    double e0[3], e1[3];
    for (int a = 0; a < 3; ++a) {
        e0[a] = v0.v[a] - v2.v[a];
        e1[a] = v1.v[a] - v2.v[a];
    }
    const double n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2],
                         e0[0] * e1[1] - e0[1] * e1[0]};

    // Dominant axis; ties go to the lower axis.
    int k = std::fabs(n[0]) < std::fabs(n[1]) ? 1 : 0;
    if (std::fabs(n[2]) > std::fabs(n[k])) k = 2;

    TriangleAccel r;
    if (n[k] == 0.0) {
        std::memset(&r, 0, sizeof r);
        return r;
    }
    const int u = kAxisU[k], w = kAxisW[k];
    const double inv = 1.0 / n[k];
    uint32_t flag = 0;
    if (std::fabs(n[u]) < kAxisAlignedLimit && std::fabs(n[w]) < kAxisAlignedLimit) {
        r.normalU = 0.0f;
        r.normalW = 0.0f;
        flag = kAxisAlignedFlag;
    } else {
        r.normalU = static_cast<float>(n[u] * inv);
        r.normalW = static_cast<float>(n[w] * inv);
    }
    // det = s * n[k] with s = -1 for the y axis, so f = 1 / det.
    const double f = k == 1 ? -inv : inv;
    r.edge1U = static_cast<float>(e1[u] * f);
    r.edge1W = static_cast<float>(e1[w] * f);
    r.edge0U = static_cast<float>(e0[u] * f);
    r.edge0W = static_cast<float>(e0[w] * f);
    const float corner[3] = {p2.x, p2.y, p2.z};
    r.originK = corner[k];
    r.originU = corner[u];
    r.originW = corner[w];
    r.axisCode = static_cast<uint32_t>((k << 4) | (u << 2) | w) | flag;
    return r;
}

}  // namespace
}  // namespace lumr

extern "C" LUMR_API Status lumrTriangleAccelGetSize(int32_t* size) {
    if (!size) return StatusNullPointer;
    *size = static_cast<int32_t>(sizeof(TriangleAccel));
    return StatusOk;
}

extern "C" LUMR_API Status lumrTriangleAccelInit(TriangleAccel* accel, const Point3D* vertex,
                                                 const int32_t* triangleVertex, int32_t count) {
    if (!accel || !vertex || !triangleVertex) return StatusNullPointer;
    for (int32_t t = 0; t < count; ++t) {
        const int32_t* corners = triangleVertex + lumr::kTriangleStride * t;
        accel[t] = lumr::MakeRecord(vertex[corners[0]], vertex[corners[1]], vertex[corners[2]]);
    }
    return StatusOk;
}
