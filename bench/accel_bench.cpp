// SPDX-License-Identifier: Apache-2.0
// Scene acceleration throughput on the real meshes: triangle records per
// second, bounding-box vertices per second (and bytes per second, to compare
// with memory bandwidth), and kd-tree build time per triangle with the
// default parameters (depth 50, factor 0.5, 2048 MiB) and its peak memory.
// The build is also timed on meshes made finer by midpoint subdivision (each
// triangle into four), up to 4.8 million triangles, to show how its time per
// triangle grows with the triangle count N (us_per_triangle_log2N: the time
// per triangle divided by log2 N, flat for an N log N build).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumr.h"
#include "test_util.h"

// The library's allocations pass through these definitions, which keep the
// peak of the bytes held and forward to the real lumcore.
namespace {
std::atomic<int64_t> gHeldBytes{0};
std::atomic<int64_t> gPeakBytes{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) void* lumMalloc(int32_t size) {
    static auto real = reinterpret_cast<void* (*)(int32_t)>(dlsym(RTLD_NEXT, "lumMalloc"));
    void* block = real(size);
    if (block) {
        int64_t held = gHeldBytes += int64_t(malloc_usable_size(block));
        int64_t peak = gPeakBytes.load();
        while (held > peak && !gPeakBytes.compare_exchange_weak(peak, held)) {
        }
    }
    return block;
}

extern "C" __attribute__((visibility("default"))) void lumFree(void* block) {
    static auto real = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "lumFree"));
    if (block) gHeldBytes -= int64_t(malloc_usable_size(block));
    real(block);
}

namespace {

void ResetPeakMemory() { gPeakBytes = gHeldBytes.load(); }
int64_t PeakMemoryBytes() { return gPeakBytes.load(); }

const lumrtest::Mesh* LoadMesh(const std::string& name) {
    static std::map<std::string, lumrtest::Mesh> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        lumrtest::Mesh mesh;
        if (!lumrtest::LoadPly(lumrtest::MeshPath(name), &mesh)) return nullptr;
        it = cache.emplace(name, std::move(mesh)).first;
    }
    return &it->second;
}

// Each triangle split into four at its edge midpoints; an edge shared by two
// triangles gets one midpoint.
lumrtest::Mesh Subdivide(const lumrtest::Mesh& in) {
    lumrtest::Mesh out;
    out.vertices = in.vertices;
    std::unordered_map<uint64_t, int32_t> midpoint;
    auto middle = [&](int32_t a, int32_t b) {
        const uint64_t key =
            a < b ? uint64_t(a) << 32 | uint32_t(b) : uint64_t(b) << 32 | uint32_t(a);
        auto it = midpoint.find(key);
        if (it != midpoint.end()) return it->second;
        const Point3D p = out.vertices[size_t(a)], q = out.vertices[size_t(b)];
        out.vertices.push_back({(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.z + q.z) * 0.5f});
        const int32_t m = int32_t(out.vertices.size() - 1);
        midpoint.emplace(key, m);
        return m;
    };
    for (int32_t t = 0; t < in.triangleCount(); ++t) {
        const int32_t* c = &in.indices[size_t(4 * t)];
        const int32_t ab = middle(c[0], c[1]), bc = middle(c[1], c[2]), ca = middle(c[2], c[0]);
        const int32_t pieces[4][3] = {{c[0], ab, ca}, {ab, c[1], bc}, {ca, bc, c[2]}, {ab, bc, ca}};
        for (const auto& p : pieces) out.indices.insert(out.indices.end(), {p[0], p[1], p[2], 0});
    }
    return out;
}

// The mesh name, subdivided levels times.
const lumrtest::Mesh* LoadSubdivided(const std::string& name, int levels) {
    if (levels == 0) return LoadMesh(name);
    static std::map<std::pair<std::string, int>, lumrtest::Mesh> cache;
    const auto key = std::make_pair(name, levels);
    auto it = cache.find(key);
    if (it == cache.end()) {
        const lumrtest::Mesh* coarser = LoadSubdivided(name, levels - 1);
        if (!coarser) return nullptr;
        it = cache.emplace(key, Subdivide(*coarser)).first;
    }
    return &it->second;
}

void BM_TriangleAccelInit(benchmark::State& state, const char* name) {
    const lumrtest::Mesh* mesh = LoadMesh(name);
    if (!mesh) return state.SkipWithError("mesh not found (make meshes fetches it)");
    std::vector<TriangleAccel> records(mesh->triangleCount());
    for (auto _ : state) {
        lumrTriangleAccelInit(records.data(), mesh->vertices.data(), mesh->indices.data(),
                              mesh->triangleCount());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * mesh->triangleCount());
}

void BM_SetBoundBox(benchmark::State& state, const char* name) {
    const lumrtest::Mesh* mesh = LoadMesh(name);
    if (!mesh) return state.SkipWithError("mesh not found (make meshes fetches it)");
    BoundBox box;
    for (auto _ : state) {
        lumrSetBoundBox_32f(mesh->vertices.data(), mesh->vertexCount(), &box);
        benchmark::DoNotOptimize(box);
    }
    state.SetItemsProcessed(state.iterations() * mesh->vertexCount());
    state.SetBytesProcessed(state.iterations() * mesh->vertexCount() * int64_t(sizeof(Point3D)));
}

// A plain streaming read of the same bytes, the memory-speed reference.
void BM_ReadVertices(benchmark::State& state, const char* name) {
    const lumrtest::Mesh* mesh = LoadMesh(name);
    if (!mesh) return state.SkipWithError("mesh not found (make meshes fetches it)");
    const float* p = &mesh->vertices[0].x;
    const size_t n = mesh->vertices.size() * 3;
    for (auto _ : state) {
        float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (size_t i = 0; i + 4 <= n; i += 4) {
            s0 += p[i];
            s1 += p[i + 1];
            s2 += p[i + 2];
            s3 += p[i + 3];
        }
        benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(n * sizeof(float)));
}

void BM_KDTreeBuild(benchmark::State& state, const char* name, int levels) {
    const lumrtest::Mesh* mesh = LoadSubdivided(name, levels);
    if (!mesh) return state.SkipWithError("mesh not found (make meshes fetches it)");
    const KDTreeBuildParams params = {KDTreeBuildSAH, 50, 0.5f, 2048, nullptr};
    int32_t size = 0;
    ResetPeakMemory();
    for (auto _ : state) {
        KDTreeNode* tree = nullptr;
        if (lumrKDTreeBuildAlloc(&tree, mesh->vertices.data(), mesh->indices.data(),
                                 mesh->vertexCount(), mesh->triangleCount(), &size,
                                 &params) != StatusOk)
            return state.SkipWithError("build failed");
        lumrKDTreeFree(tree);
    }
    state.SetItemsProcessed(state.iterations() * mesh->triangleCount());
    state.counters["us_per_triangle"] = benchmark::Counter(
        double(mesh->triangleCount()) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["us_per_triangle_log2N"] = benchmark::Counter(
        double(mesh->triangleCount()) * std::log2(double(mesh->triangleCount())) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["triangles"] = double(mesh->triangleCount());
    state.counters["peak_MiB"] = double(PeakMemoryBytes()) / (1 << 20);
    state.counters["tree_MiB"] = double(size) / (1 << 20);
}

}  // namespace

BENCHMARK_CAPTURE(BM_KDTreeBuild, homer, "homer", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KDTreeBuild, bunny, "bunny", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KDTreeBuild, armadillo, "armadillo", 0)->Unit(benchmark::kMillisecond);
// The scaling series, 39k to 4.8M triangles.
BENCHMARK_CAPTURE(BM_KDTreeBuild, homer_x4, "homer", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KDTreeBuild, homer_x16, "homer", 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KDTreeBuild, bunny_x4, "bunny", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KDTreeBuild, bunny_x16, "bunny", 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KDTreeBuild, armadillo_x4, "armadillo", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KDTreeBuild, bunny_x64, "bunny", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TriangleAccelInit, armadillo, "armadillo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetBoundBox, armadillo, "armadillo")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SetBoundBox, bunny, "bunny")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadVertices, armadillo, "armadillo")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
