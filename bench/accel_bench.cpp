// Scene acceleration throughput on the real meshes: triangle records per
// second, bounding-box vertices per second (and bytes per second, to compare
// with memory bandwidth).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lumr.h"
#include "test_util.h"

namespace {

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

void BM_TriangleAccelInit(benchmark::State& state, const char* name) {
    const lumrtest::Mesh* mesh = LoadMesh(name);
    if (!mesh) return state.SkipWithError("mesh not found");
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
    if (!mesh) return state.SkipWithError("mesh not found");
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
    if (!mesh) return state.SkipWithError("mesh not found");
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

}  // namespace

BENCHMARK_CAPTURE(BM_TriangleAccelInit, armadillo, "armadillo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetBoundBox, armadillo, "armadillo")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SetBoundBox, bunny, "bunny")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadVertices, armadillo, "armadillo")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
