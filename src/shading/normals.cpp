// SPDX-License-Identifier: Apache-2.0
// Normals for shading: one unit normal per mesh triangle (a per-mesh
// precomputation), and per ray either the stored normal of the hit triangle
// (flat) or the normalised barycentric blend of its three vertex normals
// (smooth). A ray that hit nothing gets (0, 0, 0).
#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/checks.h"
#include "frame/records.h"
#include "lumr.h"
#include "shading/shading.h"
#include "simd/simd.h"

namespace lumr {
namespace {

// ---------------------------------------------------------- triangle normals --

// value, or zero where x < limit.
inline double ZeroWhereBelow(double x, double limit, double value) {
    return x < limit ? 0.0 : value;
}
inline vdouble2 ZeroWhereBelow(vdouble2 x, double limit, vdouble2 value) {
    return zeroWhere(x < vdouble2(limit), value);
}

// Squared lengths of the cross product below this (2^-52) give a zero normal.
constexpr double kMinSquaredCross = 0x1p-52;

// (v0 - v2) x (v1 - v2) divided by its length, in double, on one triangle
// (T = double) or two (T = vdouble2).
template <class T>
void UnitCross(const T v0[3], const T v1[3], const T v2[3], T n[3]) {
    using std::sqrt;
    const T e0[3] = {v0[0] - v2[0], v0[1] - v2[1], v0[2] - v2[2]};
    const T e1[3] = {v1[0] - v2[0], v1[1] - v2[1], v1[2] - v2[2]};
    const T c[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2],
                    e0[0] * e1[1] - e0[1] * e1[0]};
    const T squared = (c[0] * c[0] + c[1] * c[1]) + c[2] * c[2];
    const T length = sqrt(squared);
    for (int k = 0; k < 3; ++k) n[k] = ZeroWhereBelow(squared, kMinSquaredCross, c[k] / length);
}

// Corner j of triangle t in the four-int32 layout of the triangle records.
inline const Point3D& Corner(const Point3D* vertex, const int32_t* triangleVertex, int32_t t,
                             int j) {
    return vertex[triangleVertex[kTriangleStride * t + j]];
}

void TriangleNormalOne(const Point3D* vertex, const int32_t* triangleVertex, int32_t t,
                       Point3D* out) {
    double v[3][3];
    for (int j = 0; j < 3; ++j) {
        const Point3D& p = Corner(vertex, triangleVertex, t, j);
        v[j][0] = p.x;
        v[j][1] = p.y;
        v[j][2] = p.z;
    }
    double n[3];
    UnitCross(v[0], v[1], v[2], n);
    out[t] = Point3D{static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
}

// Triangles t and t + 1 side by side in the two lanes.
void TriangleNormalPair(const Point3D* vertex, const int32_t* triangleVertex, int32_t t,
                        Point3D* out) {
    vdouble2 v[3][3];
    for (int j = 0; j < 3; ++j) {
        const Point3D& a = Corner(vertex, triangleVertex, t, j);
        const Point3D& b = Corner(vertex, triangleVertex, t + 1, j);
        v[j][0] = vdouble2(a.x, b.x);
        v[j][1] = vdouble2(a.y, b.y);
        v[j][2] = vdouble2(a.z, b.z);
    }
    vdouble2 n[3];
    UnitCross(v[0], v[1], v[2], n);
    alignas(16) float f[3][4];
    for (int k = 0; k < 3; ++k) _mm_store_ps(f[k], _mm_cvtpd_ps(n[k].m));
    out[t] = Point3D{f[0][0], f[1][0], f[2][0]};
    out[t + 1] = Point3D{f[0][1], f[1][1], f[2][1]};
}

// --------------------------------------------------------- per-ray normals --

// Read in place of a record for the lanes of a group that hit nothing, so
// that a gather needs no branch.
const Point3D kZeroRecord = {0.0f, 0.0f, 0.0f};

// The record of the triangle a ray hit, or the zero record for a miss.
inline const Point3D* HitRecord(const Point3D* records, int32_t index) {
    return IsHit(index) ? records + index : &kZeroRecord;
}

// x and y of a record in the two low lanes (one 8-byte load; __m64 may
// alias the floats).
inline __m128 LoadXY(const Point3D* r) {
    return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&r->x));
}

// Four records, one per lane, gathered into x, y and z planes.
inline void GatherPlanes(const Point3D* const r[4], vfloat4 planes[3]) {
    const __m128 xy01 = _mm_movelh_ps(LoadXY(r[0]), LoadXY(r[1]));  // x0 y0 x1 y1
    const __m128 xy23 = _mm_movelh_ps(LoadXY(r[2]), LoadXY(r[3]));
    planes[0] = vfloat4(_mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(2, 0, 2, 0)));
    planes[1] = vfloat4(_mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(3, 1, 3, 1)));
    planes[2] = vfloat4(r[0]->z, r[1]->z, r[2]->z, r[3]->z);
}

void StorePlanes(const vfloat4 v[3], const Vec3Planes& out, int32_t i) {
    v[0].store(out.x + i);
    v[1].store(out.y + i);
    v[2].store(out.z + i);
}

void StoreZeros(const Vec3Planes& out, int32_t i) {
    const vfloat4 zero[3] = {vfloat4::zero(), vfloat4::zero(), vfloat4::zero()};
    StorePlanes(zero, out, i);
}

// Flat normals: the stored record of the hit triangle, copied bit for bit.
void FlatNormalsScalar(const Point3D* triangleNormal, const int32_t* index, const Vec3Planes& out,
                       int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const Point3D n = IsHit(index[i]) ? triangleNormal[index[i]] : Point3D{0.0f, 0.0f, 0.0f};
        out.x[i] = n.x;
        out.y[i] = n.y;
        out.z[i] = n.z;
    }
}

// Four rays at a time by gathering their records; a group that hit one
// triangle is filled from that single record.
void FlatNormalsFourWide(const Point3D* triangleNormal, const int32_t* index, const Vec3Planes& out,
                         int32_t count) {
    for (int32_t i = 0; i < count; i += 4) {
        const int32_t* g = index + i;
        vfloat4 n[3];
        if (g[0] == g[1] && g[0] == g[2] && g[0] == g[3]) {
            if (!IsHit(g[0])) {
                StoreZeros(out, i);
                continue;
            }
            const Point3D& p = triangleNormal[g[0]];
            n[0] = vfloat4(p.x);
            n[1] = vfloat4(p.y);
            n[2] = vfloat4(p.z);
        } else {
            const Point3D* const r[4] = {
                HitRecord(triangleNormal, g[0]), HitRecord(triangleNormal, g[1]),
                HitRecord(triangleNormal, g[2]), HitRecord(triangleNormal, g[3])};
            GatherPlanes(r, n);
        }
        StorePlanes(n, out, i);
    }
}

struct SmoothArgs {
    const Point3D* vertexNormal;
    const int32_t* triangleVertex;
    const int32_t* index;
    const float* u;
    const float* v;
    Vec3Planes normal;
    int32_t count;
    int32_t indexStride;
};

// The corner vertex numbers of a hit triangle: indexStride int32 per triangle.
// The offset is formed at pointer width, so that on a 64-bit target a product
// beyond the int32 range still addresses the triangle instead of wrapping to
// a place outside the array (on a 32-bit target it is the 32-bit product).
inline const int32_t* Corners(const SmoothArgs& a, int32_t triangle) {
    return a.triangleVertex +
           static_cast<ptrdiff_t>(static_cast<int64_t>(triangle) * a.indexStride);
}

// Blends below this squared length (2^-23) give a zero normal.
constexpr float kMinSquaredBlend = 0x1p-23f;

// m = (N1 v + N0 u) + w N2, w = (1 - u) - v, divided by its length.
void SmoothNormalsScalar(const SmoothArgs& a) {
    for (int32_t i = 0; i < a.count; ++i) {
        float out[3] = {0.0f, 0.0f, 0.0f};
        if (IsHit(a.index[i])) {
            const int32_t* corner = Corners(a, a.index[i]);
            const Vec3 n0(a.vertexNormal[corner[0]]), n1(a.vertexNormal[corner[1]]),
                n2(a.vertexNormal[corner[2]]);
            const float u = a.u[i], v = a.v[i], w = (1.0f - u) - v;
            float m[3];
            for (int k = 0; k < 3; ++k) m[k] = (n1[k] * v + n0[k] * u) + w * n2[k];
            const float squared = (m[0] * m[0] + m[1] * m[1]) + m[2] * m[2];
            if (!(squared < kMinSquaredBlend)) {
                const float length = std::sqrt(squared);
                for (int k = 0; k < 3; ++k) out[k] = m[k] / length;
            }
        }
        a.normal.x[i] = out[0];
        a.normal.y[i] = out[1];
        a.normal.z[i] = out[2];
    }
}

// Four rays at a time: the vertex normals are gathered into planes and the
// blend is scaled by a refined reciprocal-square-root estimate, which agrees
// with the exact division to about one unit in the last place. A squared
// length of exactly 2^-23 gives zero here.
void SmoothNormalsFourWide(const SmoothArgs& a) {
    for (int32_t i = 0; i < a.count; i += 4) {
        const int32_t* g = a.index + i;
        const vbool4 hit = IsHit(vint4::load(g));
        if (none(hit)) {
            StoreZeros(a.normal, i);
            continue;
        }
        const Point3D* corner[3][4];  // normal of corner j of the triangle of lane l
        for (int l = 0; l < 4; ++l) {
            const int32_t* c = IsHit(g[l]) ? Corners(a, g[l]) : nullptr;
            for (int j = 0; j < 3; ++j) corner[j][l] = c ? a.vertexNormal + c[j] : &kZeroRecord;
        }
        vfloat4 n0[3], n1[3], n2[3];
        GatherPlanes(corner[0], n0);
        GatherPlanes(corner[1], n1);
        GatherPlanes(corner[2], n2);
        const vfloat4 u = vfloat4::load(a.u + i), v = vfloat4::load(a.v + i);
        const vfloat4 w = (vfloat4(1.0f) - u) - v;
        vfloat4 m[3];
        for (int k = 0; k < 3; ++k) m[k] = (n1[k] * v + n0[k] * u) + w * n2[k];
        const vfloat4 squared = (m[0] * m[0] + m[1] * m[1]) + m[2] * m[2];
        const vfloat4 scale = rsqrt(squared);
        const vbool4 keep = hit & (squared > vfloat4(kMinSquaredBlend));
        for (int k = 0; k < 3; ++k) m[k] = selectOrZero(keep, m[k] * scale);
        StorePlanes(m, a.normal, i);
    }
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrTriangleNormal_32f(const Point3D* vertex,
                                                  const int32_t* triangleVertex,
                                                  Point3D* triangleNormal, int32_t count) {
    if (!vertex || !triangleVertex || !triangleNormal) return StatusNullPointer;
    int32_t t = 0;
    for (; t + 1 < count; t += 2) TriangleNormalPair(vertex, triangleVertex, t, triangleNormal);
    if (t < count) TriangleNormalOne(vertex, triangleVertex, t, triangleNormal);
    return StatusOk;
}

extern "C" LUMR_API Status lumrSurfFlatNormal_32f(const Point3D* triangleNormal,
                                                  const int32_t* triangleIndex,
                                                  const Vec3Planes* normal, int32_t count) {
    if (!triangleNormal || !triangleIndex) return StatusNullPointer;
    if (!normal || HasNullPlane(normal)) return StatusNullPointer;
    if (count < 1) return StatusOk;
    if (count % 4 == 0 && AllAligned16(triangleNormal, triangleIndex) &&
        AllPlanesAligned16(*normal))
        FlatNormalsFourWide(triangleNormal, triangleIndex, *normal, count);
    else
        FlatNormalsScalar(triangleNormal, triangleIndex, *normal, count);
    return StatusOk;
}

extern "C" LUMR_API Status lumrSurfSmoothNormal_32f(
    const Point3D* vertexNormal, const int32_t* triangleVertex, const int32_t* triangleIndex,
    const float* const* barycentric, const Vec3Planes* normal, int32_t count, int32_t indexStride) {
    if (!vertexNormal || !triangleVertex || !triangleIndex || !barycentric || !normal)
        return StatusNullPointer;
    if (!barycentric[0] || !barycentric[1] || HasNullPlane(normal)) return StatusNullPointer;
    if (count < 1) return StatusOk;
    const SmoothArgs args = {vertexNormal,   triangleVertex, triangleIndex, barycentric[0],
                             barycentric[1], *normal,        count,         indexStride};
    if (count % 4 == 0 &&
        AllAligned16(vertexNormal, triangleVertex, triangleIndex, args.u, args.v) &&
        AllPlanesAligned16(*normal))
        SmoothNormalsFourWide(args);
    else
        SmoothNormalsScalar(args);
    return StatusOk;
}
