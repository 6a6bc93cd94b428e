// SPDX-License-Identifier: Apache-2.0
// Renders a scene through the library, tile by tile: eye rays, nearest hits,
// hit points and normals, shadow rays per light, spherical-harmonic ambient
// light and mirror reflections.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lumr.h"
#include "png_image.h"
#include "scene.h"

namespace lumrapp {

struct RenderSettings {
    int width = 800;
    int height = 600;
    int bounces = 2;       // mirror bounces after the primary hit
    int threads = 0;       // 0: one per core
    float ambient = 0.3f;  // strength of the environment light
};

struct RenderStats {
    double buildSeconds = 0;
    double renderSeconds = 0;
    int64_t rays = 0;  // eye, shadow and reflection rays traced
};

// Per-pixel result of the primary rays, kept for tests: the triangle hit
// through each pixel centre (-1 for none).
struct PrimaryHits {
    std::vector<int32_t> triangle;
};

class Renderer {
public:
    // Builds the triangle records, kd-tree, scene box, triangle normals and
    // the ambient light's spherical-harmonic coefficients. The renderer reads
    // the scene until it is destroyed, so the scene must outlive it; a
    // temporary scene is refused at compile time.
    Renderer(const Scene& scene, const RenderSettings& settings);
    Renderer(Scene&& scene, const RenderSettings& settings) = delete;
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Renders every tile on a pool of threads; `progress` (may be null) counts
    // finished tiles. Fills `hits` when it is not null.
    RgbImage render(RenderStats* stats, std::atomic<int>* progress, PrimaryHits* hits);
    int tileCount() const;
    // The eye and the eye-ray directions: pixel (0, 0) and the steps from one
    // pixel column and row to the next.
    void eyeRays(Point3D* eye, Point3D* base, Point3D* column, Point3D* row) const {
        *eye = eye_, *base = baseDir_, *column = columnStep_, *row = rowStep_;
    }
    double buildSeconds() const { return buildSeconds_; }

    static constexpr int kTile = 16;

private:
    struct Tile;
    void renderTile(int tileX, int tileY, Tile* t, std::vector<float>* radiance, PrimaryHits* hits,
                    int64_t* rays) const;
    void shade(Tile* t, int bounce, int64_t* rays) const;
    void projectEnvironment();

    const Scene& scene_;
    RenderSettings settings_;
    std::string error_;
    std::vector<TriangleAccel> accel_;
    std::vector<Point3D> triangleNormals_;
    KDTreeNode* tree_ = nullptr;
    BoundBox box_{};
    IntersectContext context_{};
    std::vector<unsigned char> shStateBuffer_;
    SHState* shState_ = nullptr;
    std::vector<float> shCoeffs_[3];
    Point3D eye_{}, baseDir_{}, columnStep_{}, rowStep_{};
    double buildSeconds_ = 0;
};

// Sky colour seen in a direction (also the environment of the ambient light).
Vec3 SkyColour(Vec3 direction);

}  // namespace lumrapp
