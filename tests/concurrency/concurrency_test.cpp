// SPDX-License-Identifier: Apache-2.0
// Several threads call every family at once on shared read-only inputs (one
// scene, one spherical-harmonic state, one source volume) with outputs of
// their own; every result equals the single-thread result bit for bit. The
// thread-sanitizer build runs this suite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "lumr.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

// 4 threads x 3 rounds give 12 results to compare.
constexpr int kThreads = 4;
constexpr int kRounds = 3;

// Runs `job` once alone, then kRounds times on each of kThreads threads at
// once; every run returns its outputs as bytes, which must all be equal.
void ExpectSameInEveryThread(const std::function<std::vector<uint8_t>()>& job) {
    const std::vector<uint8_t> expected = job();
    // A job returning nothing, such as a failed build, cannot pass by matching other empty
    // results.
    ASSERT_FALSE(expected.empty());
    // Thread t writes only slots t*kRounds to t*kRounds+2 (t=2, r=1 gives slot 7), so no two
    // threads share an element, and every slot is read only after all joins.
    std::vector<std::vector<uint8_t>> results(kThreads * kRounds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) results[t * kRounds + r] = job();
        });
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_TRUE(r == expected);
}

template <class T>
void Append(std::vector<uint8_t>* bytes, const T* data, size_t count) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), p, p + count * sizeof(T));
}

// context points into this object's own box, accel and tree, so a copy would keep pointing into
// the original. It is built once and then only read by the threads.
struct SharedScene {
    Mesh mesh;
    std::vector<TriangleAccel> accel;
    KDTreeNode* tree = nullptr;
    int32_t treeSize = 0;
    BoundBox box{};
    IntersectContext context{};
    std::vector<Point3D> triangleNormals;

    SharedScene() {
        // On a missing mesh tree stays null and ok() reports it.
        if (!LoadPly(MeshPath("homer"), &mesh)) return;
        accel.resize(mesh.triangleCount());
        triangleNormals.resize(mesh.triangleCount());
        KDTreeBuildParams params = {KDTreeBuildSAH, 50, 0.5f, 512, nullptr};
        lumrTriangleAccelInit(accel.data(), mesh.vertices.data(), mesh.indices.data(),
                              mesh.triangleCount());
        lumrKDTreeBuildAlloc(&tree, mesh.vertices.data(), mesh.indices.data(), mesh.vertexCount(),
                             mesh.triangleCount(), &treeSize, &params);
        lumrSetBoundBox_32f(mesh.vertices.data(), mesh.vertexCount(), &box);
        lumrTriangleNormal_32f(mesh.vertices.data(), mesh.indices.data(), triangleNormals.data(),
                               mesh.triangleCount());
        context = {&box, accel.data(), tree};
    }
    ~SharedScene() { lumrKDTreeFree(tree); }
    bool ok() const { return tree != nullptr; }
};

}  // namespace

TEST(Concurrency, KdTreeBuildsAreIndependent) {
    Mesh mesh;
    if (!LoadPly(MeshPath("homer"), &mesh)) FAIL() << MeshMissing("homer");
    // Each job builds and frees its own tree from the shared, read-only mesh; a failed build
    // returns empty bytes.
    ExpectSameInEveryThread([&] {
        KDTreeNode* tree = nullptr;
        int32_t size = 0;
        KDTreeBuildParams params = {KDTreeBuildSAH, 50, 0.5f, 256, nullptr};
        std::vector<uint8_t> bytes;
        if (lumrKDTreeBuildAlloc(&tree, mesh.vertices.data(), mesh.indices.data(),
                                 mesh.vertexCount(), mesh.triangleCount(), &size,
                                 &params) == StatusOk) {
            Append(&bytes, reinterpret_cast<const uint8_t*>(tree), static_cast<size_t>(size));
            lumrKDTreeFree(tree);
        }
        return bytes;
    });
}

// A whole shading pass per thread: eye rays, nearest hits, hit points,
// normals, shadow rays, occlusion, attenuation, colour; then reflected rays
// and layered hits.
TEST(Concurrency, RayTracingPassOnASharedScene) {
    // Static: built on first use and shared by every thread of the pass.
    static SharedScene scene;
    if (!scene.ok()) FAIL() << MeshMissing("homer");
    const int w = 32, h = 32, n = w * h;
    const Point3D eye = {0.0f, 0.2f, 3.0f}, light = {1.0f, 2.0f, 3.0f};
    // Eye rays start at base and step 1/32 across each column and -1/32 down each row.
    const Point3D base = {-0.5f, 0.5f, -1.0f}, column = {1.0f / w, 0, 0}, row = {0, -1.0f / h, 0};
    ExpectSameInEveryThread([&] {
        // Distances start at 1e30 as "no hit yet"; the layered buffers hold three hits per pixel.
        AlignedVector<float> dx(n), dy(n), dz(n), dist(n, 1e30f), u(n), v(n), px(n), py(n), pz(n),
            nx(n), ny(n), nz(n), dot(n), ldn(n), sx(n), sy(n), sz(n), att(n), rx(n), ry(n), rz(n),
            dist2(n, 1e30f), layers(3 * n, 1e30f), lu(3 * n), lv(3 * n);
        AlignedVector<int32_t> tri(n), lit(n), occ(n), tri2(n), ltri(3 * n);
        Vec3Planes dir = {dx.data(), dy.data(), dz.data()}, hit = {px.data(), py.data(), pz.data()},
                   normal = {nx.data(), ny.data(), nz.data()},
                   shadow = {sx.data(), sy.data(), sz.data()},
                   refl = {rx.data(), ry.data(), rz.data()};
        float* bary[2] = {u.data(), v.data()};
        float* layerBary[2] = {lu.data(), lv.data()};
        lumrCastEye_32f(&base, &column, &row, w, h, 0, 0, &dir, w, h);
        lumrIntersectEyeSO_32f(&eye, &dir, dist.data(), bary, tri.data(), &scene.context, w, h);
        lumrHitPoint3DEpsS0_32f_M(&eye, &dir, dist.data(), tri.data(), &hit, n, 0.9999f);
        lumrSurfFlatNormal_32f(scene.triangleNormals.data(), tri.data(), &normal, n);
        lumrDotChangeNorm_32f_IM(&dir, tri.data(), &normal, dot.data(), n);
        // lit starts as a copy of tri and goes through the shadow, occlusion, attenuation and
        // division calls, leaving tri for the reflection calls.
        std::memcpy(lit.data(), tri.data(), sizeof(int32_t) * n);
        lumrCastShadowSO_32f(&light, dot.data(), &normal, &hit, lit.data(), ldn.data(), &shadow, n);
        lumrIntersectAnySO_32f(&light, &shadow, occ.data(), lit.data(), w, h, &scene.context);
        lumrDistAttenuationSO_32f_M(&light, &hit, lit.data(), att.data(), n);
        lumrDiv_32f_C1IM(att.data(), lit.data(), ldn.data(), n);
        lumrCastReflectionRay_32f(&dir, tri.data(), &normal, &refl, n);
        lumrIntersectMO_32f(&hit, &refl, dist2.data(), bary, tri2.data(), &scene.context, w, h);
        lumrIntersectMultipleSO_32f(&eye, &dir, layers.data(), layerBary, ltri.data(), w, h, 3,
                                    &scene.context);
        std::vector<uint8_t> bytes;
        // The listed outputs are appended in a fixed order, so every run lays out the same byte
        // sequence.
        for (const auto* a : {&dist, &u, &v, &px, &nx, &dot, &ldn, &att, &rx, &dist2, &layers})
            Append(&bytes, a->data(), a->size());
        for (const auto* a : {&tri, &lit, &occ, &tri2, &ltri}) Append(&bytes, a->data(), a->size());
        return bytes;
    });
}

TEST(Concurrency, SphericalHarmonicsOnASharedState) {
    // Static and set up once, then only read by all threads.
    static std::vector<uint8_t> buffer;
    static SHState* state = nullptr;
    if (!state) {
        int32_t size = 0;
        ASSERT_EQ(lumrSHGetSize_32f(8, SHEvalRecurrence, &size), StatusOk);
        // 16 spare bytes let the state start at the next 16-byte boundary: an address 8 past a
        // boundary moves forward 8, and an aligned one moves 0.
        buffer.assign(static_cast<size_t>(size) + 16, 0);
        state = reinterpret_cast<SHState*>(
            buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) % 16) % 16);
        ASSERT_EQ(lumrSHInit_32f(state, 8, SHEvalRecurrence), StatusOk);
    }
    const int n = 200;
    std::vector<float> x(n), y(n), z(n), value(n);
    // Points lie on the unit sphere (sin b cos a, sin b sin a, cos b); values rise from 1.00 to
    // 2.99.
    for (int i = 0; i < n; ++i) {
        float a = 0.1f * i, b = 0.037f * i;
        x[i] = std::sin(b) * std::cos(a), y[i] = std::sin(b) * std::sin(a), z[i] = std::cos(b);
        value[i] = 1.0f + 0.01f * i;
    }
    ExpectSameInEveryThread([&] {
        // Order 8 gives (8+1)^2 = 81 coefficients, and the basis holds 81 values per point; coeffs
        // start at zero in each run.
        std::vector<float> coeffs(81, 0.0f), out(n), basis(81 * n);
        lumrSHTFwd_32f_C1I(x.data(), y.data(), z.data(), value.data(), n, coeffs.data(), 8, state);
        lumrSHTInv_32f_C1(coeffs.data(), 8, x.data(), y.data(), z.data(), out.data(), n, state);
        lumrSH_32f(x.data(), y.data(), z.data(), n, basis.data(), 8, state);
        std::vector<uint8_t> bytes;
        Append(&bytes, coeffs.data(), coeffs.size());
        Append(&bytes, out.data(), out.size());
        Append(&bytes, basis.data(), basis.size());
        return bytes;
    });
}

TEST(Concurrency, VolumeOperationsOnASharedSource) {
    const int s = 24;
    static std::vector<float> source(s * s * s);
    // Values (i*37) mod 101 lie in 0..100; rewriting the same values on a repeated test leaves the
    // data the threads read unchanged.
    for (int i = 0; i < s * s * s; ++i) source[i] = static_cast<float>((i * 37) % 101);
    std::vector<const float*> planes(s);
    for (int z = 0; z < s; ++z) planes[z] = &source[z * s * s];
    static std::vector<int16_t> source16(28 * 28 * 28);
    for (size_t i = 0; i < source16.size(); ++i) source16[i] = static_cast<int16_t>((i * 13) % 300);
    std::vector<const int16_t*> planes16(28);
    // Each plane pointer starts at row 2, column 2, and the filter below starts at plane 2, so the
    // 24-voxel region sits two voxels in on every axis, and the 3x3x3 neighbours around its edge
    // stay inside source16.
    for (int z = 0; z < 28; ++z) planes16[z] = &source16[(z * 28 + 2) * 28 + 2];
    const double matrix[12] = {0.9, 0.1, 0, 1, -0.1, 0.9, 0, 0.5, 0, 0, 1, 0.25};

    ExpectSameInEveryThread([&] {
        const int d = 36;
        std::vector<float> resized(d * d * d, 0.0f), warped(s * s * s, 0.0f),
            remapped(s * s * s, 0.0f);
        std::vector<float> map(s * s * s);
        // The map depends on x alone: (x mod 24)*0.9+0.3, so x=10 gives 9.3; one map serves all
        // three coordinates.
        for (int i = 0; i < s * s * s; ++i) map[i] = static_cast<float>((i % s) * 0.9 + 0.3);
        std::vector<float*> warpPlanes(s), remapPlanes(s);
        std::vector<const float*> mapPlanes(s);
        for (int z = 0; z < s; ++z) {
            warpPlanes[z] = &warped[z * s * s];
            remapPlanes[z] = &remapped[z * s * s];
            mapPlanes[z] = &map[z * s * s];
        }
        int32_t bufferSize = 0;
        // The work buffer size is queried with the same sizes and interpolation as the resize that
        // uses it.
        lumrResizeGetBufSize(0, 0, 0, s, s, s, 0, 0, 0, d, d, d, 1, InterpCubicCatmullRom,
                             &bufferSize);
        AlignedVector<uint8_t> work(static_cast<size_t>(bufferSize));
        // Steps are in bytes: s*4 per row and s*s*4 per plane of floats; factor 1.5 takes 24
        // voxels to 36.
        lumrResize_32f_C1V(source.data(), s, s, s, s * 4, s * s * 4, 0, 0, 0, s, s, s,
                           resized.data(), d * 4, d * d * 4, 0, 0, 0, d, d, d, 1.5, 1.5, 1.5, 0, 0,
                           0, InterpCubicCatmullRom, work.data());
        lumrWarpAffine_32f_C1PV(planes.data(), s, s, s, s * 4, 0, 0, 0, s, s, s, warpPlanes.data(),
                                s * 4, 0, 0, 0, s, s, s, matrix, InterpCubicLagrange, nullptr);
        lumrRemap_32f_C1PV(planes.data(), s, s, s, s * 4, 0, 0, 0, s, s, s, mapPlanes.data(),
                           mapPlanes.data(), mapPlanes.data(), s * 4, remapPlanes.data(), s * 4, s,
                           s, s, InterpTrilinear);
        const int f = 24;
        std::vector<int16_t> filtered(f * f * f);
        std::vector<int16_t*> filteredPlanes(f);
        for (int z = 0; z < f; ++z) filteredPlanes[z] = &filtered[z * f * f];
        std::vector<int32_t> kernel(27, 1);
        int32_t filterSize = 0;
        lumrFilterGetBufSize(f, f, f, 3, 3, 3, 1, &filterSize);
        AlignedVector<uint8_t> filterWork(static_cast<size_t>(filterSize));
        // An all-ones 3x3x3 kernel with divisor 27 averages each voxel's neighbourhood; anchor
        // 1,1,1 centres it.
        lumrFilter_16s_C1PV(planes16.data() + 2, 28 * 2, filteredPlanes.data(), f * 2, f, f, f,
                            kernel.data(), 3, 3, 3, 1, 1, 1, 27, filterWork.data());
        std::vector<uint8_t> bytes;
        Append(&bytes, resized.data(), resized.size());
        Append(&bytes, warped.data(), warped.size());
        Append(&bytes, remapped.data(), remapped.size());
        Append(&bytes, filtered.data(), filtered.size());
        return bytes;
    });
}
