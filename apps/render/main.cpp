// SPDX-License-Identifier: Apache-2.0
// lumr-render: renders a triangle scene to a PNG image through the library.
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
#include "output_path.h"
#include "png_image.h"
#include "renderer.h"
#include "scene.h"

using namespace lumrapp;

namespace {

// Printed to standard output for -h, and to standard error by ParseOptions when an option is
// unknown or lacks a value.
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

// Narrows the checked double to float. Range limits are left to the callers, as --fov and
// --ambient do.
float ParseFloat(const char* text, const char* what) {
    return static_cast<float>(ParseNumber(text, what));
}

// "x,y,z" or, when `fourth` is not null, optionally "x,y,z,w".
Vec3 ParseVec3(const char* text, const char* what, float* fourth = nullptr) {
    double v[4];
    // There is room for a fourth value only when `fourth` is given, so "1,2,3,4" is too many for
    // --eye but accepted for --light.
    int n = ParseNumbers(text, what, v, fourth ? 4 : 3);
    if (n < 3) Fail(std::string("bad ") + what + " '" + text + "' (expected x,y,z)");
    // A fourth value overwrites *fourth. With three values the caller's default stays, as the
    // light intensity of 1 does.
    if (n == 4) *fourth = static_cast<float>(v[3]);
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// A camera the renderer can aim: a view direction and a right-hand axis of
// unit length (the eye apart from the target, not looking along "up").
bool CameraIsValid(const Camera& c, std::string* error) {
    // The test is written as !(… < tol) so that a NaN length from a zero direction also counts as
    // invalid.
    const Vec3 forward = Normalize(c.target - c.eye);
    if (!(std::fabs(Length(forward) - 1) < 1e-3f)) {
        *error = "the camera's eye and target are the same point";
        return false;
    }
    // A forward direction parallel to up has a zero cross product, which fails the same
    // unit-length test.
    if (!(std::fabs(Length(Normalize(Cross(forward, c.up))) - 1) < 1e-3f)) {
        *error = "the camera looks straight along its up direction (0,1,0)";
        return false;
    }
    return true;
}

void ShowProgress(const std::atomic<int>& done, int total, bool finished) {
    const int width = 40;
    int d = done.load();
    // A tile count of zero shows as full, which avoids a division by zero. With 30 of 120 tiles
    // done, 10 of 40 columns are filled and 25% is shown.
    int filled = total ? d * width / total : width;
    // %.*s prints `filled` characters of the 40 '=' signs, and %*s pads with spaces up to the bar
    // width. The leading \r returns to the start of the line, so each call redraws the same line.
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled,
                 "========================================", width - filled, "",
                 total ? d * 100 / total : 100);
    if (finished) std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    SetProgramName("lumr-render");
    RenderSettings settings;
    std::string output = "out/scene.png";
    bool outputGiven = false;
    bool quiet = false, flat = false, haveEye = false, haveTarget = false, haveFov = false;
    bool useCache = true;
    std::string cacheDir = DefaultTreeCacheDir();
    Vec3 eye, target;
    float fov = 45;
    std::vector<Light> lights;
    // The lambdas capture by reference and run during parsing, in command-line order, so a
    // repeated option overrides the earlier one. --light is the exception: it appends.
    const int first = ParseOptions(
        argc, argv,
        {{"output", 'o', true, [&](const char* v) { output = v, outputGiven = true; }},
         {"width", 'W', true,
          [&](const char* v) { settings.width = ParseInt(v, "width", 1, 16384); }},
         {"height", 'H', true,
          [&](const char* v) { settings.height = ParseInt(v, "height", 1, 16384); }},
         {"bounces", 'b', true,
          [&](const char* v) { settings.bounces = ParseInt(v, "bounce count", 0, 16); }},
         {"threads", 'j', true,
          [&](const char* v) { settings.threads = ParseInt(v, "thread count", 1, 256); }},
         {"eye", 0, true, [&](const char* v) { eye = ParseVec3(v, "eye"), haveEye = true; }},
         {"target", 0, true,
          [&](const char* v) { target = ParseVec3(v, "target"), haveTarget = true; }},
         {"fov", 0, true,
          [&](const char* v) {
              fov = ParseFloat(v, "field of view"), haveFov = true;
              // Checked after parsing, and the bounds 1 and 170 themselves are refused.
              if (fov <= 1 || fov >= 170) Fail("field of view must lie between 1 and 170");
          }},
         {"light", 0, true,
          [&](const char* v) {
              float intensity = 1;
              Vec3 p = ParseVec3(v, "light", &intensity);
              // The intensity goes on all three channels, so every --light is white.
              lights.push_back({p, {intensity, intensity, intensity}});
          }},
         {"ambient", 0, true,
          [&](const char* v) {
              settings.ambient = ParseFloat(v, "ambient strength");
              if (settings.ambient < 0) Fail("ambient strength must not be negative");
          }},
         {"flat", 0, false, [&](const char*) { flat = true; }},
         {"no-cache", 0, false, [&](const char*) { useCache = false; }},
         {"cache-dir", 0, true,
          [&](const char* v) {
              cacheDir = v;
              if (cacheDir.empty()) Fail("empty cache directory");
          }},
         {"quiet", 'q', false, [&](const char*) { quiet = true; }}},
        kUsage);
    // Options have already been applied, so the only thing left to check here is the number of
    // operands.
    if (argc - first > 1) Fail("one mesh at most (see --help)");

    std::string error;
    // An output path given on the command line is only checked, so no folder is ever made from a
    // typing mistake. Only the default out/scene.png gets its folder created.
    if (!(outputGiven ? CheckOutputPath(output, &error) : PrepareDefaultOutput(output, &error)))
        Fail(error);
    Scene scene;
    if (first < argc) {
        if (!LoadMeshScene(argv[first], flat, &scene, &error)) Fail(error);
        // The tree of a mesh file is worth keeping; the built-in room's is not.
        if (useCache) settings.treeCacheDir = cacheDir;
        // The field of view is set before FrameCamera is called, so framing sees the requested
        // value.
        if (haveFov) scene.camera.verticalFovDegrees = fov;
        // The aspect ratio is width over height, e.g. 800 / 600 ≈ 1.333.
        FrameCamera(&scene, static_cast<float>(settings.width) / settings.height);
    } else {
        scene = MakeBuiltinScene();
        if (haveFov) scene.camera.verticalFovDegrees = fov;
    }
    // Eye and target are applied after framing, so they replace what FrameCamera chose rather than
    // being replaced by it.
    if (haveEye) scene.camera.eye = eye;
    if (haveTarget) scene.camera.target = target;
    // The --light options together replace every light of the scene, whether mesh or built-in
    // room.
    if (!lights.empty()) scene.lights = lights;
    // Validity is checked only after every override, because any of eye, target or framing can
    // make the camera degenerate.
    if (!CameraIsValid(scene.camera, &error)) Fail(error);

    Renderer renderer(scene, settings);
    // The Renderer reports a failure to start through ok() and error(), which end the program
    // before any rendering.
    if (!renderer.ok()) Fail(renderer.error());
    if (!quiet && !renderer.cacheWarning().empty())
        std::fprintf(stderr, "lumr-render: warning: %s\n", renderer.cacheWarning().c_str());

    std::atomic<int> done{0};
    // The bar is drawn only when standard error is a terminal, so redirected logs do not fill up
    // with \r-redrawn lines.
    bool bar = !quiet && isatty(STDERR_FILENO);
    std::atomic<bool> finished{false};
    std::thread progress;
    if (bar)
        progress = std::thread([&] {
            while (!finished) {
                ShowProgress(done, renderer.tileCount(), false);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // One last redraw after `finished`, ending the bar's line with a newline.
            ShowProgress(done, renderer.tileCount(), true);
        });
    RenderStats stats;
    RgbImage image = renderer.render(&stats, &done, nullptr);
    // `finished` is set only after render returns, and the thread is joined before the PNG is
    // written. This keeps the bar's output ahead of any later message.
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
