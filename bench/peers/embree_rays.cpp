// SPDX-License-Identifier: Apache-2.0
// Rays against Embree 3 in one run, on one thread or on N (both libraries
// tracing the same ranges of rays on the same N threads), on the real meshes
// and the views of bench/scene.h: primary rays of a 1024 x 1024 pinhole
// camera and shadow rays from the primary hits to one point light, the same
// rays for both libraries. Embree is held to the level lumr runs at
// (LUMR_ISA, passed as its `isa=` setting) and gets its best: packets of 4, 8
// and 16 with the coherent flag, on its high-quality (spatial splits) and
// default BVHs, the fastest taken. lumr runs its SAH kd-tree with its packet
// path. Prints the best of several passes as Mrays/s, the ratio lumr / Embree,
// and the fraction of rays on which both report the same hit triangle
// (primary) or the same occlusion (shadow); then the build times of
// lumrKDTreeBuildAlloc and Embree's high-quality and default builds.
//
// Usage: lumr_peer_embree [--passes N] [--threads N] [--view NAME] [mesh...]
//        (default: 5 passes, one thread, every view, homer bunny armadillo)
#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../camera.h"
#include "../scene.h"
#include "lumr.h"
#include "test_util.h"

using lumrtest::AlignedVector;

namespace {

constexpr int kImage = 1024;
constexpr int kTile = 16;  // lumr's rays go in 16 x 16 tiles, stored tile after tile
constexpr int kTileRays = kTile * kTile;
constexpr int kRays = kImage * kImage;
constexpr float kFar = 1e30f;
constexpr float kShortOfSurface = 0.999f;

// Threads the rays are traced on: each takes a contiguous range of whole
// tiles, the same ranges for both libraries.
int gThreads = 1;

// The one view to trace, or empty for all.
std::string gView;

// Calls f(begin, end) on gThreads threads over [0, kRays) in whole tiles.
template <class F>
void OnThreads(F&& f) {
    const size_t tiles = kRays / kTileRays;
    std::vector<std::thread> threads;
    for (int t = 1; t < gThreads; ++t)
        threads.emplace_back([&f, t, tiles] {
            f(tiles * t / gThreads * kTileRays, tiles * (t + 1) / gThreads * kTileRays);
        });
    f(0, tiles / gThreads * kTileRays);
    for (std::thread& thread : threads) thread.join();
}

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Best (shortest) time of `passes` runs of f.
template <class F>
double BestTime(int passes, F&& f) {
    double best = 1e30;
    for (int p = 0; p < passes; ++p) {
        const double t0 = Seconds();
        f();
        best = std::min(best, Seconds() - t0);
    }
    return best;
}

// Per-ray planes of the image, tile after tile; pixel (x, y) of tile row
// order is element PixelElement(x, y).
struct Rays {
    AlignedVector<float> dx, dy, dz, distance, u, v, sx, sy, sz;
    AlignedVector<int32_t> index, occluder, mask;
    Rays() {
        for (auto* p : {&dx, &dy, &dz, &distance, &u, &v, &sx, &sy, &sz}) p->assign(kRays, 0.0f);
        index.assign(kRays, -1);
        occluder.assign(kRays, -1);
        mask.assign(kRays, -1);
    }
};

size_t PixelElement(int x, int y) {
    const int tile = (y / kTile) * (kImage / kTile) + x / kTile;
    return size_t(tile) * kTileRays + size_t((y % kTile) * kTile + x % kTile);
}

using Scene = BenchScene;

// lumr's build, timed: best of `passes` builds.
bool BuildLumr(Scene* s, double* seconds, int passes) {
    bool ok = true;
    *seconds = BestTime(passes, [&] { ok = s->BuildTree() && ok; });
    return ok;
}

RTCScene BuildEmbree(RTCDevice device, const lumrtest::Mesh& m, RTCBuildQuality quality) {
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, quality);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(g, quality);
    float* v = static_cast<float*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), m.vertices.size()));
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        v[3 * i] = m.vertices[i].x;
        v[3 * i + 1] = m.vertices[i].y;
        v[3 * i + 2] = m.vertices[i].z;
    }
    const size_t n = size_t(m.triangleCount());
    uint32_t* t = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), n));
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) t[3 * i + k] = uint32_t(m.indices[4 * i + k]);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
    return scene;
}

// Unit directions of one view.
void CameraRays(const View& view, Rays* r) {
    for (int y = 0; y < kImage; ++y)
        for (int x = 0; x < kImage; ++x) {
            float d[3];
            ViewDirection(view, kImage, x, y, d);
            const size_t k = PixelElement(x, y);
            r->dx[k] = d[0], r->dy[k] = d[1], r->dz[k] = d[2];
        }
}

void LumrPrimary(const Scene& s, const Point3D& eye, Rays* r, size_t begin, size_t end) {
    for (size_t at = begin; at < end; at += kTileRays) {
        std::fill(&r->distance[at], &r->distance[at] + kTileRays, kFar);
        const Vec3Planes d = {&r->dx[at], &r->dy[at], &r->dz[at]};
        float* bary[2] = {&r->u[at], &r->v[at]};
        lumrIntersectEyeSO_32f(&eye, &d, &r->distance[at], bary, &r->index[at], &s.context, kTile,
                               kTile);
    }
}

// Shadow segments from the light towards the primary hit points (t in
// (0, 1)), ending just short of the surface so that it does not shadow
// itself; rays that missed are masked off.
void ShadowRays(const Scene& s, const Point3D& eye, Rays* r) {
    for (size_t k = 0; k < kRays; ++k) {
        const float t = r->distance[k] * kShortOfSurface;
        const float p[3] = {eye.x + t * r->dx[k], eye.y + t * r->dy[k], eye.z + t * r->dz[k]};
        r->sx[k] = p[0] - s.light.x, r->sy[k] = p[1] - s.light.y, r->sz[k] = p[2] - s.light.z;
    }
}

void LumrShadow(const Scene& s, Rays* r, size_t begin, size_t end) {
    for (size_t at = begin; at < end; at += kTileRays) {
        for (size_t k = at; k < at + kTileRays; ++k) r->mask[k] = r->index[k];
        const Vec3Planes d = {&r->sx[at], &r->sy[at], &r->sz[at]};
        lumrIntersectAnySO_32f(&s.light, &d, &r->occluder[at], &r->mask[at], kTile, kTile,
                               &s.context);
    }
}

// Embree packet types by width.
template <int N>
struct Packet;
template <>
struct Packet<4> {
    using Hit = RTCRayHit4;
    using Ray = RTCRay4;
    static void Intersect(const int* valid, RTCScene s, RTCIntersectContext* c, Hit* h) {
        rtcIntersect4(valid, s, c, h);
    }
    static void Occluded(const int* valid, RTCScene s, RTCIntersectContext* c, Ray* r) {
        rtcOccluded4(valid, s, c, r);
    }
};
template <>
struct Packet<8> {
    using Hit = RTCRayHit8;
    using Ray = RTCRay8;
    static void Intersect(const int* valid, RTCScene s, RTCIntersectContext* c, Hit* h) {
        rtcIntersect8(valid, s, c, h);
    }
    static void Occluded(const int* valid, RTCScene s, RTCIntersectContext* c, Ray* r) {
        rtcOccluded8(valid, s, c, r);
    }
};
template <>
struct Packet<16> {
    using Hit = RTCRayHit16;
    using Ray = RTCRay16;
    static void Intersect(const int* valid, RTCScene s, RTCIntersectContext* c, Hit* h) {
        rtcIntersect16(valid, s, c, h);
    }
    static void Occluded(const int* valid, RTCScene s, RTCIntersectContext* c, Ray* r) {
        rtcOccluded16(valid, s, c, r);
    }
};

// Packets of N consecutive elements (rows of a tile: coherent neighbours).
template <int N>
void EmbreePrimary(RTCScene scene, const Point3D& eye, const Rays& r, std::vector<int32_t>* hit,
                   size_t begin, size_t end) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    alignas(64) int valid[N];
    std::fill(valid, valid + N, -1);
    alignas(64) typename Packet<N>::Hit h;
    for (size_t at = begin; at < end; at += N) {
        for (int i = 0; i < N; ++i) {
            h.ray.org_x[i] = eye.x, h.ray.org_y[i] = eye.y, h.ray.org_z[i] = eye.z;
            h.ray.dir_x[i] = r.dx[at + i], h.ray.dir_y[i] = r.dy[at + i];
            h.ray.dir_z[i] = r.dz[at + i];
            h.ray.tnear[i] = 0.0f, h.ray.tfar[i] = kFar, h.ray.time[i] = 0.0f;
            h.ray.mask[i] = ~0u, h.ray.id[i] = 0, h.ray.flags[i] = 0;
            h.hit.geomID[i] = RTC_INVALID_GEOMETRY_ID;
        }
        Packet<N>::Intersect(valid, scene, &context, &h);
        for (int i = 0; i < N; ++i)
            (*hit)[at + i] =
                h.hit.geomID[i] == RTC_INVALID_GEOMETRY_ID ? -1 : int32_t(h.hit.primID[i]);
    }
}

template <int N>
void EmbreeShadow(RTCScene scene, const Point3D& light, const Rays& r,
                  std::vector<int32_t>* blocked, size_t begin, size_t end) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    alignas(64) int valid[N];
    alignas(64) typename Packet<N>::Ray ray;
    for (size_t at = begin; at < end; at += N) {
        bool any = false;
        for (int i = 0; i < N; ++i) {
            valid[i] = r.index[at + i] >= 0 ? -1 : 0;
            any = any || valid[i];
            ray.org_x[i] = light.x, ray.org_y[i] = light.y, ray.org_z[i] = light.z;
            // Embree checks the rays of lanes it is told to skip too, so a
            // skipped lane gets a zero direction in place of the far segment.
            const float keep = valid[i] ? 1.0f : 0.0f;
            ray.dir_x[i] = keep * r.sx[at + i], ray.dir_y[i] = keep * r.sy[at + i];
            ray.dir_z[i] = keep * r.sz[at + i];
            ray.tnear[i] = 0.0f, ray.tfar[i] = 1.0f, ray.time[i] = 0.0f;
            ray.mask[i] = ~0u, ray.id[i] = 0, ray.flags[i] = 0;
        }
        if (!any) continue;
        Packet<N>::Occluded(valid, scene, &context, &ray);
        for (int i = 0; i < N; ++i) (*blocked)[at + i] = valid[i] && ray.tfar[i] < 0.0f;
    }
}

// The fastest Embree set-up found for one kind of ray.
struct Best {
    double seconds = 1e30;
    int width = 0;
    const char* quality = "";
};

struct Builds {
    double lumr = 0, high = 0, medium = 0;
};

// Traces every view of one mesh through both libraries and prints a row per
// view; returns the build times.
bool RunMesh(const std::string& name, int passes, RTCDevice device, Builds* builds) {
    Scene s;
    if (!s.Load(name)) {
        std::printf("| %s | mesh not found (make meshes fetches it) |\n", name.c_str());
        return false;
    }
    if (!BuildLumr(&s, &builds->lumr, std::max(1, passes / 2))) {
        std::printf("| %s | lumr build failed |\n", name.c_str());
        return false;
    }
    RTCScene high = nullptr, medium = nullptr;
    builds->high = BestTime(std::max(1, passes / 2), [&] {
        if (high) rtcReleaseScene(high);
        high = BuildEmbree(device, s.mesh, RTC_BUILD_QUALITY_HIGH);
    });
    builds->medium = BestTime(std::max(1, passes / 2), [&] {
        if (medium) rtcReleaseScene(medium);
        medium = BuildEmbree(device, s.mesh, RTC_BUILD_QUALITY_MEDIUM);
    });

    Rays r;
    std::vector<int32_t> hit(kRays), blocked(kRays);
    for (const View& view : s.Views()) {
        if (!gView.empty() && gView != view.name) continue;
        const Point3D eye = view.eye;
        CameraRays(view, &r);
        const double lumrPrimary = BestTime(
            passes, [&] { OnThreads([&](size_t b, size_t e) { LumrPrimary(s, eye, &r, b, e); }); });
        ShadowRays(s, eye, &r);
        const double lumrShadow = BestTime(
            passes, [&] { OnThreads([&](size_t b, size_t e) { LumrShadow(s, &r, b, e); }); });

        // Embree's best: packets of 4, 8 and 16 on both of its BVH qualities.
        Best primary, shadow;
        for (RTCScene bvh : {high, medium}) {
            const char* quality = bvh == high ? "high" : "default";
            auto embree = [&](int width, Best* best, auto&& trace) {
                const double t = BestTime(passes, [&] { OnThreads(trace); });
                if (t < best->seconds) *best = {t, width, quality};
            };
            embree(4, &primary,
                   [&](size_t b, size_t e) { EmbreePrimary<4>(bvh, eye, r, &hit, b, e); });
            embree(8, &primary,
                   [&](size_t b, size_t e) { EmbreePrimary<8>(bvh, eye, r, &hit, b, e); });
            embree(4, &shadow,
                   [&](size_t b, size_t e) { EmbreeShadow<4>(bvh, s.light, r, &blocked, b, e); });
            embree(8, &shadow,
                   [&](size_t b, size_t e) { EmbreeShadow<8>(bvh, s.light, r, &blocked, b, e); });
            embree(16, &primary,
                   [&](size_t b, size_t e) { EmbreePrimary<16>(bvh, eye, r, &hit, b, e); });
            embree(16, &shadow,
                   [&](size_t b, size_t e) { EmbreeShadow<16>(bvh, s.light, r, &blocked, b, e); });
        }

        size_t hits = 0, sameHit = 0, sameOcclusion = 0;
        for (size_t k = 0; k < kRays; ++k) {
            sameHit += hit[k] == r.index[k];
            if (r.index[k] < 0) continue;
            ++hits;
            sameOcclusion += (r.occluder[k] >= 0) == (blocked[k] != 0);
        }
        const double mray = 1e-6;
        std::printf(
            "| %s | %s | %.0f %% | %.2f | %.2f (x%d %s) | **%.2f** | %.4f | %.2f | %.2f (x%d %s) |"
            " **%.2f** | %.4f |\n",
            name.c_str(), view.name, 100.0 * hits / kRays, kRays * mray / lumrPrimary,
            kRays * mray / primary.seconds, primary.width, primary.quality,
            primary.seconds / lumrPrimary, double(sameHit) / kRays, hits * mray / lumrShadow,
            hits * mray / shadow.seconds, shadow.width, shadow.quality, shadow.seconds / lumrShadow,
            hits ? double(sameOcclusion) / hits : 1.0);
        std::fflush(stdout);
    }
    rtcReleaseScene(high);
    rtcReleaseScene(medium);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int passes = 5;
    std::vector<std::string> meshes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passes = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--view") == 0 && i + 1 < argc) {
            gView = argv[++i];
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            gThreads = std::max(1, std::atoi(argv[++i]));
        } else {
            meshes.push_back(argv[i]);
        }
    }
    if (meshes.empty()) meshes = {"homer", "bunny", "armadillo"};
    // Embree's own build threads follow the trace threads, so its build
    // time is taken on the same cores as lumr's single-threaded build only
    // in the one-thread runs. Embree is held to lumr's level (LUMR_ISA).
    const char* isa = std::getenv("LUMR_ISA");
    std::string config = "threads=" + std::to_string(gThreads);
    if (isa) config += std::string(",isa=") + isa;
    RTCDevice device = rtcNewDevice(config.c_str());
    if (!device) {
        std::fprintf(stderr, "Embree device could not be created\n");
        return 1;
    }
    std::printf(
        "lumr %s vs Embree %d.%d.%d, %d thread%s, %d x %d rays, best of %d passes, "
        "level %s\n\n",
        lumrGetLibVersion()->versionText, RTC_VERSION_MAJOR, RTC_VERSION_MINOR, RTC_VERSION_PATCH,
        gThreads, gThreads == 1 ? "" : "s", kImage, kImage, passes, isa ? isa : "native (both)");
    std::printf(
        "| mesh | view | eye rays that hit | primary lumr Mrays/s | Embree Mrays/s (packet, BVH) |"
        " ratio | same hit | shadow lumr Mrays/s | Embree Mrays/s (packet, BVH) | ratio |"
        " same occlusion |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<std::pair<std::string, Builds>> builds;
    for (const std::string& m : meshes) {
        Builds b;
        if (RunMesh(m, passes, device, &b)) builds.emplace_back(m, b);
    }
    std::printf("\n| mesh | build lumr s | Embree high s | Embree default s | lumr / high |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const auto& [mesh, b] : builds)
        std::printf("| %s | %.3f | %.3f | %.3f | **%.2f** |\n", mesh.c_str(), b.lumr, b.high,
                    b.medium, b.lumr / b.high);
    rtcReleaseDevice(device);
    return 0;
}
