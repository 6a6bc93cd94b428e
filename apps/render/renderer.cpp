// SPDX-License-Identifier: Apache-2.0
#include "renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "aligned.h"
#include "status_text.h"

namespace lumrapp {

namespace {

constexpr int kRays = Renderer::kTile * Renderer::kTile;
constexpr uint32_t kShOrder = 2;  // the ambient light is smooth: degrees 0..2
constexpr float kFar = std::numeric_limits<float>::max();
// Hit points stop just short of the surface, on the side the ray came from,
// so that shadow and reflection rays do not meet their own triangle.
constexpr float kHitPointScale = 0.9999f;

// steady_clock is monotonic, so build and render times cannot go negative or jump if the wall
// clock is changed.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Three aligned planes of kRays floats.
struct Planes {
    // One float per ray in each plane, the separate x, y and z arrays that the library's
    // Vec3Planes arguments point into.
    AlignedArray<float> x{kRays}, y{kRays}, z{kRays};
    // The view holds bare pointers into the three arrays, so it is only usable while this Planes
    // object lives.
    Vec3Planes view() { return {x.data(), y.data(), z.data()}; }
};

}  // namespace

// Above the horizon it blends from horizon to zenith by the sine of the elevation. Below, the
// ground colour is reached fully at n.y = -0.25 (g = min(1, 0.25 * 4) = 1), about 14.5 degrees
// down.
Vec3 SkyColour(Vec3 d) {
    // Normalizing makes n.y the sine of the elevation whatever the length of d. A zero vector
    // stays zero and yields the horizon colour.
    Vec3 n = Normalize(d);
    Vec3 zenith{0.25f, 0.45f, 0.85f}, horizon{0.8f, 0.85f, 0.9f}, ground{0.3f, 0.26f, 0.22f};
    if (n.y >= 0) return horizon * (1 - n.y) + zenith * n.y;
    float g = std::min(1.0f, -n.y * 4);
    return horizon * (1 - g) + ground * g;
}

// Working arrays of one tile, owned by one thread.
struct Renderer::Tile {
    // Each worker allocates one Tile and reuses it for every tile it renders, so renderTile must
    // reset distance, throughput and colour before each tile.
    Planes direction, origin, hitPoint, normal, shadowDir, albedo, ambient, colour;
    AlignedArray<float> distance{kRays}, u{kRays}, v{kRays};
    AlignedArray<int32_t> triangle{kRays}, lit{kRays}, occluder{kRays};
    AlignedArray<float> facing{kRays}, lightDotNormal{kRays}, lightDistance{kRays};
    AlignedArray<float> throughput{kRays}, reflectivity{kRays}, ones{kRays};
};

// On any failed build step it stores error_ and returns early, leaving context_, the ambient
// coefficients and the camera unset. ok() must therefore be true before render is used.
Renderer::Renderer(const Scene& scene, const RenderSettings& settings)
    : scene_(scene), settings_(settings) {
    auto start = std::chrono::steady_clock::now();
    const int32_t triangles = scene.triangleCount();
    // At least one record even for a scene with no triangles, so data() of accel_ and
    // triangleNormals_ points at real storage.
    accel_.resize(static_cast<size_t>(std::max(triangles, 1)));
    triangleNormals_.resize(accel_.size());
    const KDTreeBuildParams params = {KDTreeBuildSAH, 50, 0.5f, 2048, nullptr};
    TreeResult tree = ObtainTree(scene.vertices.data(), scene.vertexCount(), scene.indices.data(),
                                 triangles, params, settings.treeCacheDir);
    // tree_ is taken before any status is checked, so the destructor frees a tree even when a
    // later step fails.
    tree_ = tree.tree;
    treeSource_ = tree.source;
    cacheWarning_ = tree.warning;
    // All four calls run while this array is built, before any status is looked at. The loop below
    // reports only the first failure in the listed order.
    const struct {
        const char* what;
        Status status;
    } steps[] = {
        {"triangle records", lumrTriangleAccelInit(accel_.data(), scene.vertices.data(),
                                                   scene.indices.data(), triangles)},
        {"kd-tree", tree.status},
        {"scene box", lumrSetBoundBox_32f(scene.vertices.data(), scene.vertexCount(), &box_)},
        {"triangle normals", lumrTriangleNormal_32f(scene.vertices.data(), scene.indices.data(),
                                                    triangleNormals_.data(), triangles)},
    };
    for (const auto& step : steps)
        if (step.status != StatusOk) {
            error_ = StatusMessage(std::string("building the ") + step.what, step.status);
            return;
        }
    // The context stores pointers to box_ and accel_, members of this object, which is one reason
    // copying is deleted.
    context_ = {&box_, accel_.data(), tree_};
    buildSeconds_ = SecondsSince(start);
    projectEnvironment();

    // Camera: the direction through pixel (0, 0) and the steps between pixel
    // centres, for rays of about unit length.
    const Camera& c = scene.camera;
    Vec3 forward = Normalize(c.target - c.eye);
    Vec3 right = Normalize(Cross(forward, c.up));
    Vec3 up = Cross(right, forward);
    // The height of one pixel on the plane at unit distance, 2·tan(fov/2)/height. With 50 degrees
    // and 600 rows: 0.9326 / 600 ≈ 0.00155.
    float pixel = 2 * std::tan(c.verticalFovDegrees * 3.14159265f / 360) / settings.height;
    // Moves from the image centre to the centre of pixel (0, 0). With width 800 that is 399.5
    // pixel steps left, and with height 600 it is 299.5 steps up.
    Vec3 base = forward - right * (pixel * (settings.width / 2.0f - 0.5f)) +
                up * (pixel * (settings.height / 2.0f - 0.5f));
    // Image rows run downward, so the row step goes against the camera's up.
    Vec3 column = right * pixel, row = up * -pixel;
    eye_ = {c.eye.x, c.eye.y, c.eye.z};
    baseDir_ = {base.x, base.y, base.z};
    columnStep_ = {column.x, column.y, column.z};
    rowStep_ = {row.x, row.y, row.z};
}

Renderer::~Renderer() {
    if (tree_) lumrKDTreeFree(tree_);
}

// Projects the sky onto spherical harmonics once (forward transform over a
// spiral of directions), then turns radiance into irradiance by the cosine
// lobe's factor per degree.
void Renderer::projectEnvironment() {
    // The size is queried first. The 16 spare bytes let the state start at a 16-byte aligned
    // address inside the buffer, so shStateBuffer_ must not be resized while shState_ is in use.
    int32_t size = 0;
    lumrSHGetSize_32f(kShOrder, SHEvalDirect, &size);
    shStateBuffer_.assign(static_cast<size_t>(size) + 16, 0);
    // The padding up to the next multiple of 16: an address ending in 4 (mod 16) gets 12, and one
    // already aligned gets 0 because of the outer % 16.
    void* aligned = shStateBuffer_.data() +
                    ((16 - reinterpret_cast<uintptr_t>(shStateBuffer_.data()) % 16) % 16);
    shState_ = static_cast<SHState*>(aligned);
    lumrSHInit_32f(shState_, kShOrder, SHEvalDirect);

    // A Fibonacci spiral: cy steps evenly from 1 - 1/n to -1 + 1/n, and the golden angle (about
    // 2.4 rad) turns each sample around y. This spreads the 2048 directions almost evenly over the
    // sphere.
    const int n = 2048;
    std::vector<float> x(n), y(n), z(n), r(n), g(n), b(n);
    const float golden = 3.14159265f * (3 - std::sqrt(5.0f));
    for (int i = 0; i < n; ++i) {
        float cy = 1 - 2 * (i + 0.5f) / n, s = std::sqrt(1 - cy * cy);
        Vec3 d{s * std::cos(golden * i), cy, s * std::sin(golden * i)};
        x[i] = d.x, y[i] = d.y, z[i] = d.z;
        Vec3 sky = SkyColour(d);
        r[i] = sky.x, g[i] = sky.y, b[i] = sky.z;
    }
    // Order 2 gives (2 + 1)² = 9 coefficients per colour channel.
    const int coeffCount = (kShOrder + 1) * (kShOrder + 1);
    for (auto& c : shCoeffs_) c.assign(coeffCount, 0.0f);
    const float* samples[3] = {r.data(), g.data(), b.data()};
    float* coeffs[3] = {shCoeffs_[0].data(), shCoeffs_[1].data(), shCoeffs_[2].data()};
    lumrSHTFwd_32f_P3I(x.data(), y.data(), z.data(), samples, n, coeffs, kShOrder, shState_);
    const float pi = 3.14159265f;
    const float lobe[3] = {pi, 2 * pi / 3, pi / 4};
    for (auto& channel : shCoeffs_)
        for (int l = 0; l <= static_cast<int>(kShOrder); ++l)
            for (int m = -l; m <= l; ++m) channel[l * l + l + m] *= 4 * pi / n * lobe[l] / pi;
}

int Renderer::tileCount() const {
    // Ceiling division in both axes: 800×600 with 16-pixel tiles gives 50 × 38 = 1900 tiles, and
    // the last row is only half inside the image.
    return ((settings_.width + kTile - 1) / kTile) * ((settings_.height + kTile - 1) / kTile);
}

// Shades the hits of the tile's current rays into its colour: ambient light
// plus every point light the hit point sees, weighted by the throughput.
void Renderer::shade(Tile* t, int bounce, int64_t* rays) const {
    int32_t* tri = t->triangle.data();
    Vec3Planes dir = t->direction.view(), hit = t->hitPoint.view(), normal = t->normal.view();
    Vec3Planes albedo = t->albedo.view(), colour = t->colour.view();

    // Primary rays all start at eye_. Reflected rays start at per-ray origins copied from the
    // previous hit points.
    if (bounce == 0)
        lumrHitPoint3DEpsS0_32f_M(&eye_, &dir, t->distance.data(), tri, &hit, kRays,
                                  kHitPointScale);
    else {
        Vec3Planes origin = t->origin.view();
        lumrHitPoint3DEpsM0_32f_M(&origin, &dir, t->distance.data(), tri, &hit, kRays,
                                  kHitPointScale);
    }
    // With vertex normals, the normal is interpolated from the barycentric u, v of each hit.
    // Otherwise every hit takes its triangle's normal.
    if (!scene_.vertexNormals.empty()) {
        const float* bary[2] = {t->u.data(), t->v.data()};
        lumrSurfSmoothNormal_32f(scene_.vertexNormals.data(), scene_.indices.data(), tri, bary,
                                 &normal, kRays, 4);
    } else {
        lumrSurfFlatNormal_32f(triangleNormals_.data(), tri, &normal, kRays);
    }
    lumrDotChangeNorm_32f_IM(&dir, tri, &normal, t->facing.data(), kRays);

    for (int i = 0; i < kRays; ++i) {
        // Rays that hit nothing (tri < 0) read material 0, which keeps the lookup in range. This
        // needs at least one material in the scene.
        const Material& m = scene_.materials[tri[i] >= 0 ? scene_.triangleMaterial[tri[i]] : 0];
        t->albedo.x[i] = m.colour.x, t->albedo.y[i] = m.colour.y, t->albedo.z[i] = m.colour.z;
        t->reflectivity[i] = m.reflectivity;
    }

    // Ambient: irradiance from the environment in the normal's direction.
    float* ambient[3] = {t->ambient.x.data(), t->ambient.y.data(), t->ambient.z.data()};
    const float* coeffs[3] = {shCoeffs_[0].data(), shCoeffs_[1].data(), shCoeffs_[2].data()};
    lumrSHTInv_32f_P3(coeffs, kShOrder, t->normal.x.data(), t->normal.y.data(), t->normal.z.data(),
                      ambient, kRays, shState_);
    for (int i = 0; i < kRays; ++i) {
        t->ambient.x[i] *= t->albedo.x[i];
        t->ambient.y[i] *= t->albedo.y[i];
        t->ambient.z[i] *= t->albedo.z[i];
    }
    Vec3Planes ambientTerms = t->ambient.view();
    const float ambientScale[3] = {settings_.ambient, settings_.ambient, settings_.ambient};
    lumrAddMulMul_32f_AC1P3IM(ambientScale, t->throughput.data(), &ambientTerms, tri, &colour,
                              kRays);

    for (const Light& light : scene_.lights) {
        Point3D position = {light.position.x, light.position.y, light.position.z};
        Vec3Planes shadow = t->shadowDir.view();
        // The shadow calls overwrite lit, so each light starts again from a fresh copy of the
        // primary hit flags.
        std::memcpy(t->lit.data(), tri, sizeof(int32_t) * kRays);
        lumrCastShadowSO_32f(&position, t->facing.data(), &normal, &hit, t->lit.data(),
                             t->lightDotNormal.data(), &shadow, kRays);
        // Counts the shadow rays cast: entries still non-negative after casting, before the
        // occlusion test.
        for (int i = 0; i < kRays; ++i) *rays += t->lit[i] >= 0;
        lumrIntersectAnySO_32f(&position, &shadow, t->occluder.data(), t->lit.data(), kTile, kTile,
                               &context_);
        lumrDistAttenuationSO_32f_M(&position, &hit, t->lit.data(), t->lightDistance.data(), kRays);
        // |(P - L).n| / d is the cosine at the surface; a second division
        // gives the light's fall-off with distance.
        lumrDiv_32f_C1IM(t->lightDistance.data(), t->lit.data(), t->lightDotNormal.data(), kRays);
        lumrDiv_32f_C1IM(t->lightDistance.data(), t->lit.data(), t->lightDotNormal.data(), kRays);
        // Multiplying by throughput dims light seen through mirror bounces by the product of the
        // reflectivities so far.
        lumrMul_32f_C1IM(t->throughput.data(), t->lit.data(), t->lightDotNormal.data(), kRays);
        const float intensity[3] = {light.colour.x, light.colour.y, light.colour.z};
        lumrAddMulMul_32f_AC1P3IM(intensity, t->lightDotNormal.data(), &albedo, t->lit.data(),
                                  &colour, kRays);
    }
}

void Renderer::renderTile(int tileX, int tileY, Tile* t, std::vector<float>* radiance,
                          PrimaryHits* hits, int64_t* rays) const {
    Vec3Planes dir = t->direction.view();
    lumrCastEye_32f(&baseDir_, &columnStep_, &rowStep_, kTile, kTile, tileX, tileY, &dir, kTile,
                    kTile);
    // Resetting these makes the reused Tile independent of the tile it rendered before.
    t->distance.fill(kFar);
    t->throughput.fill(1.0f);
    t->colour.x.fill(0), t->colour.y.fill(0), t->colour.z.fill(0);
    float* bary[2] = {t->u.data(), t->v.data()};
    lumrIntersectEyeSO_32f(&eye_, &dir, t->distance.data(), bary, t->triangle.data(), &context_,
                           kTile, kTile);
    *rays += kRays;
    // Only pixels inside the image are written, so the rays of partial edge tiles are traced but
    // dropped. Each pixel belongs to one tile, so threads write disjoint entries.
    if (hits) {
        for (int r = 0; r < kTile; ++r)
            for (int c = 0; c < kTile; ++c) {
                int x = tileX * kTile + c, y = tileY * kTile + r;
                if (x < settings_.width && y < settings_.height)
                    hits->triangle[static_cast<size_t>(y) * settings_.width + x] =
                        t->triangle[r * kTile + c];
            }
    }

    // Each pass adds the sky for misses, stops when nothing was hit, shades, and stops at the
    // bounce limit. With bounces = 2, shade runs at most three times.
    for (int bounce = 0;; ++bounce) {
        // Rays that leave the scene see the sky, weighted by what reached them.
        for (int i = 0; i < kRays; ++i) {
            // Retired rays (throughput 0) are skipped, so a ray stopped on a matt surface does not
            // pick up sky afterwards.
            if (t->triangle[i] >= 0 || t->throughput[i] <= 0) continue;
            Vec3 sky = SkyColour({t->direction.x[i], t->direction.y[i], t->direction.z[i]});
            t->colour.x[i] += sky.x * t->throughput[i];
            t->colour.y[i] += sky.y * t->throughput[i];
            t->colour.z[i] += sky.z * t->throughput[i];
        }
        // Once every ray has missed, there is nothing left to shade or reflect.
        if (std::all_of(t->triangle.data(), t->triangle.data() + kRays,
                        [](int32_t tri) { return tri < 0; }))
            break;
        shade(t, bounce, rays);
        if (bounce == settings_.bounces) break;

        // Mirror bounce: reflected rays start at the hit points and carry the
        // surface's reflectivity; rays on matt surfaces get a zero limit.
        Vec3Planes normal = t->normal.view(), hit = t->hitPoint.view();
        // The reflection is written over dir in place, so the next sky lookup and intersection use
        // the new directions.
        lumrCastReflectionRay_32f(&dir, t->triangle.data(), &normal, &dir, kRays);
        lumrMul_32f_C1IM(t->reflectivity.data(), t->triangle.data(), t->throughput.data(), kRays);
        Vec3Planes origin = t->origin.view();
        for (int i = 0; i < kRays; ++i) {
            // Rays at or below 0.001 are retired. The floor's 0.35 stays active for six bounces
            // (0.35⁶ ≈ 0.0018) but not seven (≈ 0.00064).
            bool active = t->throughput[i] > 1e-3f;
            if (!active) t->throughput[i] = 0;
            t->distance[i] = active ? kFar : 0.0f;
            *rays += active;
        }
        // The new origins are the hit points, already pulled back from the surface by
        // kHitPointScale.
        std::memcpy(origin.x, hit.x, sizeof(float) * kRays);
        std::memcpy(origin.y, hit.y, sizeof(float) * kRays);
        std::memcpy(origin.z, hit.z, sizeof(float) * kRays);
        lumrIntersectMO_32f(&origin, &dir, t->distance.data(), bary, t->triangle.data(), &context_,
                            kTile, kTile);
    }

    for (int r = 0; r < kTile; ++r)
        for (int c = 0; c < kTile; ++c) {
            int x = tileX * kTile + c, y = tileY * kTile + r;
            if (x >= settings_.width || y >= settings_.height) continue;
            float* p = &(*radiance)[(static_cast<size_t>(y) * settings_.width + x) * 3];
            int i = r * kTile + c;
            p[0] = t->colour.x[i], p[1] = t->colour.y[i], p[2] = t->colour.z[i];
        }
}

RgbImage Renderer::render(RenderStats* stats, std::atomic<int>* progress, PrimaryHits* hits) {
    auto start = std::chrono::steady_clock::now();
    const int tilesX = (settings_.width + kTile - 1) / kTile;
    const int tiles = tileCount();
    // Interleaved RGB floats laid out like image.pixels, so the index i below maps one to one.
    std::vector<float> radiance(static_cast<size_t>(settings_.width) * settings_.height * 3, 0);
    // Preset to -1, then every entry is overwritten by the tile that covers it.
    if (hits) hits->triangle.assign(static_cast<size_t>(settings_.width) * settings_.height, -1);

    // hardware_concurrency may return 0, which the clamp below turns into 1. There are never more
    // threads than tiles.
    int threads = settings_.threads > 0 ? settings_.threads
                                        : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::max(1, std::min(threads, tiles));
    std::atomic<int> next{0};
    std::atomic<int64_t> rays{0};
    auto worker = [&] {
        Tile tile;
        int64_t traced = 0;
        // The atomic counter gives each tile index to exactly one worker. With tilesX = 50, tile
        // 123 is column 23, row 2.
        for (int i = next++; i < tiles; i = next++) {
            renderTile(i % tilesX, i / tilesX, &tile, &radiance, hits, &traced);
            if (progress) ++*progress;
        }
        // Ray counts add up in a local variable and are added to the atomic once per thread.
        rays += traced;
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back(worker);
    // The calling thread is also a worker, so `threads` includes it.
    worker();
    for (auto& th : pool) th.join();

    // Exposure and display gamma.
    RgbImage image(settings_.width, settings_.height);
    for (size_t i = 0; i < radiance.size(); ++i) {
        // 1 - exp(-x) maps 0 to 0 and 1 to 0.632, and never reaches 1. Gamma 1/2.2 then lifts
        // 0.632 to 0.812, which is 207.
        float mapped = 1.0f - std::exp(-radiance[i]);
        image.pixels[i] = static_cast<uint8_t>(std::lround(255 * std::pow(mapped, 1 / 2.2f)));
    }
    if (stats) {
        stats->buildSeconds = buildSeconds_;
        stats->renderSeconds = SecondsSince(start);
        stats->rays = rays;
    }
    return image;
}

}  // namespace lumrapp
