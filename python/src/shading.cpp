// SPDX-License-Identifier: Apache-2.0
// Shading support: eye rays, reflections, shadow rays, hit points, normals,
// lighting terms and masked arithmetic on per-ray arrays. Vectors come in as
// (N, 3) and go to the library as three 64-byte aligned planes padded to a
// multiple of four (padding masked off), so its four-wide paths run.
#include <string>

#include "common.h"
#include "pool.h"

namespace lumrpy {

namespace {

// Per-call planes of N elements padded to a multiple of four.
class Planes {
public:
    Planes(size_t n, int count)
        : n_(n), stride_((n + 15) & ~size_t(15)), memory_(stride_ * 4 * count, 0) {}
    size_t padded() const { return (n_ + 3) & ~size_t(3); }
    int32_t count() const { return static_cast<int32_t>(padded()); }
    float* f(int k) const { return memory_.as<float>() + k * stride_; }
    int32_t* i(int k) const { return reinterpret_cast<int32_t*>(f(k)); }
    Vec3Planes vec(int k) const { return {f(k), f(k + 1), f(k + 2)}; }

    void putScalar(int k, const float* v, float pad = 0.0f) const {
        std::copy(v, v + n_, f(k));
        std::fill(f(k) + n_, f(k) + padded(), pad);
    }
    void putMask(int k, const int32_t* v) const {
        std::copy(v, v + n_, i(k));
        std::fill(i(k) + n_, i(k) + padded(), -1);
    }
    void putVec(int k, const float* v) const {
        for (size_t j = 0; j < n_; ++j)
            for (int c = 0; c < 3; ++c) f(k + c)[j] = v[3 * j + c];
        for (int c = 0; c < 3; ++c) std::fill(f(k + c) + n_, f(k + c) + padded(), 0.0f);
    }
    void getVec(int k, float* v) const {
        for (size_t j = 0; j < n_; ++j)
            for (int c = 0; c < 3; ++c) v[3 * j + c] = f(k + c)[j];
    }

private:
    size_t n_, stride_;
    Scratch memory_;
};

py::array_t<float> Vectors(const py::handle& obj, const char* name, py::ssize_t n = -1) {
    auto a = Require<float>(obj, name);
    RequireShape(a, name, {n, 3}, n < 0 ? "(n, 3)" : "(n, 3) with n rays");
    ToInt32(a.shape(0), name);
    return a;
}
template <class T>
py::array_t<T> PerRay(const py::handle& obj, const char* name, py::ssize_t n) {
    auto a = Require<T>(obj, name);
    RequireShape(a, name, {n}, "(n,) with one entry per ray");
    return a;
}
const float* Point(const py::handle& obj, const char* name, py::array_t<float>& keep) {
    keep = Require<float>(obj, name);
    RequireShape(keep, name, {3}, "(3,)");
    return keep.data();
}
Point3D AsPoint(const float* p) { return {p[0], p[1], p[2]}; }

// Every non-negative entry of index below limit, else ValueError.
void RequireIndices(const int32_t* index, size_t n, int64_t limit, const char* name,
                    const char* what) {
    for (size_t j = 0; j < n; ++j)
        if (index[j] >= limit)
            BadValue(std::string(name) + ": index " + std::to_string(index[j]) + " at " +
                     std::to_string(j) + " is beyond the " + std::to_string(limit) + " " + what);
}

py::array_t<float> NewVectors(py::ssize_t n) { return NewAligned<float>({n, 3}); }

py::tuple CastEye(const py::handle& base, const py::handle& column, const py::handle& row,
                  int32_t x0, int32_t y0, int32_t width, int32_t height) {
    py::array_t<float> kb, kc, kr;
    const Point3D b = AsPoint(Point(base, "base", kb)),
                  c = AsPoint(Point(column, "column_step", kc)),
                  r = AsPoint(Point(row, "row_step", kr));
    if (width < 1 || height < 1) BadValue("width, height: expected at least 1");
    auto out = NewAligned<float>({height, width, 3});
    float* o = out.mutable_data();
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (n > INT32_MAX) BadValue("width, height: too many rays");
    Status s;
    {
        py::gil_scoped_release release;
        Planes p(n, 3);
        Vec3Planes d = p.vec(0);
        // The tile arguments only enter as the products x0 = 1 * x0, y0 = 1 * y0.
        s = lumrCastEye_32f(&b, &c, &r, 1, 1, x0, y0, &d, width, height);
        p.getVec(0, o);
    }
    return py::make_tuple(out, Check(s, "lumrCastEye_32f"));
}

py::tuple Reflect(const py::handle& incidentObj, const py::handle& indexObj,
                  const py::handle& normalObj, int threads) {
    auto incident = Vectors(incidentObj, "incident");
    const py::ssize_t n = incident.shape(0);
    auto index = PerRay<int32_t>(indexObj, "triangle", n);
    auto normal = Vectors(normalObj, "normals", n);
    auto out = NewVectors(n);
    const float *d = incident.data(), *nv = normal.data();
    const int32_t* t = index.data();
    float* o = out.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        Planes p(count, 10);
        p.putVec(0, d + 3 * first);
        p.putVec(3, nv + 3 * first);
        p.putMask(9, t + first);
        Vec3Planes a = p.vec(0), b = p.vec(3), r = p.vec(6);
        const Status status = lumrCastReflectionRay_32f(&a, p.i(9), &b, &r, p.count());
        p.getVec(6, o + 3 * first);
        return status;
    });
    return py::make_tuple(out, Check(s, "lumrCastReflectionRay_32f"));
}

py::tuple ShadowRays(const py::handle& lightObj, const py::handle& sideObj,
                     const py::handle& normalObj, const py::handle& pointObj,
                     const py::handle& indexObj, int threads) {
    py::array_t<float> kl;
    const Point3D light = AsPoint(Point(lightObj, "light", kl));
    auto points = Vectors(pointObj, "points");
    const py::ssize_t n = points.shape(0);
    auto side = PerRay<float>(sideObj, "side", n);
    auto normal = Vectors(normalObj, "normals", n);
    auto index = PerRay<int32_t>(indexObj, "triangle", n);
    auto dirs = NewVectors(n);
    auto cosine = NewAligned<float>({n});
    auto lit = NewAligned<int32_t>({n});
    const float *sd = side.data(), *nv = normal.data(), *pv = points.data();
    const int32_t* t = index.data();
    float *od = dirs.mutable_data(), *oc = cosine.mutable_data();
    int32_t* ol = lit.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        Planes p(count, 12);
        p.putScalar(0, sd + first);
        p.putVec(1, nv + 3 * first);
        p.putVec(4, pv + 3 * first);
        p.putMask(7, t + first);
        Vec3Planes nn = p.vec(1), hp = p.vec(4), sdir = p.vec(9);
        const Status status =
            lumrCastShadowSO_32f(&light, p.f(0), &nn, &hp, p.i(7), p.f(8), &sdir, p.count());
        p.getVec(9, od + 3 * first);
        std::copy(p.f(8), p.f(8) + count, oc + first);
        // An unlit ray's index is -1; a miss stays a miss.
        for (size_t j = 0; j < count; ++j)
            ol[first + j] = t[first + j] < 0 ? t[first + j] : p.i(7)[j];
        return status;
    });
    return py::make_tuple(dirs, cosine, lit, Check(s, "lumrCastShadowSO_32f"));
}

py::tuple HitPoints(const py::handle& originObj, const py::handle& dirObj,
                    const py::handle& distObj, const py::handle& indexObj, float scale,
                    int threads) {
    auto dirs = Vectors(dirObj, "directions");
    const py::ssize_t n = dirs.shape(0);
    auto dist = PerRay<float>(distObj, "t", n);
    auto index = PerRay<int32_t>(indexObj, "triangle", n);
    auto origin = Require<float>(originObj, "origins");
    const bool shared = origin.ndim() == 1;
    if (shared)
        RequireShape(origin, "origins", {3}, "(3,) or (n, 3)");
    else
        RequireShape(origin, "origins", {n, 3}, "(3,) or (n, 3)");
    auto out = NewVectors(n);
    const float *o = origin.data(), *d = dirs.data(), *tt = dist.data();
    const int32_t* t = index.data();
    float* res = out.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        Planes p(count, 11);
        p.putVec(0, d + 3 * first);
        p.putScalar(3, tt + first);
        p.putMask(4, t + first);
        Vec3Planes dv = p.vec(0), hp = p.vec(5);
        Status status;
        if (shared) {
            const Point3D org = AsPoint(o);
            status = lumrHitPoint3DEpsS0_32f_M(&org, &dv, p.f(3), p.i(4), &hp, p.count(), scale);
        } else {
            p.putVec(8, o + 3 * first);
            Vec3Planes ov = p.vec(8);
            status = lumrHitPoint3DEpsM0_32f_M(&ov, &dv, p.f(3), p.i(4), &hp, p.count(), scale);
        }
        p.getVec(5, res + 3 * first);
        return status;
    });
    return py::make_tuple(out, Check(s, "lumrHitPoint3DEps_32f_M"));
}

py::tuple TriangleNormals(const py::handle& vertexObj, const py::handle& triObj) {
    auto vertices = Vectors(vertexObj, "vertices");
    auto tris = Require<int32_t>(triObj, "triangles");
    RequireShape(tris, "triangles", {-1, 3}, "(T, 3)");
    const py::ssize_t count = tris.shape(0);
    ToInt32(count * 4, "triangles");
    const int32_t* t = tris.data();
    for (py::ssize_t j = 0; j < count * 3; ++j)
        if (t[j] < 0 || t[j] >= vertices.shape(0))
            BadValue("triangles: vertex index " + std::to_string(t[j]) + " is outside 0.." +
                     std::to_string(vertices.shape(0) - 1));
    auto out = NewVectors(count);
    const Point3D* v = reinterpret_cast<const Point3D*>(vertices.data());
    Point3D* o = reinterpret_cast<Point3D*>(out.mutable_data());
    Status s;
    {
        py::gil_scoped_release release;
        std::vector<int32_t> tri4(static_cast<size_t>(count) * 4, 0);
        for (py::ssize_t j = 0; j < count; ++j) std::copy(t + 3 * j, t + 3 * j + 3, &tri4[4 * j]);
        s = lumrTriangleNormal_32f(v, tri4.data(), o, static_cast<int32_t>(count));
    }
    return py::make_tuple(out, Check(s, "lumrTriangleNormal_32f"));
}

py::tuple FlatNormals(const py::handle& normalObj, const py::handle& indexObj, int threads) {
    auto tn = Vectors(normalObj, "triangle_normals");
    auto index = Require<int32_t>(indexObj, "triangle");
    RequireShape(index, "triangle", {-1}, "(n,)");
    const py::ssize_t n = index.shape(0);
    ToInt32(n, "triangle");
    const int32_t* t = index.data();
    RequireIndices(t, static_cast<size_t>(n), tn.shape(0), "triangle", "triangle normals");
    auto out = NewVectors(n);
    const Point3D* tv = reinterpret_cast<const Point3D*>(tn.data());
    float* o = out.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        Planes p(count, 4);
        p.putMask(0, t + first);
        Vec3Planes nv = p.vec(1);
        const Status status = lumrSurfFlatNormal_32f(tv, p.i(0), &nv, p.count());
        p.getVec(1, o + 3 * first);
        return status;
    });
    return py::make_tuple(out, Check(s, "lumrSurfFlatNormal_32f"));
}

py::tuple SmoothNormals(const py::handle& normalObj, const py::handle& triObj,
                        const py::handle& indexObj, const py::handle& uObj, const py::handle& vObj,
                        int threads) {
    auto vn = Vectors(normalObj, "vertex_normals");
    auto tris = Require<int32_t>(triObj, "triangles");
    RequireShape(tris, "triangles", {-1, 3}, "(T, 3)");
    auto index = Require<int32_t>(indexObj, "triangle");
    RequireShape(index, "triangle", {-1}, "(n,)");
    const py::ssize_t n = index.shape(0);
    ToInt32(n, "triangle");
    auto u = PerRay<float>(uObj, "u", n);
    auto v = PerRay<float>(vObj, "v", n);
    const int32_t* tv = tris.data();
    RequireIndices(tv, static_cast<size_t>(tris.size()), vn.shape(0), "triangles",
                   "vertex normals");
    for (py::ssize_t j = 0; j < tris.size(); ++j)
        if (tv[j] < 0) BadValue("triangles: negative vertex index");
    const int32_t* t = index.data();
    RequireIndices(t, static_cast<size_t>(n), tris.shape(0), "triangle", "triangles");
    auto out = NewVectors(n);
    const Point3D* nv = reinterpret_cast<const Point3D*>(vn.data());
    const float *up = u.data(), *vp = v.data();
    float* o = out.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        Planes p(count, 6);
        p.putMask(0, t + first);
        p.putScalar(1, up + first);
        p.putScalar(2, vp + first);
        const float* bary[2] = {p.f(1), p.f(2)};
        Vec3Planes res = p.vec(3);
        const Status status = lumrSurfSmoothNormal_32f(nv, tv, p.i(0), bary, &res, p.count(), 3);
        p.getVec(3, o + 3 * first);
        return status;
    });
    return py::make_tuple(out, Check(s, "lumrSurfSmoothNormal_32f"));
}

py::tuple Dot(const py::handle& aObj, const py::handle& bObj, const py::handle& indexObj,
              int threads) {
    auto a = Vectors(aObj, "a");
    const py::ssize_t n = a.shape(0);
    auto b = Vectors(bObj, "b", n);
    auto index = PerRay<int32_t>(indexObj, "triangle", n);
    auto out = NewAligned<float>({n});
    const float *ap = a.data(), *bp = b.data();
    const int32_t* t = index.data();
    float* o = out.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        Planes p(count, 8);
        p.putVec(0, ap + 3 * first);
        p.putVec(3, bp + 3 * first);
        p.putMask(6, t + first);
        Vec3Planes av = p.vec(0), bv = p.vec(3);
        const Status status = lumrDot_32f_P3C1M(&av, &bv, p.i(6), p.f(7), p.count());
        std::copy(p.f(7), p.f(7) + count, o + first);
        return status;
    });
    return py::make_tuple(out, Check(s, "lumrDot_32f_P3C1M"));
}

py::tuple FaceForward(const py::handle& dirObj, const py::handle& normalObj,
                      const py::handle& indexObj, int threads) {
    auto d = Vectors(dirObj, "directions");
    const py::ssize_t n = d.shape(0);
    auto nv = Vectors(normalObj, "normals", n);
    auto index = PerRay<int32_t>(indexObj, "triangle", n);
    auto normals = NewVectors(n);
    auto dot = NewAligned<float>({n});
    const float *dp = d.data(), *np_ = nv.data();
    const int32_t* t = index.data();
    float *on = normals.mutable_data(), *od = dot.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        Planes p(count, 8);
        p.putVec(0, dp + 3 * first);
        p.putVec(3, np_ + 3 * first);
        p.putMask(6, t + first);
        Vec3Planes dv = p.vec(0), nn = p.vec(3);
        const Status status = lumrDotChangeNorm_32f_IM(&dv, p.i(6), &nn, p.f(7), p.count());
        p.getVec(3, on + 3 * first);
        std::copy(p.f(7), p.f(7) + count, od + first);
        return status;
    });
    return py::make_tuple(normals, dot, Check(s, "lumrDotChangeNorm_32f_IM"));
}

py::tuple Attenuation(const py::handle& lightObj, const py::handle& pointObj,
                      const py::handle& indexObj, int threads) {
    py::array_t<float> kl;
    const Point3D light = AsPoint(Point(lightObj, "light", kl));
    auto points = Vectors(pointObj, "points");
    const py::ssize_t n = points.shape(0);
    auto index = PerRay<int32_t>(indexObj, "triangle", n);
    auto out = NewAligned<float>({n});
    const float* pp = points.data();
    const int32_t* t = index.data();
    float* o = out.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        Planes p(count, 5);
        p.putVec(0, pp + 3 * first);
        p.putMask(3, t + first);
        Vec3Planes pv = p.vec(0);
        const Status status = lumrDistAttenuationSO_32f_M(&light, &pv, p.i(3), p.f(4), p.count());
        std::copy(p.f(4), p.f(4) + count, o + first);
        return status;
    });
    return py::make_tuple(out, Check(s, "lumrDistAttenuationSO_32f_M"));
}

// Masked arithmetic on (n,) data: kind 0 multiply, 1 divide. data is updated
// in place (the Python layer passes a copy or out=).
Status MaskedScalar(const py::handle& dataObj, const py::handle& factorObj,
                    const py::handle& maskObj, int kind, int threads) {
    auto data = Require<float>(dataObj, "data", true);
    RequireShape(data, "data", {-1}, "(n,)");
    const py::ssize_t n = data.shape(0);
    ToInt32(n, "data");
    auto factors = PerRay<float>(factorObj, kind ? "divisors" : "factors", n);
    auto mask = PerRay<int32_t>(maskObj, "mask", n);
    float* d = data.mutable_data();
    const float* f = factors.data();
    const int32_t* m = mask.data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        const int32_t c = static_cast<int32_t>(count);
        return kind ? lumrDiv_32f_C1IM(f + first, m + first, d + first, c)
                    : lumrMul_32f_C1IM(f + first, m + first, d + first, c);
    });
    return Check(s, kind ? "lumrDiv_32f_C1IM" : "lumrMul_32f_C1IM");
}

py::tuple MaskedVectors(const py::handle& vecObj, const py::handle& factorObj,
                        const py::handle& maskObj, int threads) {
    auto vec = Vectors(vecObj, "vectors");
    const py::ssize_t n = vec.shape(0);
    auto factors = PerRay<float>(factorObj, "factors", n);
    auto mask = PerRay<int32_t>(maskObj, "mask", n);
    auto out = NewVectors(n);
    const float *v = vec.data(), *f = factors.data();
    const int32_t* m = mask.data();
    float* o = out.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        Planes p(count, 5);
        p.putVec(0, v + 3 * first);
        p.putScalar(3, f + first);
        p.putMask(4, m + first);
        Vec3Planes vv = p.vec(0);
        const Status status = lumrMul_32f_C1P3IM(p.f(3), p.i(4), &vv, p.count());
        p.getVec(0, o + 3 * first);
        return status;
    });
    return py::make_tuple(out, Check(s, "lumrMul_32f_C1P3IM"));
}

py::tuple MaskedAddScaled(const py::handle& accumObj, const py::handle& scaleObj,
                          const py::handle& weightObj, const py::handle& termObj,
                          const py::handle& maskObj, int threads) {
    auto accum = Vectors(accumObj, "accum");
    const py::ssize_t n = accum.shape(0);
    py::array_t<float> ks;
    const float* k = Point(scaleObj, "scale", ks);
    auto weights = PerRay<float>(weightObj, "weights", n);
    auto terms = Vectors(termObj, "terms", n);
    auto mask = PerRay<int32_t>(maskObj, "mask", n);
    auto out = NewVectors(n);
    const float *a = accum.data(), *w = weights.data(), *tv = terms.data();
    const int32_t* m = mask.data();
    float* o = out.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        Planes p(count, 8);
        p.putVec(0, a + 3 * first);
        p.putVec(3, tv + 3 * first);
        p.putScalar(6, w + first);
        p.putMask(7, m + first);
        Vec3Planes av = p.vec(0), t3 = p.vec(3);
        const Status status = lumrAddMulMul_32f_AC1P3IM(k, p.f(6), &t3, p.i(7), &av, p.count());
        p.getVec(0, o + 3 * first);
        return status;
    });
    return py::make_tuple(out, Check(s, "lumrAddMulMul_32f_AC1P3IM"));
}

}  // namespace

void RegisterShading(py::module_& m) {
    m.def("cast_eye", &CastEye, "lumrCastEye_32f into (height, width, 3); returns (dirs, status)");
    m.def("reflect", &Reflect, "lumrCastReflectionRay_32f; returns (reflected, status)");
    m.def("shadow_rays", &ShadowRays,
          "lumrCastShadowSO_32f; returns (directions, light_dot_normal, triangle, status)");
    m.def("hit_points", &HitPoints, "lumrHitPoint3DEps{S0,M0}_32f_M; returns (points, status)");
    m.def("triangle_normals", &TriangleNormals,
          "lumrTriangleNormal_32f; returns (normals, status)");
    m.def("flat_normals", &FlatNormals, "lumrSurfFlatNormal_32f; returns (normals, status)");
    m.def("smooth_normals", &SmoothNormals, "lumrSurfSmoothNormal_32f; returns (normals, status)");
    m.def("dot", &Dot, "lumrDot_32f_P3C1M; returns (dot, status)");
    m.def("face_forward", &FaceForward, "lumrDotChangeNorm_32f_IM; returns (normals, dot, status)");
    m.def("distance_attenuation", &Attenuation,
          "lumrDistAttenuationSO_32f_M; returns (distance, status)");
    m.def("masked_scalar", &MaskedScalar,
          "lumrMul_32f_C1IM (kind 0) / lumrDiv_32f_C1IM (kind 1) on data in place; returns status");
    m.def("masked_vectors", &MaskedVectors, "lumrMul_32f_C1P3IM; returns (vectors, status)");
    m.def("masked_add_scaled", &MaskedAddScaled,
          "lumrAddMulMul_32f_AC1P3IM; returns (accum, status)");
}

}  // namespace lumrpy
