// SPDX-License-Identifier: Apache-2.0
// lumr-render: renders a triangle scene to a PNG image through the library.
#include <getopt.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "png_image.h"
#include "renderer.h"
#include "scene.h"

using namespace lumrapp;

namespace {

const char* kUsage =
    "usage: lumr-render [options] [MESH]\n"
    "Renders MESH (OBJ, PLY, glTF and the other formats of the importer) standing on a\n"
    "reflective floor, or without MESH a built-in room, to a PNG image.\n"
    "\n"
    "  -o, --output FILE     image to write (default out/scene.png)\n"
    "  -W, --width N         image width in pixels (default 800)\n"
    "  -H, --height N        image height in pixels (default 600)\n"
    "  -b, --bounces N       mirror bounces after the first hit (default 2)\n"
    "  -j, --threads N       rendering threads (default: one per core)\n"
    "      --eye X,Y,Z       camera position\n"
    "      --target X,Y,Z    point the camera looks at\n"
    "      --fov DEGREES     vertical field of view (default 45, built-in room 50)\n"
    "      --light X,Y,Z[,I] add a white point light of intensity I (the first one\n"
    "                        replaces the scene's lights)\n"
    "      --ambient S       strength of the environment light (default 0.3)\n"
    "      --flat            flat shading (no smooth normals) for a mesh\n"
    "      --no-cache        build the mesh's kd-tree even when a built one is cached\n"
    "      --cache-dir DIR   kd-tree cache directory (default $XDG_CACHE_HOME/lumr or\n"
    "                        ~/.cache/lumr)\n"
    "  -q, --quiet           no progress bar and no summary\n"
    "  -h, --help            this text\n";

float ParseFloat(const char* text, const char* what) {
    return static_cast<float>(ParseNumber(text, what));
}

// "x,y,z" or, when `fourth` is not null, optionally "x,y,z,w".
Vec3 ParseVec3(const char* text, const char* what, float* fourth = nullptr) {
    double v[4];
    int n = ParseNumbers(text, what, v, fourth ? 4 : 3);
    if (n < 3) Fail(std::string("bad ") + what + " '" + text + "' (expected x,y,z)");
    if (n == 4) *fourth = static_cast<float>(v[3]);
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

void ShowProgress(const std::atomic<int>& done, int total, bool finished) {
    const int width = 40;
    int d = done.load();
    int filled = total ? d * width / total : width;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled,
                 "========================================", width - filled, "",
                 total ? d * 100 / total : 100);
    if (finished) std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    SetProgramName("lumr-render");
    enum { kEye = 1000, kTarget, kFov, kLight, kAmbient, kFlat, kNoCache, kCacheDir };
    const option options[] = {{"output", required_argument, nullptr, 'o'},
                              {"width", required_argument, nullptr, 'W'},
                              {"height", required_argument, nullptr, 'H'},
                              {"bounces", required_argument, nullptr, 'b'},
                              {"threads", required_argument, nullptr, 'j'},
                              {"eye", required_argument, nullptr, kEye},
                              {"target", required_argument, nullptr, kTarget},
                              {"fov", required_argument, nullptr, kFov},
                              {"light", required_argument, nullptr, kLight},
                              {"ambient", required_argument, nullptr, kAmbient},
                              {"flat", no_argument, nullptr, kFlat},
                              {"no-cache", no_argument, nullptr, kNoCache},
                              {"cache-dir", required_argument, nullptr, kCacheDir},
                              {"quiet", no_argument, nullptr, 'q'},
                              {"help", no_argument, nullptr, 'h'},
                              {nullptr, 0, nullptr, 0}};

    RenderSettings settings;
    std::string output = "out/scene.png";
    bool quiet = false, flat = false, useCache = true;
    std::string cacheDir = DefaultTreeCacheDir();
    bool haveEye = false, haveTarget = false, haveFov = false;
    Vec3 eye, target;
    float fov = 45;
    std::vector<Light> lights;
    int opt;
    while ((opt = getopt_long(argc, argv, "o:W:H:b:j:qh", options, nullptr)) != -1) {
        switch (opt) {
            case 'o':
                output = optarg;
                break;
            case 'W':
                settings.width = ParseInt(optarg, "width", 1, 16384);
                break;
            case 'H':
                settings.height = ParseInt(optarg, "height", 1, 16384);
                break;
            case 'b':
                settings.bounces = ParseInt(optarg, "bounce count", 0, 16);
                break;
            case 'j':
                settings.threads = ParseInt(optarg, "thread count", 1, 256);
                break;
            case kEye:
                eye = ParseVec3(optarg, "eye"), haveEye = true;
                break;
            case kTarget:
                target = ParseVec3(optarg, "target"), haveTarget = true;
                break;
            case kFov:
                fov = ParseFloat(optarg, "field of view"), haveFov = true;
                if (fov <= 1 || fov >= 170) Fail("field of view must lie between 1 and 170");
                break;
            case kLight: {
                float intensity = 1;
                Vec3 p = ParseVec3(optarg, "light", &intensity);
                lights.push_back({p, {intensity, intensity, intensity}});
                break;
            }
            case kAmbient:
                settings.ambient = ParseFloat(optarg, "ambient strength");
                if (settings.ambient < 0) Fail("ambient strength must not be negative");
                break;
            case kFlat:
                flat = true;
                break;
            case kNoCache:
                useCache = false;
                break;
            case kCacheDir:
                cacheDir = optarg;
                if (cacheDir.empty()) Fail("empty cache directory");
                break;
            case 'q':
                quiet = true;
                break;
            case 'h':
                std::fputs(kUsage, stdout);
                return 0;
            default:
                std::fputs(kUsage, stderr);
                return 2;
        }
    }
    if (argc - optind > 1) Fail("one mesh at most (see --help)");

    Scene scene;
    std::string error;
    if (optind < argc) {
        if (!LoadMeshScene(argv[optind], flat, &scene, &error)) Fail(error);
        // The tree of a mesh file is worth keeping; the built-in room's is not.
        if (useCache) settings.treeCacheDir = cacheDir;
        if (haveFov) scene.camera.verticalFovDegrees = fov;
        FrameCamera(&scene, static_cast<float>(settings.width) / settings.height);
    } else {
        scene = MakeBuiltinScene();
        if (haveFov) scene.camera.verticalFovDegrees = fov;
    }
    if (haveEye) scene.camera.eye = eye;
    if (haveTarget) scene.camera.target = target;
    if (!lights.empty()) scene.lights = lights;

    Renderer renderer(scene, settings);
    if (!renderer.ok()) Fail(renderer.error());
    if (!quiet && !renderer.cacheWarning().empty())
        std::fprintf(stderr, "lumr-render: warning: %s\n", renderer.cacheWarning().c_str());

    std::atomic<int> done{0};
    bool bar = !quiet && isatty(STDERR_FILENO);
    std::atomic<bool> finished{false};
    std::thread progress;
    if (bar)
        progress = std::thread([&] {
            while (!finished) {
                ShowProgress(done, renderer.tileCount(), false);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ShowProgress(done, renderer.tileCount(), true);
        });
    RenderStats stats;
    RgbImage image = renderer.render(&stats, &done, nullptr);
    finished = true;
    if (progress.joinable()) progress.join();

    if (!WritePng(output, image, &error)) Fail(error);
    if (!quiet)
        std::printf("%s: %d x %d, %d triangles, build %.3f s%s, render %.3f s, %.1f Mrays/s\n",
                    output.c_str(), settings.width, settings.height, scene.triangleCount(),
                    stats.buildSeconds,
                    renderer.treeSource() == TreeSource::kCache ? " (kd-tree from cache)" : "",
                    stats.renderSeconds, stats.rays / std::max(stats.renderSeconds, 1e-9) / 1e6);
    return 0;
}
