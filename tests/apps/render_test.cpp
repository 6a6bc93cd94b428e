// SPDX-License-Identifier: Apache-2.0
// The renderer against an independent brute-force tracer: the triangle seen
// through every pixel, and the shadows of the built-in room.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "renderer.h"
#include "scene.h"

using namespace lumrapp;

namespace {

// Double-precision vectors, so the reference tracer rounds differently from the renderer's own
// float code.
struct D3 {
    double x, y, z;
};
D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 CrossD(D3 a, D3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double DotD(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 P(const Point3D& p) { return {p.x, p.y, p.z}; }

// Ray/triangle intersection in double; returns t (or infinity) and the
// smallest barycentric weight, which tells how close to an edge the hit is.
double Hit(const Scene& s, int t, D3 o, D3 d, double* edge) {
    D3 a = P(s.vertices[s.indices[4 * t]]), b = P(s.vertices[s.indices[4 * t + 1]]),
       c = P(s.vertices[s.indices[4 * t + 2]]);
    D3 e1 = Sub(b, a), e2 = Sub(c, a), p = CrossD(d, e2);
    double det = DotD(e1, p);
    if (std::fabs(det) < 1e-300) return INFINITY;
    D3 q = Sub(o, a);
    double u = DotD(q, p) / det;
    D3 r = CrossD(q, e1);
    double v = DotD(d, r) / det, tt = DotD(e2, r) / det;
    *edge = std::min({u, v, 1 - u - v});
    return (*edge >= -1e-9 && tt > 0) ? tt : INFINITY;
}

// second is the next-smallest hit distance along the same ray; edge belongs to the nearest hit.
struct Nearest {
    int triangle = -1;
    double t = INFINITY, edge = 1, second = INFINITY;
};

// Strict comparisons keep the lowest-numbered triangle among exact ties. An infinite distance
// never replaces anything, so an unset edge from Hit is never stored.
Nearest Trace(const Scene& s, D3 o, D3 d) {
    Nearest n;
    for (int t = 0; t < s.triangleCount(); ++t) {
        double edge, tt = Hit(s, t, o, d, &edge);
        if (tt < n.t) {
            // The old nearest distance becomes second before n is overwritten.
            n.second = n.t;
            n = {t, tt, edge, n.second};
        } else if (tt < n.second) {
            n.second = tt;
        }
    }
    return n;
}

// With d = to - from, t in (0,1) lies between the two points. The 1e-4 margin at each end ignores
// surfaces touching either endpoint, such as the surface the shaded point lies on.
bool Blocked(const Scene& s, D3 from, D3 to) {
    D3 d = Sub(to, from);
    for (int t = 0; t < s.triangleCount(); ++t) {
        double edge, tt = Hit(s, t, from, d, &edge);
        if (tt > 1e-4 && tt < 1 - 1e-4) return true;
    }
    return false;
}

// The direction of pixel (x,y) is base + x*column + y*row, built from the renderer's own camera
// vectors and not normalized, so the test and the renderer trace the same rays.
D3 PixelDirection(const Renderer& r, int x, int y, D3* eye) {
    Point3D e, base, column, row;
    r.eyeRays(&e, &base, &column, &row);
    *eye = P(e);
    return {base.x + column.x * x + row.x * y, base.y + column.y * x + row.y * y,
            base.z + column.z * x + row.z * y};
}

}  // namespace

// The renderer reads its scene for its whole life: a temporary scene, which
// would dangle, does not compile.
static_assert(!std::is_constructible<lumrapp::Renderer, lumrapp::Scene&&,
                                     const lumrapp::RenderSettings&>::value,
              "a Renderer must not take a temporary Scene");

TEST(Render, PrimaryHitsMatchABruteForceTracer) {
    Scene scene = MakeBuiltinScene();
    RenderSettings settings;
    settings.width = 96, settings.height = 64, settings.bounces = 1, settings.threads = 2;
    Renderer renderer(scene, settings);
    ASSERT_TRUE(renderer.ok()) << renderer.error();
    PrimaryHits hits;
    RenderStats stats;
    renderer.render(&stats, nullptr, &hits);

    int hitPixels = 0, nearTies = 0;
    for (int y = 0; y < settings.height; ++y)
        for (int x = 0; x < settings.width; ++x) {
            D3 eye, d = PixelDirection(renderer, x, y, &eye);
            Nearest n = Trace(scene, eye, d);
            // Hits are stored row by row; a negative triangle means the pixel hit nothing.
            int reported = hits.triangle[static_cast<size_t>(y) * settings.width + x];
            hitPixels += n.triangle >= 0;
            if (reported == n.triangle) continue;
            // Only a ray through a shared edge, or two surfaces at the same
            // distance, may report another triangle than the brute force.
            double edge = 1,
                   tReported = reported >= 0 ? Hit(scene, reported, eye, d, &edge) : INFINITY;
            // A mismatch is accepted when the brute-force hit is within 1e-4 of an edge, or when
            // the reported triangle lies at the same distance within a relative 1e-4.
            bool tie = n.edge < 1e-4 || std::fabs(tReported - n.t) <= 1e-4 * n.t;
            EXPECT_TRUE(tie) << "pixel " << x << "," << y << ": reported " << reported
                             << ", nearest " << n.triangle << " at t " << n.t;
            nearTies += tie;
        }
    EXPECT_GT(hitPixels,
              settings.width * settings.height * 2 / 3);  // the room fills most of the view
    EXPECT_LT(nearTies, settings.width * settings.height / 100);
    // The count must exceed one ray per pixel.
    EXPECT_GT(stats.rays, settings.width * settings.height);
}

// With no ambient light and no reflection, a surface point lights up exactly
// when some light reaches it: black pixels are the shadows.
TEST(Render, ShadowsFallWhereObjectsBlockTheLights) {
    Scene scene = MakeBuiltinScene();
    RenderSettings settings;
    settings.width = 80, settings.height = 48, settings.bounces = 0, settings.ambient = 0;
    Renderer renderer(scene, settings);
    ASSERT_TRUE(renderer.ok());
    PrimaryHits hits;
    RgbImage image = renderer.render(nullptr, nullptr, &hits);

    int shadowed = 0, lit = 0, disagree = 0;
    for (int y = 0; y < settings.height; ++y)
        for (int x = 0; x < settings.width; ++x) {
            D3 eye, d = PixelDirection(renderer, x, y, &eye);
            Nearest n = Trace(scene, eye, d);
            // Skips misses and hits within 1e-3 of an edge, where the renderer and the reference
            // may pick different triangles.
            if (n.triangle < 0 || n.edge < 1e-3) continue;
            // Stepping back to 0.999 of t puts the point just off the surface on the eye's side,
            // so Blocked does not find the point's own triangle.
            D3 point = {eye.x + d.x * n.t * 0.999, eye.y + d.y * n.t * 0.999,
                        eye.z + d.z * n.t * 0.999};
            // Facing: the light must be on the side the pixel sees.
            D3 a = P(scene.vertices[scene.indices[4 * n.triangle]]),
               b = P(scene.vertices[scene.indices[4 * n.triangle + 1]]),
               c = P(scene.vertices[scene.indices[4 * n.triangle + 2]]);
            // The sign of the normal does not matter: only the product of the two dot products is
            // used, and it is positive when the light and the eye lie on the same side.
            D3 normal = CrossD(Sub(a, c), Sub(b, c));
            bool reached = false;
            for (const Light& light : scene.lights) {
                D3 l = {light.position.x, light.position.y, light.position.z};
                bool sameSide = DotD(normal, Sub(l, point)) * DotD(normal, Sub(eye, point)) > 0;
                if (sameSide && !Blocked(scene, l, point)) reached = true;
            }
            const uint8_t* p = image.at(x, y);
            bool dark = p[0] == 0 && p[1] == 0 && p[2] == 0;
            (reached ? lit : shadowed)++;
            // Counts both kinds of mismatch: a point the light reaches that is black, and a
            // blocked point that is not.
            disagree += reached == dark;
        }
    EXPECT_GT(shadowed, 20);
    EXPECT_GT(lit, 1000);
    // Pixels on a shadow's edge may go either way.
    EXPECT_LT(disagree, (shadowed + lit) / 100);
}

// Equal pixel buffers for one and three threads show that splitting the work changes no pixel.
TEST(Render, ImageDoesNotDependOnTheThreadCount) {
    Scene scene = MakeBuiltinScene();
    RenderSettings one;
    one.width = 64, one.height = 40, one.threads = 1;
    RenderSettings three = one;
    three.threads = 3;
    Renderer a(scene, one), b(scene, three);
    RgbImage ia = a.render(nullptr, nullptr, nullptr), ib = b.render(nullptr, nullptr, nullptr);
    EXPECT_EQ(ia.pixels, ib.pixels);
}

namespace {

// Returns the exit status, or -1 if the program did not exit normally, and fills errors with its
// standard error; a missing error file leaves errors empty.
int RunRenderer(const std::string& arguments, std::string* errors) {
    // The running test's own file: CTest runs tests in parallel.
    std::string dir = LUMR_TEST_WORK_DIR;
    std::system(("mkdir -p " + dir).c_str());
    std::string errFile = dir + "/render_stderr." +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    int rc = std::system(
        (std::string(LUMR_RENDER_PROGRAM) + " " + arguments + " > /dev/null 2> " + errFile)
            .c_str());
    FILE* f = std::fopen(errFile.c_str(), "r");
    errors->clear();
    if (f) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, f)) *errors += buffer;
        std::fclose(f);
    }
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

TEST(RenderProgram, WritesThePngAndRejectsBadCommandLines) {
    std::string errors, out = std::string(LUMR_TEST_WORK_DIR) + "/small.png";
    EXPECT_EQ(RunRenderer("-W 48 -H 32 -b 1 -q -o " + out, &errors), 0) << errors;
    FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char signature[8] = {};
    EXPECT_EQ(std::fread(signature, 1, 8, f), 8u);
    std::fclose(f);
    // A PNG file starts with one byte followed by the letters "PNG"; this checks the second and
    // third bytes.
    EXPECT_EQ(signature[1], 'P');
    EXPECT_EQ(signature[2], 'N');

    const char* bad[] = {"--width 0",   "--height x",  "--bounces -1",
                         "--fov 180",   "--light 1,2", "/nonexistent/mesh.obj",
                         "a.obj b.obj", "--frobnicate"};
    // Every bad command line must end with status 2 and print something to standard error.
    for (const char* arguments : bad) {
        EXPECT_EQ(RunRenderer(arguments, &errors), 2) << arguments;
        EXPECT_FALSE(errors.empty()) << arguments;
    }
}
