// SPDX-License-Identifier: Apache-2.0
// Scene set-up and shading operations on seeded data, each run on storage
// aligned to 16 bytes and one element past it.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lumr.h"
#include "workload.h"

namespace lumrtest {
namespace {

constexpr int32_t kCount = 1003;  // leaves a remainder after every vector width

// Three planes of kCount seeded floats, `offset` elements into aligned storage.
struct Planes3 {
    // This offset holds 0 or 1 elements into each plane.
    size_t offset;
    AlignedVector<float> x, y, z;
    // Each plane holds kCount + 1 values, so a view at offset 1 still has kCount elements. The
    // planes are drawn x, then y, then z, taking 3 * (kCount + 1) draws from the generator.
    Planes3(size_t off, std::mt19937* rng, float lo, float hi) : offset(off) {
        std::uniform_real_distribution<float> value(lo, hi);
        for (auto* p : {&x, &y, &z}) {
            p->resize(kCount + 1);
            for (float& v : *p) v = value(*rng);
        }
    }
    // The pointers stay valid only while this object lives and its planes are not resized.
    Vec3Planes View() { return {&x[offset], &y[offset], &z[offset]}; }
    // The hash chains x, y, then z, starting from h. It covers the whole storage, including the
    // element outside the view, so a write outside the kCount elements changes the result.
    uint64_t Bytes(uint64_t h = Hash(nullptr, 0)) const { return Hash(z, Hash(y, Hash(x, h))); }
};

// A seeded per-element array.
template <class T, class Make>
AlignedVector<T> Seeded(Make make) {
    // The one extra element lets a view at offset 1 still reach kCount elements.
    AlignedVector<T> v(kCount + 1);
    for (T& e : v) e = make();
    return v;
}

// Records, scene box, kd-trees under several parameter sets and triangle
// normals of a real mesh.
void SceneWorkload() {
    Mesh mesh;
    // Without the mesh, only the missing-mesh message is printed and none of the scene cases run.
    if (!LoadPly(MeshPath("homer"), &mesh)) {
        std::printf("%s\n", MeshMissing("homer").c_str());
        return;
    }
    const int32_t triangles = mesh.triangleCount();
    // The record past the last triangle is hashed too, so a write beyond the triangle count shows.
    AlignedVector<TriangleAccel> accel(size_t(triangles) + 1);
    Print("TriangleAccelInit",
          lumrTriangleAccelInit(accel.data(), mesh.vertices.data(), mesh.indices.data(), triangles),
          [&] { return Hash(accel); });
    BoundBox box;
    Print("SetBoundBox", lumrSetBoundBox_32f(mesh.vertices.data(), mesh.vertexCount(), &box),
          [&] { return Hash(&box, sizeof box); });
    BoundBox clip = box;
    // The clip box keeps the lower half of the scene in y. For example, min 0 and max 4 give a
    // clip maximum of 2.
    clip.max[1] = 0.5f * (box.min[1] + box.max[1]);
    const KDTreeBuildParams params[] = {{KDTreeBuildSAH, 50, 0.5f, 2048, nullptr},
                                        {KDTreeBuildSAH, 14, 0.0f, 2048, nullptr},
                                        {KDTreeBuildSAH, 30, 1.0f, 2048, &clip},
                                        {KDTreeBuildSingleLeaf, 0, 0.0f, 0, nullptr}};
    for (size_t p = 0; p < sizeof params / sizeof params[0]; ++p) {
        KDTreeNode* tree = nullptr;
        int32_t size = 0;
        // The tree is freed after every parameter set. Only a successful build is hashed, over
        // size bytes; a failure hashes as 0.
        const Status s = lumrKDTreeBuildAlloc(&tree, mesh.vertices.data(), mesh.indices.data(),
                                              mesh.vertexCount(), triangles, &size, &params[p]);
        Print("KDTreeBuild params" + std::to_string(p), s,
              [&] { return s == StatusOk ? Hash(tree, size_t(size)) : 0; });
        lumrKDTreeFree(tree);
    }
    AlignedVector<Point3D> normals(static_cast<size_t>(triangles));
    Print("TriangleNormal",
          lumrTriangleNormal_32f(mesh.vertices.data(), mesh.indices.data(), normals.data(),
                                 triangles),
          [&] { return Hash(normals); });
}

// Every shading operation at one storage offset. Masks miss about one
// element in five; some divisors are zero.
void ShadingWorkload(std::mt19937* rng, size_t offset) {
    const std::string at = " offset" + std::to_string(offset);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Besides the -1 entries, the mask holds values 0 to 63. These also index the 64 triangle
    // normals in SurfFlatNormal below.
    auto mask = Seeded<int32_t>([&] { return unit(*rng) < 0.2f ? -1 : int32_t((*rng)() % 64); });
    const int32_t* m = &mask[offset];
    auto scalars = Seeded<float>([&] { return unit(*rng) * 4.0f - 2.0f; });
    const float* f = &scalars[offset];

    {
        // Mul and then Div modify the same data, so the Div line's hash reflects both calls.
        auto data = Seeded<float>([&] { return unit(*rng) * 100.0f - 50.0f; });
        Print("Mul_C1IM" + at, lumrMul_32f_C1IM(f, m, &data[offset], kCount),
              [&] { return Hash(data); });
        // A zero divisor takes one draw, and a nonzero one takes two, because the first draw only
        // decides the branch.
        auto divisors = Seeded<float>([&] { return unit(*rng) < 0.05f ? 0.0f : unit(*rng); });
        Print("Div_C1IM" + at, lumrDiv_32f_C1IM(&divisors[offset], m, &data[offset], kCount),
              [&] { return Hash(data); });
    }
    {
        Planes3 v(offset, rng, -3.0f, 3.0f);
        Vec3Planes vv = v.View();
        // This call scales v in place. The AddMulMul call then reads the scaled planes.
        Print("Mul_C1P3IM" + at, lumrMul_32f_C1P3IM(f, m, &vv, kCount), [&] { return v.Bytes(); });
        Planes3 accum(offset, rng, -1.0f, 1.0f);
        Vec3Planes av = accum.View();
        const float scale[3] = {0.25f, 1.5f, -0.75f};
        Print("AddMulMul" + at, lumrAddMulMul_32f_AC1P3IM(scale, f, &vv, m, &av, kCount),
              [&] { return accum.Bytes(); });
    }
    {
        const Point3D base = {-0.7f, 0.4f, -1.0f}, column = {1.0f / 512, 1e-4f, 0.0f},
                      row = {3e-5f, -1.0f / 384, 1e-5f};
        for (const int32_t w : {16, 13}) {
            // A range of 0 to 0 fills the planes with zeros, but it still consumes draws from the
            // generator.
            Planes3 d(offset, rng, 0.0f, 0.0f);
            Vec3Planes dv = d.View();
            Print("CastEye width" + std::to_string(w) + at,
                  lumrCastEye_32f(&base, &column, &row, 16, 16, 5, 3, &dv, w, 16),
                  [&] { return d.Bytes(); });
        }
    }
    Planes3 incident(offset, rng, -1.0f, 1.0f), normal(offset, rng, -1.0f, 1.0f);
    // The normals are scaled to unit length over every element, including the element outside the
    // view.
    for (size_t i = 0; i < normal.x.size(); ++i) {
        const float len = std::sqrt(normal.x[i] * normal.x[i] + normal.y[i] * normal.y[i] +
                                    normal.z[i] * normal.z[i]);
        normal.x[i] /= len, normal.y[i] /= len, normal.z[i] /= len;
    }
    Vec3Planes iv = incident.View(), nv = normal.View();
    {
        Planes3 reflected(offset, rng, 0.0f, 0.0f);
        Vec3Planes rv = reflected.View();
        Print("CastReflectionRay" + at, lumrCastReflectionRay_32f(&iv, m, &nv, &rv, kCount),
              [&] { return reflected.Bytes(); });
    }
    Planes3 hit(offset, rng, -5.0f, 5.0f);
    Vec3Planes hv = hit.View();
    const Point3D light = {1.5f, 7.0f, -2.0f};
    {
        // Copying the mask keeps m unchanged for later calls while CastShadowSO works on its own
        // index array. The hash covers the index, the dot and the shadow.
        auto index = mask;
        // The dot array is prefilled with 9, so any element the call leaves unwritten shows in the
        // hash.
        auto dot = Seeded<float>([] { return 9.0f; });
        Planes3 shadow(offset, rng, 0.0f, 0.0f);
        Vec3Planes sv = shadow.View();
        Print("CastShadowSO" + at,
              lumrCastShadowSO_32f(&light, f, &nv, &hv, &index[offset], &dot[offset], &sv, kCount),
              [&] { return shadow.Bytes(Hash(dot, Hash(index))); });
    }
    {
        auto distance = Seeded<float>([&] { return unit(*rng) * 10.0f; });
        Planes3 points(offset, rng, 0.0f, 0.0f);
        Vec3Planes pv = points.View();
        const Point3D origin = {0.5f, -2.0f, 3.0f};
        Print("HitPointS0" + at,
              lumrHitPoint3DEpsS0_32f_M(&origin, &iv, &distance[offset], m, &pv, kCount, 0.9999f),
              [&] { return points.Bytes(); });
        // M0 writes over the same points S0 wrote, so this hash depends on both calls.
        Print("HitPointM0" + at,
              lumrHitPoint3DEpsM0_32f_M(&hv, &iv, &distance[offset], m, &pv, kCount, 0.9999f),
              [&] { return points.Bytes(); });
    }
    {
        // 64 triangles over 40 vertices, four int32 each.
        std::vector<Point3D> vertexNormal(40), triangleNormal(64);
        for (auto* list : {&vertexNormal, &triangleNormal})
            for (Point3D& p : *list) p = {unit(*rng) - 0.5f, unit(*rng) - 0.5f, unit(*rng) - 0.5f};
        std::vector<int32_t> corners(64 * 4);
        // Each corner is a vertex index from 0 to 39 into vertexNormal.
        for (int32_t& c : corners) c = int32_t((*rng)() % 40);
        Planes3 out(offset, rng, 0.0f, 0.0f);
        Vec3Planes ov = out.View();
        Print("SurfFlatNormal" + at, lumrSurfFlatNormal_32f(triangleNormal.data(), m, &ov, kCount),
              [&] { return out.Bytes(); });
        auto u = Seeded<float>([&] { return unit(*rng); });
        auto v = Seeded<float>([&] { return unit(*rng); });
        const float* bary[2] = {&u[offset], &v[offset]};
        Print(
            "SurfSmoothNormal" + at,
            lumrSurfSmoothNormal_32f(vertexNormal.data(), corners.data(), m, bary, &ov, kCount, 4),
            [&] { return out.Bytes(); });
    }
    {
        auto dot = Seeded<float>([] { return 9.0f; });
        Print("Dot" + at, lumrDot_32f_P3C1M(&iv, &nv, m, &dot[offset], kCount),
              [&] { return Hash(dot); });
        // This call changes the normal planes in place as well as the dot values, so both are
        // hashed. DistAttenuation then starts from the dot values this call left.
        Print("DotChangeNorm" + at, lumrDotChangeNorm_32f_IM(&iv, m, &nv, &dot[offset], kCount),
              [&] { return normal.Bytes(Hash(dot)); });
        Print("DistAttenuation" + at,
              lumrDistAttenuationSO_32f_M(&light, &hv, m, &dot[offset], kCount),
              [&] { return Hash(dot); });
    }
}

}  // namespace

void SceneAndShadingWorkload(std::mt19937* rng) {
    // The scene runs once. Shading then runs at offset 0 and then at offset 1 on the same
    // generator, so the two offsets see different seeded values.
    SceneWorkload();
    for (size_t offset : {0, 1}) ShadingWorkload(rng, offset);
}

}  // namespace lumrtest
