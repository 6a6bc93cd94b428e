// SPDX-License-Identifier: Apache-2.0
// Shading throughput in rays (elements) per second on 64K-ray packets: masked
// arithmetic, ray generation, hit points and normals, lighting terms. Each
// operation runs on its four-wide path (aligned arrays, count a multiple of 4)
// and on its scalar path (arrays one element off alignment, or for the
// operations that only look at the count, a count one short of 64K).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "lumr.h"
#include "test_util.h"

using lumrtest::AlignedVector;

namespace {

constexpr int kCount = 1 << 16;

struct Arrays {
    AlignedVector<float> a, b, x, y, z, ax, ay, az;
    AlignedVector<int32_t> mask;
    explicit Arrays(int n) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> value(0.5f, 2.0f);
        for (auto* v : {&a, &b, &x, &y, &z, &ax, &ay, &az}) {
            v->resize(static_cast<size_t>(n) + 1);
            for (float& f : *v) f = value(rng);
        }
        mask.resize(static_cast<size_t>(n) + 1);
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = (i % 5 == 0) ? -1 : 1;
    }
};

// state.range(0): element offset 0 (aligned) or 1 (misaligned).
void BM_Mul_C1IM(benchmark::State& state) {
    Arrays d(kCount);
    int o = static_cast<int>(state.range(0));
    for (auto _ : state) {
        lumrMul_32f_C1IM(d.a.data() + o, d.mask.data() + o, d.b.data() + o, kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Div_C1IM(benchmark::State& state) {
    Arrays d(kCount);
    for (auto _ : state) {
        lumrDiv_32f_C1IM(d.a.data(), d.mask.data(), d.b.data(), kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Mul_C1P3IM(benchmark::State& state) {
    Arrays d(kCount);
    int o = static_cast<int>(state.range(0));
    Vec3Planes v = {d.x.data() + o, d.y.data() + o, d.z.data() + o};
    for (auto _ : state) {
        lumrMul_32f_C1P3IM(d.a.data() + o, d.mask.data() + o, &v, kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_AddMulMul_AC1P3IM(benchmark::State& state) {
    Arrays d(kCount);
    int o = static_cast<int>(state.range(0));
    const float k[3] = {0.5f, 0.25f, 0.125f};
    Vec3Planes t = {d.x.data() + o, d.y.data() + o, d.z.data() + o};
    Vec3Planes acc = {d.ax.data() + o, d.ay.data() + o, d.az.data() + o};
    for (auto _ : state) {
        lumrAddMulMul_32f_AC1P3IM(k, d.a.data() + o, &t, d.mask.data() + o, &acc, kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// ------------------------------------------------ ray generation and shading --

// Per-ray arrays with one spare element, viewed from an offset of 0 or 1.
// Misses come in runs, as background pixels do: 12 rays out of every 64.
// Hits are coherent (pairs of neighbouring rays on one triangle, triangles in
// mesh order) or, for the normal lookups, optionally random triangles.
struct Rays {
    struct Planes {
        AlignedVector<float> p[3];
        Vec3Planes at(int o) { return {p[0].data() + o, p[1].data() + o, p[2].data() + o}; }
    };
    Planes dir, normal, point, out, origin;
    AlignedVector<float> distance, side, u, v, scalar;
    AlignedVector<int32_t> index;
    Rays(int n, int triangles, bool randomHits = false) {
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f), weight(0.0f, 0.5f);
        std::uniform_int_distribution<int32_t> triangle(0, triangles - 1);
        const size_t size = static_cast<size_t>(n) + 1;
        for (Planes* planes : {&dir, &normal, &point, &out, &origin})
            for (auto& plane : planes->p) {
                plane.resize(size);
                for (float& f : plane) f = value(rng);
            }
        for (auto* a : {&distance, &side, &u, &v, &scalar}) {
            a->resize(size);
            for (float& f : *a) f = weight(rng);
        }
        index.resize(size);
        for (size_t i = 0; i < size; ++i) {
            const int32_t hit =
                randomHits ? triangle(rng) : static_cast<int32_t>(i / 2) % triangles;
            index[i] = i % 64 < 12 ? -1 : hit;
        }
    }
};

// A point light above the scene.
const Point3D kLight = {0.5f, 4.0f, 2.0f};

struct MeshData {
    lumrtest::Mesh mesh;
    std::vector<Point3D> triangleNormal, vertexNormal;
    bool loaded = false;
    MeshData() {
        loaded = lumrtest::LoadPly(lumrtest::MeshPath("bunny"), &mesh);
        if (!loaded) return;
        triangleNormal.resize(static_cast<size_t>(mesh.triangleCount()));
        lumrTriangleNormal_32f(mesh.vertices.data(), mesh.indices.data(), triangleNormal.data(),
                               mesh.triangleCount());
        // Vertex normals: the sum of the normals of the triangles around a vertex.
        vertexNormal.assign(mesh.vertices.size(), Point3D{0, 0, 0});
        for (int32_t t = 0; t < mesh.triangleCount(); ++t)
            for (int j = 0; j < 3; ++j) {
                Point3D& n = vertexNormal[static_cast<size_t>(mesh.indices[4 * t + j])];
                n.x += triangleNormal[t].x;
                n.y += triangleNormal[t].y;
                n.z += triangleNormal[t].z;
            }
    }
};

MeshData& Bunny() {
    static MeshData data;
    return data;
}

int TriangleCount() { return Bunny().loaded ? Bunny().mesh.triangleCount() : 1000; }

// Benchmark arguments: {offset, count}.
#define LUMR_PATHS(bm) \
    BENCHMARK(bm)->ArgNames({"offset", "count"})->Args({0, kCount})->Args({1, kCount})

// {offset, count, random hits}, for the operations that look up triangles.
#define LUMR_GATHER_PATHS(bm)                                                        \
    BENCHMARK(bm)->ArgNames({"offset", "count", "random"})->Args({0, kCount, 0})      \
        ->Args({1, kCount, 0})->Args({0, kCount, 1})->Args({1, kCount, 1})

void Finish(benchmark::State& state, int64_t items) {
    state.SetItemsProcessed(state.iterations() * items);
}

// Eye rays for a 256-wide block (four columns at a time) or a 255-wide one
// (direct form), about 64K rays either way.
void BM_CastEye(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = (kCount + width - 1) / width;
    Rays r(width * height, 1);
    const Point3D base = {-0.5f, 0.5f, 1.0f}, column = {1.0f / 1024, 0, 0};
    const Point3D row = {0, -1.0f / 1024, 0};
    Vec3Planes out = r.out.at(0);
    for (auto _ : state) {
        lumrCastEye_32f(&base, &column, &row, 256, 256, 1, 2, &out, width, height);
        benchmark::ClobberMemory();
    }
    Finish(state, int64_t(width) * height);
}

void BM_CastReflectionRay(benchmark::State& state) {
    const int o = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    Rays r(kCount, TriangleCount());
    Vec3Planes d = r.dir.at(o), nv = r.normal.at(o), out = r.out.at(o);
    for (auto _ : state) {
        lumrCastReflectionRay_32f(&d, r.index.data() + o, &nv, &out, n);
        benchmark::ClobberMemory();
    }
    Finish(state, n);
}

void BM_CastShadowSO(benchmark::State& state) {
    const int o = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    Rays r(kCount, TriangleCount());
    // Sides chosen so that every hit stays lit from one iteration to the next.
    for (int i = 0; i < kCount + 1; ++i) {
        r.side[i] = (r.point.p[0][i] - kLight.x) * r.normal.p[0][i] +
                    (r.point.p[1][i] - kLight.y) * r.normal.p[1][i] +
                    (r.point.p[2][i] - kLight.z) * r.normal.p[2][i];
    }
    Vec3Planes nv = r.normal.at(o), p = r.point.at(o), out = r.out.at(o);
    for (auto _ : state) {
        lumrCastShadowSO_32f(&kLight, r.side.data() + o, &nv, &p, r.index.data() + o,
                             r.scalar.data() + o, &out, n);
        benchmark::ClobberMemory();
    }
    Finish(state, n);
}

template <bool PerRayOrigin>
void HitPoints(benchmark::State& state) {
    const int o = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    Rays r(kCount, TriangleCount());
    const Point3D eye = {0, 0, 5};
    Vec3Planes origin = r.origin.at(o), d = r.dir.at(o), out = r.out.at(o);
    for (auto _ : state) {
        if (PerRayOrigin)
            lumrHitPoint3DEpsM0_32f_M(&origin, &d, r.distance.data() + o, r.index.data() + o,
                                      &out, n, 0.999f);
        else
            lumrHitPoint3DEpsS0_32f_M(&eye, &d, r.distance.data() + o, r.index.data() + o, &out,
                                      n, 0.999f);
        benchmark::ClobberMemory();
    }
    Finish(state, n);
}

void BM_HitPoint3DEpsS0(benchmark::State& state) { HitPoints<false>(state); }
void BM_HitPoint3DEpsM0(benchmark::State& state) { HitPoints<true>(state); }

// Triangle normals of the whole bunny, in triangles per second.
void BM_TriangleNormal(benchmark::State& state) {
    MeshData& b = Bunny();
    if (!b.loaded) {
        state.SkipWithError("mesh bunny not found (make meshes fetches it)");
        return;
    }
    std::vector<Point3D> normal(b.triangleNormal.size());
    for (auto _ : state) {
        lumrTriangleNormal_32f(b.mesh.vertices.data(), b.mesh.indices.data(), normal.data(),
                               b.mesh.triangleCount());
        benchmark::ClobberMemory();
    }
    Finish(state, b.mesh.triangleCount());
}

// Normals of 64K rays that hit random bunny triangles.
void BM_SurfFlatNormal(benchmark::State& state) {
    MeshData& b = Bunny();
    if (!b.loaded) {
        state.SkipWithError("mesh bunny not found (make meshes fetches it)");
        return;
    }
    const int o = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    Rays r(kCount, TriangleCount(), state.range(2) != 0);
    AlignedVector<Point3D> records(b.triangleNormal.begin(), b.triangleNormal.end());
    Vec3Planes out = r.out.at(o);
    for (auto _ : state) {
        lumrSurfFlatNormal_32f(records.data(), r.index.data() + o, &out, n);
        benchmark::ClobberMemory();
    }
    Finish(state, n);
}

void BM_SurfSmoothNormal(benchmark::State& state) {
    MeshData& b = Bunny();
    if (!b.loaded) {
        state.SkipWithError("mesh bunny not found (make meshes fetches it)");
        return;
    }
    const int o = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    Rays r(kCount, TriangleCount(), state.range(2) != 0);
    AlignedVector<Point3D> vertexNormal(b.vertexNormal.begin(), b.vertexNormal.end());
    AlignedVector<int32_t> triangles(b.mesh.indices.begin(), b.mesh.indices.end());
    const float* bary[2] = {r.u.data() + o, r.v.data() + o};
    Vec3Planes out = r.out.at(o);
    for (auto _ : state) {
        lumrSurfSmoothNormal_32f(vertexNormal.data(), triangles.data(), r.index.data() + o, bary,
                                 &out, n, 4);
        benchmark::ClobberMemory();
    }
    Finish(state, n);
}

void BM_Dot_P3C1M(benchmark::State& state) {
    const int o = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    Rays r(kCount, TriangleCount());
    Vec3Planes a = r.dir.at(o), nv = r.normal.at(o);
    for (auto _ : state) {
        lumrDot_32f_P3C1M(&a, &nv, r.index.data() + o, r.scalar.data() + o, n);
        benchmark::ClobberMemory();
    }
    Finish(state, n);
}

void BM_DotChangeNorm_IM(benchmark::State& state) {
    const int o = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    Rays r(kCount, TriangleCount());
    Vec3Planes d = r.dir.at(o), nv = r.normal.at(o);
    for (auto _ : state) {
        lumrDotChangeNorm_32f_IM(&d, r.index.data() + o, &nv, r.scalar.data() + o, n);
        benchmark::ClobberMemory();
    }
    Finish(state, n);
}

void BM_DistAttenuationSO_M(benchmark::State& state) {
    const int o = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    Rays r(kCount, TriangleCount());
    Vec3Planes p = r.point.at(o);
    for (auto _ : state) {
        lumrDistAttenuationSO_32f_M(&kLight, &p, r.index.data() + o, r.scalar.data() + o, n);
        benchmark::ClobberMemory();
    }
    Finish(state, n);
}

}  // namespace

BENCHMARK(BM_Mul_C1IM)->Arg(0)->Arg(1);
BENCHMARK(BM_Div_C1IM);
BENCHMARK(BM_Mul_C1P3IM)->Arg(0)->Arg(1);
BENCHMARK(BM_AddMulMul_AC1P3IM)->Arg(0)->Arg(1);

BENCHMARK(BM_CastEye)->ArgName("width")->Arg(256)->Arg(255);
// Reflection and shadow rays choose their path by the count alone: offset 1
// gives unaligned four-wide access, count 64K - 1 the scalar reflection path
// (shadow rays: all but the last three rays stay four-wide).
LUMR_PATHS(BM_CastReflectionRay)->Args({0, kCount - 1});
LUMR_PATHS(BM_CastShadowSO);
LUMR_PATHS(BM_HitPoint3DEpsS0);
LUMR_PATHS(BM_HitPoint3DEpsM0);
BENCHMARK(BM_TriangleNormal);
LUMR_GATHER_PATHS(BM_SurfFlatNormal);
LUMR_GATHER_PATHS(BM_SurfSmoothNormal);
LUMR_PATHS(BM_Dot_P3C1M);
LUMR_PATHS(BM_DotChangeNorm_IM);
LUMR_PATHS(BM_DistAttenuationSO_M);

BENCHMARK_MAIN();
