// SPDX-License-Identifier: Apache-2.0
// Ray throughput on the real meshes, in rays per second (items_per_second):
// primary rays of a 1024 x 1024 camera in 16 x 16 tiles, shadow rays from
// the primary hits to one point light, and rays with individual origins
// (the camera rays again, and mirror rays from the primary hits). Every case
// runs on the packet path (aligned arrays) and on the single-ray path (the
// same arrays one element off alignment).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "camera.h"
#include "lumr.h"
#include "scene.h"
#include "test_util.h"

using lumrtest::AlignedVector;

namespace {

constexpr int kImage = 1024;
constexpr int kTile = 16;
constexpr int kTileRays = kTile * kTile;
constexpr int kRays = kImage * kImage;
constexpr float kFar = 1e30f;

using World = BenchScene;

// Per-ray planes of the whole image, stored tile after tile (256 rays per
// tile, row by row inside a tile), starting `offset` elements into aligned
// storage: offset 0 takes the packet path, offset 1 the single-ray path.
struct Planes {
    size_t offset;
    AlignedVector<float> ox, oy, oz, dx, dy, dz, distance, u, v;
    AlignedVector<int32_t> index, mask;
    explicit Planes(size_t off) : offset(off) {
        for (auto* p : {&ox, &oy, &oz, &dx, &dy, &dz, &distance, &u, &v}) p->assign(kRays + 4, 0);
        index.assign(kRays + 4, -1);
        mask.assign(kRays + 4, -1);
    }
    size_t Tile(size_t t) const { return offset + t * kTileRays; }
    Vec3Planes Origins(size_t at) { return {&ox[at], &oy[at], &oz[at]}; }
    Vec3Planes Directions(size_t at) { return {&dx[at], &dy[at], &dz[at]}; }
};

const World* LoadWorld(const std::string& name) {
    static std::map<std::string, std::unique_ptr<World>> worlds;
    auto& w = worlds[name];
    if (w) return w.get();
    auto world = std::make_unique<World>();
    if (!world->Load(name) || !world->BuildTree()) return nullptr;
    w = std::move(world);
    return w.get();
}

// Element of pixel (x, y) in the tile-after-tile order.
size_t PixelElement(int x, int y) {
    const int tile = (y / kTile) * (kImage / kTile) + x / kTile;
    return size_t(tile) * kTileRays + size_t((y % kTile) * kTile + x % kTile);
}

// Camera rays of the front view (bench/scene.h).
void CameraRays(const World& w, Planes* p) {
    const View front = w.Views()[0];
    for (int y = 0; y < kImage; ++y)
        for (int x = 0; x < kImage; ++x) {
            float d[3];
            ViewDirection(front, kImage, x, y, d);
            const size_t k = p->offset + PixelElement(x, y);
            p->dx[k] = d[0], p->dy[k] = d[1], p->dz[k] = d[2];
            p->ox[k] = w.eye.x, p->oy[k] = w.eye.y, p->oz[k] = w.eye.z;
        }
}

void EyePass(const World& w, Planes* p, size_t t) {
    const size_t at = p->Tile(t);
    std::fill(&p->distance[at], &p->distance[at] + kTileRays, kFar);
    const Vec3Planes d = p->Directions(at);
    float* bary[2] = {&p->u[at], &p->v[at]};
    lumrIntersectEyeSO_32f(&w.eye, &d, &p->distance[at], bary, &p->index[at], &w.context, kTile,
                           kTile);
}

// The camera's nearest hits: p->index selects the rays that hit, and the
// hit points are origin + distance * direction.
void PrimaryHits(const World& w, Planes* p) {
    CameraRays(w, p);
    for (size_t t = 0; t < kRays / kTileRays; ++t) EyePass(w, p, t);
}

int64_t CountHits(const Planes& p) {
    int64_t n = 0;
    for (size_t k = 0; k < kRays; ++k) n += p.index[p.offset + k] >= 0;
    return n;
}

void SetRate(benchmark::State& state, int64_t raysPerIteration) {
    state.SetItemsProcessed(state.iterations() * raysPerIteration);
    state.counters["Mrays_per_s"] = benchmark::Counter(
        double(raysPerIteration) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// state.range(0): 0 packet path, 1 single-ray path.
void BM_PrimaryEyeSO(benchmark::State& state, const char* name) {
    const World* w = LoadWorld(name);
    if (!w) return state.SkipWithError("mesh not found (make meshes fetches it)");
    Planes p(size_t(state.range(0)));
    CameraRays(*w, &p);
    for (auto _ : state)
        for (size_t t = 0; t < kRays / kTileRays; ++t) EyePass(*w, &p, t);
    SetRate(state, kRays);
}

// Shadow rays from one point light to the primary hit points; the rays that
// missed the scene are masked off and not counted.
void BM_ShadowAnySO(benchmark::State& state, const char* name) {
    const World* w = LoadWorld(name);
    if (!w) return state.SkipWithError("mesh not found (make meshes fetches it)");
    Planes p(size_t(state.range(0)));
    PrimaryHits(*w, &p);
    for (size_t k = p.offset; k < p.offset + kRays; ++k) {
        const float t = p.distance[k];
        p.dx[k] = (w->eye.x + p.dx[k] * t) - w->light.x;
        p.dy[k] = (w->eye.y + p.dy[k] * t) - w->light.y;
        p.dz[k] = (w->eye.z + p.dz[k] * t) - w->light.z;
    }
    AlignedVector<int32_t> occluder(kRays + 4);
    for (auto _ : state)
        for (size_t t = 0; t < kRays / kTileRays; ++t) {
            const size_t at = p.Tile(t);
            std::memcpy(&p.mask[at], &p.index[at], kTileRays * sizeof(int32_t));
            const Vec3Planes d = p.Directions(at);
            lumrIntersectAnySO_32f(&w->light, &d, &occluder[at], &p.mask[at], kTile, kTile,
                                   &w->context);
        }
    SetRate(state, CountHits(p));
}

// Rays with individual origins. Coherent: the camera rays themselves.
// Mirror: rays reflected at the primary hit points, starting there; rays
// without a primary hit get a zero limit and are not counted.
void BM_IntersectMO(benchmark::State& state, const char* name, bool mirror) {
    const World* w = LoadWorld(name);
    if (!w) return state.SkipWithError("mesh not found (make meshes fetches it)");
    Planes p(size_t(state.range(0)));
    AlignedVector<float> limit(kRays + 4, kFar);
    int64_t rays = kRays;
    if (mirror) {
        PrimaryHits(*w, &p);
        rays = CountHits(p);
        const lumrtest::Mesh& m = w->mesh;
        for (size_t k = p.offset; k < p.offset + kRays; ++k) {
            if (p.index[k] < 0) {
                limit[k] = 0;
                continue;
            }
            const int32_t* c = &m.indices[size_t(p.index[k]) * 4];
            const Point3D &a = m.vertices[size_t(c[0])], &b = m.vertices[size_t(c[1])],
                          &e = m.vertices[size_t(c[2])];
            const float e0[3] = {a.x - e.x, a.y - e.y, a.z - e.z};
            const float e1[3] = {b.x - e.x, b.y - e.y, b.z - e.z};
            float n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2],
                          e0[0] * e1[1] - e0[1] * e1[0]};
            const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (float& c3 : n) c3 /= len;
            const float t = p.distance[k];
            const float dn = p.dx[k] * n[0] + p.dy[k] * n[1] + p.dz[k] * n[2];
            p.ox[k] += p.dx[k] * t, p.oy[k] += p.dy[k] * t, p.oz[k] += p.dz[k] * t;
            p.dx[k] -= 2 * dn * n[0], p.dy[k] -= 2 * dn * n[1], p.dz[k] -= 2 * dn * n[2];
        }
    } else {
        CameraRays(*w, &p);
    }
    for (auto _ : state)
        for (size_t t = 0; t < kRays / kTileRays; ++t) {
            const size_t at = p.Tile(t);
            std::memcpy(&p.distance[at], &limit[at], kTileRays * sizeof(float));
            const Vec3Planes o = p.Origins(at), d = p.Directions(at);
            float* bary[2] = {&p.u[at], &p.v[at]};
            lumrIntersectMO_32f(&o, &d, &p.distance[at], bary, &p.index[at], &w->context, kTile,
                                kTile);
        }
    SetRate(state, rays);
}

// Four layers of hits per camera ray.
void BM_LayersMultipleSO(benchmark::State& state, const char* name) {
    const World* w = LoadWorld(name);
    if (!w) return state.SkipWithError("mesh not found (make meshes fetches it)");
    constexpr int kLayers = 4;
    Planes p(size_t(state.range(0)));
    CameraRays(*w, &p);
    AlignedVector<float> distance(kTileRays * kLayers + 4, kFar), u(distance), v(distance);
    AlignedVector<int32_t> index(kTileRays * kLayers + 4);
    const size_t o = p.offset;
    for (auto _ : state)
        for (size_t t = 0; t < kRays / kTileRays; ++t) {
            const size_t at = p.Tile(t);
            std::fill(&distance[o], &distance[o] + kTileRays, kFar);
            const Vec3Planes d = p.Directions(at);
            float* bary[2] = {&u[o], &v[o]};
            lumrIntersectMultipleSO_32f(&w->eye, &d, &distance[o], bary, &index[o], kTile, kTile,
                                        kLayers, &w->context);
        }
    SetRate(state, kRays);
}

}  // namespace

#define LUMR_MESH_BENCH(fn)                       \
    BENCHMARK_CAPTURE(fn, homer, "homer")         \
        ->ArgName("single")                       \
        ->Arg(0)                                  \
        ->Arg(1)                                  \
        ->Unit(benchmark::kMillisecond);          \
    BENCHMARK_CAPTURE(fn, bunny, "bunny")         \
        ->ArgName("single")                       \
        ->Arg(0)                                  \
        ->Arg(1)                                  \
        ->Unit(benchmark::kMillisecond);          \
    BENCHMARK_CAPTURE(fn, armadillo, "armadillo") \
        ->ArgName("single")                       \
        ->Arg(0)                                  \
        ->Arg(1)                                  \
        ->Unit(benchmark::kMillisecond)

LUMR_MESH_BENCH(BM_PrimaryEyeSO);
LUMR_MESH_BENCH(BM_ShadowAnySO);
BENCHMARK_CAPTURE(BM_IntersectMO, homer_coherent, "homer", false)
    ->ArgName("single")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IntersectMO, bunny_coherent, "bunny", false)
    ->ArgName("single")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IntersectMO, armadillo_coherent, "armadillo", false)
    ->ArgName("single")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IntersectMO, homer_mirror, "homer", true)
    ->ArgName("single")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IntersectMO, bunny_mirror, "bunny", true)
    ->ArgName("single")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IntersectMO, armadillo_mirror, "armadillo", true)
    ->ArgName("single")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LayersMultipleSO, bunny, "bunny")
    ->ArgName("single")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
