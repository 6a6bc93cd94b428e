// SPDX-License-Identifier: Apache-2.0
// Shading support: eye rays, reflections, shadow rays, hit points, normals,
// lighting terms and masked arithmetic on per-ray arrays. Vectors come in as
// (N, 3) and go to the library as three 64-byte aligned planes padded to a
// multiple of four (padding masked off), so its four-wide paths run; each
// call names its per-ray arguments and results once (ray_args.h).
#include <string>

#include "common.h"
#include "pool.h"
#include "ray_args.h"

namespace lumrpy {

namespace {

// Reads three consecutive floats as a point; the handle overload first has RequirePoint check the
// object and then reads from the array it returns.
Point3D AsPoint(const float* p) { return {p[0], p[1], p[2]}; }
Point3D AsPoint(const py::handle& obj, const char* name) {
    return AsPoint(RequirePoint(obj, name).data());
}

// Every non-negative entry of index below limit, else ValueError.
void RequireIndices(const int32_t* index, size_t n, int64_t limit, const char* name,
                    const char* what) {
    // Only the upper bound is tested, so negative entries such as -1 pass unchecked. For example,
    // index 7 at position 2 with limit 5 raises "…: index 7 at 2 is beyond the 5 …", with `what`
    // naming the array being indexed.
    for (size_t j = 0; j < n; ++j)
        if (index[j] >= limit)
            BadValue(std::string(name) + ": index " + std::to_string(index[j]) + " at " +
                     std::to_string(j) + " is beyond the " + std::to_string(limit) + " " + what);
}

// Short aliases for the plane kinds used in the RayCall argument lists below: Vec is a 3-component
// vector per ray, Float is one float per ray, and Mask is an int32 per ray.
constexpr Kind kVec = Kind::Vec, kFloat = Kind::Float, kMask = Kind::Mask;

// Fills a (height, width, 3) array with one eye-ray direction per pixel. The directions are built
// from the base point and the per-column and per-row steps, starting at tile corner (x0, y0).
py::tuple CastEye(const py::handle& base, const py::handle& column, const py::handle& row,
                  int32_t x0, int32_t y0, int32_t width, int32_t height) {
    // All three points are checked and converted while the GIL is still held, before any
    // allocation.
    const Point3D b = AsPoint(base, "base"), c = AsPoint(column, "column_step"),
                  r = AsPoint(row, "row_step");
    // Rejects an empty tile before the output array is sized from these dimensions.
    if (width < 1 || height < 1) BadValue("width, height: expected at least 1");
    auto out = NewAligned<float>({height, width, 3});
    float* o = out.mutable_data();
    // The product is formed in size_t so it cannot wrap; for example, 50000 × 50000 is 2.5e9,
    // which exceeds INT32_MAX and raises ValueError.
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (n > INT32_MAX) BadValue("width, height: too many rays");
    Status s;
    {
        // Only the library call and the copy-out run without the GIL. The output array was created
        // before this point, and its raw pointer `o` is all that is used here.
        py::gil_scoped_release release;
        // The planes hold n rays padded to a multiple of four. The one output is a vector named
        // "directions", with no inputs.
        const RayPlanes p(n, {{"directions", kVec}});
        // The tile arguments only enter as the products x0 = 1 * x0, y0 = 1 * y0.
        s = lumrCastEye_32f(&b, &c, &r, 1, 1, x0, y0, p.vec("directions"), width, height);
        // Copies the three direction planes back into the interleaved (height, width, 3) output
        // through `o`; padding rays are not copied.
        p.get(p.slot("directions", kVec), o);
    }
    // Check turns the library status into the value returned to Python next to the directions.
    return py::make_tuple(out, Check(s, "lumrCastEye_32f"));
}

// Mirrors each incident vector about its normal for rays whose triangle entry marks a hit.
py::tuple Reflect(const py::handle& incident, const py::handle& triangle, const py::handle& normals,
                  int threads) {
    // RayCall checks each input against the shared ray count, splits it into aligned planes, and
    // allocates the named outputs. run() hands one piece of rays to the lambda per block.
    const RayCall call(
        {{"incident", kVec, incident}, {"triangle", kMask, triangle}, {"normals", kVec, normals}},
        {{"reflected", kVec}});
    // The lambda captures nothing, because every argument reaches it through the piece's planes.
    // p.count() is the number of rays in that piece.
    const Status s = call.run(threads, [](const RayPlanes& p) {
        return lumrCastReflectionRay_32f(p.vec("incident"), p.mask("triangle"), p.vec("normals"),
                                         p.vec("reflected"), p.count());
    });
    // result() gathers the "reflected" planes of all pieces back into an (N, 3) array.
    return py::make_tuple(call.result("reflected"), Check(s, "lumrCastReflectionRay_32f"));
}

// Builds shadow rays from hit points toward one point light, together with the light·normal term.
// Both the triangle index and the triangle output are per ray.
py::tuple ShadowRays(const py::handle& lightObj, const py::handle& side, const py::handle& normals,
                     const py::handle& points, const py::handle& triangle, int threads) {
    // The light is one point shared by every ray. The lambda captures it by reference, which is
    // valid because run() returns before this function does.
    const Point3D light = AsPoint(lightObj, "light");
    // An unlit ray's index becomes -1; a miss stays a miss.
    const RayCall call({{"points", kVec, points},
                        {"side", kFloat, side},
                        {"normals", kVec, normals},
                        {"triangle", kMask, triangle}},
                       {{"directions", kVec}, {"light_dot_normal", kFloat}, {"triangle", kMask}});
    // The library writes the output triangle mask as well as the direction and dot planes, so the
    // mask comes back as a result rather than being changed in the caller's array.
    const Status s = call.run(threads, [&](const RayPlanes& p) {
        return lumrCastShadowSO_32f(&light, p.f("side"), p.vec("normals"), p.vec("points"),
                                    p.mask("triangle"), p.f("light_dot_normal"),
                                    p.vec("directions"), p.count());
    });
    return py::make_tuple(call.result("directions"), call.result("light_dot_normal"),
                          call.result("triangle"), Check(s, "lumrCastShadowSO_32f"));
}

// Computes hit points as origin + t · direction for masked rays, offset by `scale` as the
// library's epsilon variant does. The origin is either one shared point or one point per ray.
py::tuple HitPoints(const py::handle& originObj, const py::handle& directions, const py::handle& t,
                    const py::handle& triangle, float scale, int threads) {
    // This call is not const, because a per-ray origin input may still be added below, and that
    // must happen before run().
    RayCall call(
        {{"directions", kVec, directions}, {"t", kFloat, t}, {"triangle", kMask, triangle}},
        {{"points", kVec}});
    // RequireOrigins accepts either a single point (ndim 1) or an array matching call.rays(). For
    // example, with 1000 rays, a (3,) origin is shared and a (1000, 3) origin is per ray.
    const auto origin = RequireOrigins(originObj, call.rays());
    const bool shared = origin.ndim() == 1;
    // Only per-ray origins become planes. A shared origin is read straight from the array through
    // `o`.
    if (!shared) call.add("origins", kVec, origin);
    const float* o = origin.data();
    const Status s = call.run(threads, [&](const RayPlanes& p) {
        // The shared point is rebuilt inside each piece from `o`, and the S0 entry point receives
        // a single point.
        if (shared) {
            const Point3D org = AsPoint(o);
            return lumrHitPoint3DEpsS0_32f_M(&org, p.vec("directions"), p.f("t"),
                                             p.mask("triangle"), p.vec("points"), p.count(), scale);
        }
        return lumrHitPoint3DEpsM0_32f_M(p.vec("origins"), p.vec("directions"), p.f("t"),
                                         p.mask("triangle"), p.vec("points"), p.count(), scale);
    });
    // One status name covers both the S0 and M0 entry points.
    return py::make_tuple(call.result("points"), Check(s, "lumrHitPoint3DEps_32f_M"));
}

// Computes one normal per triangle from its vertices. The work is not per ray, so it runs in one
// library call with no thread split.
py::tuple TriangleNormals(const py::handle& vertexObj, const py::handle& triObj) {
    const py::array vertices = RequireKind(vertexObj, "vertices", kVec);
    auto tris = Require<int32_t>(triObj, "triangles");
    // triangles must be an int32 (T, 3) array; -1 in the expected shape leaves T free.
    RequireShape(tris, "triangles", {-1, 3}, "(T, 3)");
    const py::ssize_t count = tris.shape(0);
    // The library reads a four-int record per triangle, so 4·T must fit in int32. For example, T =
    // 600,000,000 gives 2.4e9 and is rejected.
    ToInt32(count * 4, "triangles");
    const int32_t* t = tris.data();
    // Unlike RequireIndices, both bounds are checked here; every vertex index must lie in 0..V-1.
    for (py::ssize_t j = 0; j < count * 3; ++j)
        if (t[j] < 0 || t[j] >= vertices.shape(0))
            BadValue("triangles: vertex index " + std::to_string(t[j]) + " is outside 0.." +
                     std::to_string(vertices.shape(0) - 1));
    auto out = NewAligned<float>({count, 3});
    // The vertex array, checked as kind Vec, is read as consecutive Point3D records, and the
    // output (T, 3) array is written the same way.
    const Point3D* v = static_cast<const Point3D*>(vertices.data());
    Point3D* o = reinterpret_cast<Point3D*>(out.mutable_data());
    Status s;
    {
        py::gil_scoped_release release;
        // Each triangle is widened to four ints with a zero fourth entry. For example, (2, 5, 7)
        // becomes 2, 5, 7, 0. `tris` still keeps the source indices alive while the GIL is
        // released.
        std::vector<int32_t> tri4(static_cast<size_t>(count) * 4, 0);
        for (py::ssize_t j = 0; j < count; ++j) std::copy(t + 3 * j, t + 3 * j + 3, &tri4[4 * j]);
        s = lumrTriangleNormal_32f(v, tri4.data(), o, static_cast<int32_t>(count));
    }
    return py::make_tuple(out, Check(s, "lumrTriangleNormal_32f"));
}

// Gives each ray the normal of the triangle it hit, taken from a per-triangle normal table.
py::tuple FlatNormals(const py::handle& normalObj, const py::handle& triangle, int threads) {
    const py::array tn = RequireKind(normalObj, "triangle_normals", kVec);
    const RayCall call({{"triangle", kMask, triangle}}, {{"normals", kVec}});
    // The ray triangle indices are read from the call's input before run(). Each index must be
    // below the number of table rows, and negative entries pass.
    RequireIndices(call.data<int32_t>("triangle"), static_cast<size_t>(call.rays()), tn.shape(0),
                   "triangle", "triangle normals");
    // The table is passed whole to every piece; only the triangle mask and the output are split
    // into planes.
    const Point3D* normals = static_cast<const Point3D*>(tn.data());
    const Status s = call.run(threads, [&](const RayPlanes& p) {
        return lumrSurfFlatNormal_32f(normals, p.mask("triangle"), p.vec("normals"), p.count());
    });
    return py::make_tuple(call.result("normals"), Check(s, "lumrSurfFlatNormal_32f"));
}

// Interpolates vertex normals over the hit triangle with barycentric u and v for each ray.
py::tuple SmoothNormals(const py::handle& normalObj, const py::handle& triObj,
                        const py::handle& triangle, const py::handle& u, const py::handle& v,
                        int threads) {
    const py::array vn = RequireKind(normalObj, "vertex_normals", kVec);
    auto tris = Require<int32_t>(triObj, "triangles");
    RequireShape(tris, "triangles", {-1, 3}, "(T, 3)");
    const RayCall call({{"triangle", kMask, triangle}, {"u", kFloat, u}, {"v", kFloat, v}},
                       {{"normals", kVec}});
    const int32_t* tv = tris.data();
    // Every vertex index in the triangle table must be below the number of vertex normals.
    // Negative entries are rejected separately just below, because RequireIndices checks only the
    // upper bound.
    RequireIndices(tv, static_cast<size_t>(tris.size()), vn.shape(0), "triangles",
                   "vertex normals");
    for (py::ssize_t j = 0; j < tris.size(); ++j)
        if (tv[j] < 0) BadValue("triangles: negative vertex index");
    // Each ray's triangle index must name a row of the triangle table, which has T rows; miss
    // markers below zero pass.
    RequireIndices(call.data<int32_t>("triangle"), static_cast<size_t>(call.rays()), tris.shape(0),
                   "triangle", "triangles");
    const Point3D* nv = static_cast<const Point3D*>(vn.data());
    const Status s = call.run(threads, [&](const RayPlanes& p) {
        // The library takes the two barycentric planes as an array of two pointers, u first.
        const float* bary[2] = {p.f("u"), p.f("v")};
        return lumrSurfSmoothNormal_32f(nv, tv, p.mask("triangle"), bary, p.vec("normals"),
                                        p.count(), 3);
    });
    return py::make_tuple(call.result("normals"), Check(s, "lumrSurfSmoothNormal_32f"));
}

// Per-ray dot product of two vector arrays, written only where the triangle mask marks a hit.
py::tuple Dot(const py::handle& a, const py::handle& b, const py::handle& triangle, int threads) {
    const RayCall call({{"a", kVec, a}, {"b", kVec, b}, {"triangle", kMask, triangle}},
                       {{"dot", kFloat}});
    const Status s = call.run(threads, [](const RayPlanes& p) {
        return lumrDot_32f_P3C1M(p.vec("a"), p.vec("b"), p.mask("triangle"), p.f("dot"), p.count());
    });
    return py::make_tuple(call.result("dot"), Check(s, "lumrDot_32f_P3C1M"));
}

// The normals are turned in their planes and read back from there.
py::tuple FaceForward(const py::handle& directions, const py::handle& normals,
                      const py::handle& triangle, int threads) {
    // "normals" appears as both input and output, so the flipped normals and the dot product come
    // back as new arrays and the caller's normals stay as they were.
    const RayCall call({{"directions", kVec, directions},
                        {"normals", kVec, normals},
                        {"triangle", kMask, triangle}},
                       {{"normals", kVec}, {"dot", kFloat}});
    const Status s = call.run(threads, [](const RayPlanes& p) {
        return lumrDotChangeNorm_32f_IM(p.vec("directions"), p.mask("triangle"), p.vec("normals"),
                                        p.f("dot"), p.count());
    });
    return py::make_tuple(call.result("normals"), call.result("dot"),
                          Check(s, "lumrDotChangeNorm_32f_IM"));
}

// Computes, per masked ray, the distance term from each hit point to one point light.
py::tuple Attenuation(const py::handle& lightObj, const py::handle& points,
                      const py::handle& triangle, int threads) {
    const Point3D light = AsPoint(lightObj, "light");
    const RayCall call({{"points", kVec, points}, {"triangle", kMask, triangle}},
                       {{"distance", kFloat}});
    const Status s = call.run(threads, [&](const RayPlanes& p) {
        return lumrDistAttenuationSO_32f_M(&light, p.vec("points"), p.mask("triangle"),
                                           p.f("distance"), p.count());
    });
    return py::make_tuple(call.result("distance"), Check(s, "lumrDistAttenuationSO_32f_M"));
}

// Masked arithmetic on (n,) data: kind 0 multiply, 1 divide. data is updated
// in place (the Python layer passes a copy or out=); the library works on the
// arrays themselves.
Status MaskedScalar(const py::handle& dataObj, const py::handle& factorObj,
                    const py::handle& maskObj, int kind, int threads) {
    // data must be a float32 array. The extra flag to Require is what lets it be written here in
    // place.
    auto data = Require<float>(dataObj, "data", true);
    RequireShape(data, "data", {-1}, "(n,)");
    const py::ssize_t n = data.shape(0);
    // The library counts elements in int32, so n must fit.
    ToInt32(n, "data");
    // The error message names the second argument "divisors" or "factors" according to `kind`. Its
    // length must equal n.
    const py::array factors = RequireKind(factorObj, kind ? "divisors" : "factors", kFloat, n);
    const py::array mask = RequireKind(maskObj, "mask", kMask, n);
    float* d = data.mutable_data();
    const float* f = static_cast<const float*>(factors.data());
    const int32_t* m = static_cast<const int32_t*>(mask.data());
    // ForEachBlock splits [0, n) into blocks, and each block passes pointers offset by `first`.
    // For example, with n = 10 and a block first = 8, count = 2, the library sees elements 8 and
    // 9.
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        const int32_t c = static_cast<int32_t>(count);
        // Any nonzero kind selects division, not only 1.
        return kind ? lumrDiv_32f_C1IM(f + first, m + first, d + first, c)
                    : lumrMul_32f_C1IM(f + first, m + first, d + first, c);
    });
    return Check(s, kind ? "lumrDiv_32f_C1IM" : "lumrMul_32f_C1IM");
}

// Scales each masked vector by its own factor. "vectors" is both input and output, so the scaled
// copy is returned.
py::tuple MaskedVectors(const py::handle& vectors, const py::handle& factors,
                        const py::handle& mask, int threads) {
    const RayCall call(
        {{"vectors", kVec, vectors}, {"factors", kFloat, factors}, {"mask", kMask, mask}},
        {{"vectors", kVec}});
    const Status s = call.run(threads, [](const RayPlanes& p) {
        return lumrMul_32f_C1P3IM(p.f("factors"), p.mask("mask"), p.vec("vectors"), p.count());
    });
    return py::make_tuple(call.result("vectors"), Check(s, "lumrMul_32f_C1P3IM"));
}

// Adds scale · weight · term to each masked accumulator vector. Here `scale` is one 3-component
// point shared by all rays.
py::tuple MaskedAddScaled(const py::handle& accum, const py::handle& scaleObj,
                          const py::handle& weights, const py::handle& terms,
                          const py::handle& mask, int threads) {
    // scaleArray owns the three floats that `scale` points at, and it lives until the function
    // returns, which is after run() finishes.
    const auto scaleArray = RequirePoint(scaleObj, "scale");
    const float* scale = scaleArray.data();
    const RayCall call({{"accum", kVec, accum},
                        {"weights", kFloat, weights},
                        {"terms", kVec, terms},
                        {"mask", kMask, mask}},
                       {{"accum", kVec}});
    const Status s = call.run(threads, [&](const RayPlanes& p) {
        return lumrAddMulMul_32f_AC1P3IM(scale, p.f("weights"), p.vec("terms"), p.mask("mask"),
                                         p.vec("accum"), p.count());
    });
    return py::make_tuple(call.result("accum"), Check(s, "lumrAddMulMul_32f_AC1P3IM"));
}

}  // namespace

// Exposes each wrapper to Python. Each docstring names the library function behind it and the
// tuple it returns, with the status always last.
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
