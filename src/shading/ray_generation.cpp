// SPDX-License-Identifier: Apache-2.0
// Ray generation in the planar layout that intersection consumes: eye-ray
// directions from a linear camera, mirrored directions at hit points, and
// shadow rays from a point light to the lit hit points. Nothing here
// normalises a vector.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "frame/checks.h"
#include "frame/integer.h"
#include "lumr.h"
#include "shading/shading.h"
#include "simd/simd.h"

namespace lumr {
namespace {

// ---------------------------------------------------------------- eye rays --

struct EyeCamera {
    Vec3 base, columnStep, rowStep;
    float x0, y0;  // pixel offset of the block within the image
};

// Direct form: per component (Sr v + B) + Sc u, with u and v the pixel's
// column and row in the whole image.
void CastEyeDirect(const EyeCamera& cam, float* const out[3], int32_t width, int32_t height) {
    for (int32_t r = 0; r < height; ++r) {
        const float v = static_cast<float>(r) + cam.y0;
        const size_t row = static_cast<size_t>(r) * static_cast<size_t>(width);
        for (int32_t c = 0; c < width; ++c) {
            const float u = static_cast<float>(c) + cam.x0;
            for (int k = 0; k < 3; ++k)
                out[k][row + c] = (cam.rowStep[k] * v + cam.base[k]) + cam.columnStep[k] * u;
        }
    }
}

// Incremental form, four columns at a time: the row base
// Q = (Sr y0 + B) + Sc x0 is formed once and advanced by Sr from row to row;
// element (r, c) is Sc c + Q(r). Equal to the direct form up to rounding.
template <bool Aligned>
void CastEyeFourWide(const EyeCamera& cam, float* const out[3], int32_t width, int32_t height) {
    float q[3];
    vfloat4 columnStep[3];
    for (int k = 0; k < 3; ++k) {
        q[k] = (cam.rowStep[k] * cam.y0 + cam.base[k]) + cam.columnStep[k] * cam.x0;
        columnStep[k] = vfloat4(cam.columnStep[k]);
    }
    const vint4 lane(0, 1, 2, 3);
    for (int32_t r = 0; r < height; ++r) {
        const size_t row = static_cast<size_t>(r) * static_cast<size_t>(width);
        const vfloat4 rowBase[3] = {vfloat4(q[0]), vfloat4(q[1]), vfloat4(q[2])};
        for (int32_t c = 0; c < width; c += 4) {
            const vfloat4 column = toFloat(vint4(c) + lane);
            for (int k = 0; k < 3; ++k)
                Store<Aligned>(columnStep[k] * column + rowBase[k], out[k] + row + c);
        }
        for (int k = 0; k < 3; ++k) q[k] = q[k] + cam.rowStep[k];
    }
}

// ------------------------------------------------------------- reflections --

// d - 2 (d.n) n per ray, (0, 0, 0) for a miss. Each ray is read completely
// before it is written, so the output may be the incident array itself.
void ReflectScalar(const Vec3Planes& d, const int32_t* index, const Vec3Planes& n,
                   const Vec3Planes& out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (!IsHit(index[i])) {
            out.x[i] = out.y[i] = out.z[i] = 0.0f;
            continue;
        }
        const float dx = d.x[i], dy = d.y[i], dz = d.z[i];
        const float nx = n.x[i], ny = n.y[i], nz = n.z[i];
        const float s = 2.0f * ((dy * ny + dz * nz) + dx * nx);
        out.x[i] = dx - nx * s;
        out.y[i] = dy - ny * s;
        out.z[i] = dz - nz * s;
    }
}

// Four rays at a time; the dot product is summed from x instead of y.
template <bool Aligned>
void ReflectFourWide(const Vec3Planes& d, const int32_t* index, const Vec3Planes& n,
                     const Vec3Planes& out, int32_t count) {
    for (int32_t i = 0; i < count; i += 4) {
        const vbool4 hit = IsHit(Load<Aligned>(index + i));
        if (none(hit)) {
            for (float* p : {out.x, out.y, out.z}) Store<Aligned>(vfloat4::zero(), p + i);
            continue;
        }
        const vfloat4 dx = Load<Aligned>(d.x + i), dy = Load<Aligned>(d.y + i),
                      dz = Load<Aligned>(d.z + i);
        const vfloat4 nx = Load<Aligned>(n.x + i), ny = Load<Aligned>(n.y + i),
                      nz = Load<Aligned>(n.z + i);
        const vfloat4 s = vfloat4(2.0f) * ((dx * nx + dy * ny) + dz * nz);
        Store<Aligned>(selectOrZero(hit, dx - nx * s), out.x + i);
        Store<Aligned>(selectOrZero(hit, dy - ny * s), out.y + i);
        Store<Aligned>(selectOrZero(hit, dz - nz * s), out.z + i);
    }
}

// ------------------------------------------------------------- shadow rays --

// |s| below this (the float32 nearest to pi/1800) counts as a grazing light.
constexpr float kGrazingLimit = 0x1.c9871p-10f;

struct ShadowArgs {
    Vec3 light;
    const float* side;
    Vec3Planes normal, hitPoint, shadowDir;
    int32_t* index;
    float* lightDotNormal;
};

// One ray: lit when the light lies on the side that side[i] indicates and
// does not graze the surface. A miss keeps its index; an unlit hit gets -1.
void ShadowScalar(const ShadowArgs& a, int32_t i) {
    float dot = 0.0f, dx = 0.0f, dy = 0.0f, dz = 0.0f;
    if (IsHit(a.index[i])) {
        const float px = a.hitPoint.x[i] - a.light[0];
        const float py = a.hitPoint.y[i] - a.light[1];
        const float pz = a.hitPoint.z[i] - a.light[2];
        float s = (px * a.normal.x[i] + py * a.normal.y[i]) + pz * a.normal.z[i];
        if (std::fabs(s) < kGrazingLimit) s = 0.0f;
        if (a.side[i] * s > 0.0f) {
            dot = std::fabs(s);
            dx = px;
            dy = py;
            dz = pz;
        } else {
            a.index[i] = -1;
        }
    }
    a.lightDotNormal[i] = dot;
    a.shadowDir.x[i] = dx;
    a.shadowDir.y[i] = dy;
    a.shadowDir.z[i] = dz;
}

// Four rays at a time by the same rule, except that every unlit ray of the
// group, a miss included, gets index -1.
template <bool Aligned>
void ShadowFourWide(const ShadowArgs& a, int32_t i) {
    const vint4 index = Load<Aligned>(a.index + i);
    const vfloat4 px = Load<Aligned>(a.hitPoint.x + i) - vfloat4(a.light[0]);
    const vfloat4 py = Load<Aligned>(a.hitPoint.y + i) - vfloat4(a.light[1]);
    const vfloat4 pz = Load<Aligned>(a.hitPoint.z + i) - vfloat4(a.light[2]);
    vfloat4 s = (px * Load<Aligned>(a.normal.x + i) + py * Load<Aligned>(a.normal.y + i)) +
                pz * Load<Aligned>(a.normal.z + i);
    s = select(abs(s) < vfloat4(kGrazingLimit), vfloat4::zero(), s);
    const vbool4 lit = IsHit(index) & (Load<Aligned>(a.side + i) * s > vfloat4::zero());
    Store<Aligned>(selectOrZero(lit, abs(s)), a.lightDotNormal + i);
    Store<Aligned>(selectOrZero(lit, px), a.shadowDir.x + i);
    Store<Aligned>(selectOrZero(lit, py), a.shadowDir.y + i);
    Store<Aligned>(selectOrZero(lit, pz), a.shadowDir.z + i);
    Store<Aligned>(select(lit, index, vint4(-1)), a.index + i);
}

template <bool Aligned>
void ShadowRays(const ShadowArgs& a, int32_t count) {
    const int32_t groups = count - count % 4;
    int32_t i = 0;
    for (; i < groups; i += 4) ShadowFourWide<Aligned>(a, i);
    for (; i < count; ++i) ShadowScalar(a, i);
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrCastEye_32f(const Point3D* baseDir, const Point3D* columnStep,
                                           const Point3D* rowStep, int32_t tileWidth,
                                           int32_t tileHeight, int32_t tileColumn, int32_t tileRow,
                                           const Vec3Planes* direction, int32_t width,
                                           int32_t height) {
    if (!direction) return StatusNullPointer;
    if (!baseDir || !columnStep || !rowStep || HasNullPlane(direction)) return StatusNullPointer;
    if (width < 1 || height < 1) return StatusOk;
    const EyeCamera cam = {Vec3(*baseDir), Vec3(*columnStep), Vec3(*rowStep),
                           static_cast<float>(WrappingProduct(tileWidth, tileColumn)),
                           static_cast<float>(WrappingProduct(tileHeight, tileRow))};
    float* const out[3] = {direction->x, direction->y, direction->z};
    if (width % 4 != 0)
        CastEyeDirect(cam, out, width, height);
    else if (AllPlanesAligned16(*direction))
        CastEyeFourWide<true>(cam, out, width, height);
    else
        CastEyeFourWide<false>(cam, out, width, height);
    return StatusOk;
}

extern "C" LUMR_API Status lumrCastReflectionRay_32f(const Vec3Planes* incident,
                                                     const int32_t* triangleIndex,
                                                     const Vec3Planes* normal,
                                                     const Vec3Planes* reflected, int32_t count) {
    if (!incident || !triangleIndex || !normal || !reflected) return StatusNullPointer;
    if (HasNullPlane(incident) || HasNullPlane(normal) || HasNullPlane(reflected))
        return StatusNullPointer;
    if (count < 1) return StatusOk;
    if (count % 4 != 0)
        ReflectScalar(*incident, triangleIndex, *normal, *reflected, count);
    else if (IsAligned16(triangleIndex) && AllPlanesAligned16(*incident) &&
             AllPlanesAligned16(*normal) && AllPlanesAligned16(*reflected))
        ReflectFourWide<true>(*incident, triangleIndex, *normal, *reflected, count);
    else
        ReflectFourWide<false>(*incident, triangleIndex, *normal, *reflected, count);
    return StatusOk;
}

extern "C" LUMR_API Status lumrCastShadowSO_32f(const Point3D* light, const float* side,
                                                const Vec3Planes* normal,
                                                const Vec3Planes* hitPoint, int32_t* triangleIndex,
                                                float* lightDotNormal, const Vec3Planes* shadowDir,
                                                int32_t count) {
    if (!side || !normal || !hitPoint || !triangleIndex || !shadowDir || !lightDotNormal)
        return StatusNullPointer;
    if (!light || HasNullPlane(normal) || HasNullPlane(hitPoint) || HasNullPlane(shadowDir))
        return StatusNullPointer;
    if (count < 1) return StatusOk;
    const ShadowArgs args = {Vec3(*light), side,          *normal,       *hitPoint,
                             *shadowDir,   triangleIndex, lightDotNormal};
    if (AllAligned16(side, triangleIndex, lightDotNormal) && AllPlanesAligned16(*normal) &&
        AllPlanesAligned16(*hitPoint) && AllPlanesAligned16(*shadowDir))
        ShadowRays<true>(args, count);
    else
        ShadowRays<false>(args, count);
    return StatusOk;
}
