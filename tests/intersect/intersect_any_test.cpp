// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lumr.h"
#include "scene.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

// Shadow pairs a ray set with an occlusion mask shifted by the same offset, so m() and rays.idx()
// line up element for element; Run passes idx() as the occluder output and m() as the mask, which
// the tests expect to become -1 wherever a blocker is found.
struct Shadow {
    RayArrays rays;
    AlignedVector<int32_t> mask;

    // The mask holds n + offset zeros so that n entries remain after the shift.
    Shadow(int32_t n, int32_t offset) : rays(n, offset), mask(size_t(n + offset), 0) {}
    int32_t* m() { return mask.data() + rays.offset; }
    Status Run(const Point3D& light, const IntersectContext& c, int32_t w, int32_t h) {
        return lumrIntersectAnySO_32f(&light, &rays.direction, rays.idx(), m(), w, h, &c);
    }
};

// Path 0: single rays (arrays off alignment), path 1: packets.
Shadow TraceSameRays(const Scene& s, const Point3D& light, const float d[3], int32_t maskValue,
                     int path) {
    Shadow sh(16, path == 0 ? 1 : 0);
    const float o[3] = {light.x, light.y, light.z};
    for (int i = 0; i < 16; ++i) {
        sh.rays.SetRay(i, o, d, 0);
        sh.m()[i] = maskValue;
    }
    // Every occluder slot starts at 9, which no case expects, so a slot the call leaves unwritten
    // fails the checks.
    sh.rays.index.assign(sh.rays.index.size(), 9);
    // Path 1 traces the 16 rays as one 4 x 4 block, path 0 as a single row of 16.
    EXPECT_EQ(sh.Run(light, s.context, path ? 4 : 16, path ? 4 : 1), StatusOk);
    return sh;
}

}  // namespace

// Each missing pointer, down to the context's accelerator or tree root and a single direction
// plane, gives StatusNullPointer for width 0 as for width 4, so pointers are checked before the
// size.
TEST(IntersectAny, NullPointersAndSizes) {
    Scene s(Squares(), TreeKind::SingleLeaf);
    const Point3D light = {0, 0, 5};
    Shadow sh(4, 0);
    sh.rays.index.assign(sh.rays.index.size(), 7);
    Vec3Planes noZ = {sh.rays.direction.x, sh.rays.direction.y, nullptr};
    IntersectContext noAccel = s.context, noTree = s.context, noBox = s.context;
    noAccel.triangleAccel = nullptr;
    noTree.kdTreeRoot = nullptr;
    noBox.boundBox = nullptr;  // not read: no error
    Vec3Planes* d = &sh.rays.direction;
    int32_t* occ = sh.rays.idx();
    for (int32_t w : {4, 0}) {
        EXPECT_EQ(lumrIntersectAnySO_32f(&light, nullptr, occ, sh.m(), w, 1, &s.context),
                  StatusNullPointer);
        EXPECT_EQ(lumrIntersectAnySO_32f(&light, d, nullptr, sh.m(), w, 1, &s.context),
                  StatusNullPointer);
        EXPECT_EQ(lumrIntersectAnySO_32f(&light, d, occ, nullptr, w, 1, &s.context),
                  StatusNullPointer);
        EXPECT_EQ(lumrIntersectAnySO_32f(nullptr, d, occ, sh.m(), w, 1, &s.context),
                  StatusNullPointer);
        EXPECT_EQ(lumrIntersectAnySO_32f(&light, d, occ, sh.m(), w, 1, nullptr), StatusNullPointer);
        EXPECT_EQ(lumrIntersectAnySO_32f(&light, d, occ, sh.m(), w, 1, &noAccel),
                  StatusNullPointer);
        EXPECT_EQ(lumrIntersectAnySO_32f(&light, d, occ, sh.m(), w, 1, &noTree), StatusNullPointer);
        EXPECT_EQ(lumrIntersectAnySO_32f(&light, &noZ, occ, sh.m(), w, 1, &s.context),
                  StatusNullPointer);
    }
    // A zero width or negative height is not an error but traces nothing: the occluders keep their
    // preset 7.
    for (auto [w, h] : {std::pair<int32_t, int32_t>{0, 4}, {4, -1}})
        EXPECT_EQ(lumrIntersectAnySO_32f(&light, d, occ, sh.m(), w, h, &s.context), StatusOk);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(occ[i], 7);
    EXPECT_EQ(lumrIntersectAnySO_32f(&light, d, occ, sh.m(), 4, 1, &noBox), StatusOk);
}

TEST(IntersectAny, SegmentCases) {
    Scene s(Squares(), TreeKind::SingleLeaf);
    struct Case {
        const char* what;
        Point3D light;
        float d[3];
        int32_t mask;
        int32_t occluder;  // -1: not blocked; -2: triangle 0 or 1
        int paths;         // 1: the single-ray path only, 2: both
    };
    // Each ray runs from the light to light + d: from z = 2 with d = (0, 0, -4) the square at z =
    // 0 is met at t = 0.5; with -1.5 the segment ends at z = 0.5, short of it; with -2 it ends
    // exactly on it.
    const Case cases[] = {
        {"square halfway", {0.5f, -0.25f, 2}, {0, 0, -4}, 0, 0, 2},
        // Exactly at t = 1 no block; the packet's reciprocal may put t just
        // below 1.
        {"surface point on the square", {0.5f, -0.25f, 2}, {0, 0, -2}, 3, -1, 1},
        {"segment ends before the square", {0.5f, -0.25f, 2}, {0, 0, -1.5f}, 0, -1, 2},
        {"unselected ray is not traced", {0.5f, -0.25f, 2}, {0, 0, -4}, -1, -1, 2},
        {"blocker behind the light", {0.5f, -0.25f, -0.5f}, {0, 0, 0.25f}, 0, -1, 2},
        {"light outside the box", {0.5f, -0.25f, 50}, {0, 0, -100}, 0, 0, 2},
        {"through the shared edge", {0.3f, 0.3f, 2}, {0, 0, -4}, 0, -2, 2},
        {"beside the square, onto the lower one", {1.5f, 0, 2}, {0, 0, -3}, 0, -1, 2},
    };
    for (const Case& c : cases)
        for (int path = 0; path < c.paths; ++path) {
            Shadow sh = TraceSameRays(s, c.light, c.d, c.mask, path);
            const std::string what = std::string(c.what) + (path ? " (packet)" : " (single)");
            for (int i = 0; i < 16; ++i) {
                const int32_t occ = sh.rays.idx()[i];
                if (c.occluder == -2) {
                    EXPECT_TRUE(occ == 0 || occ == 1) << what;
                } else {
                    EXPECT_EQ(occ, c.occluder) << what;
                }
                // A blocked ray's mask becomes -1; an unblocked or unselected one keeps its value.
                EXPECT_EQ(sh.m()[i], occ >= 0 ? -1 : c.mask) << what;
            }
        }
}

// With several blockers the single-ray walk reports the first one it meets
// (list order in a single leaf), not the nearest. The packet path tests the
// last blocker found first in every later tile.
TEST(IntersectAny, FirstBlockerInWalkOrderAndTheRememberedBlocker) {
    // Triangle 0 in z = -1 lies below triangle 1 (z = 0, around the z axis);
    // triangle 2 (z = 0.5) covers only x >= 1.5.
    Scene s(MakeMesh({{-10, -10, -1},
                      {10, -10, -1},
                      {0, 10, -1},
                      {-1, -1, 0},
                      {1, -1, 0},
                      {0, 1, 0},
                      {1.5f, -2, 0.5f},
                      {4, -2, 0.5f},
                      {1.5f, 2, 0.5f}}),
            TreeKind::SingleLeaf);
    const Point3D light = {0, 0, 2};
    const float throughTwoAndZero[3] = {5, 0, -4};
    // Along (5, 0, -4) the segment meets triangle 2 at t = 1.5 / 4 = 0.375, x = 1.875, and
    // triangle 0 only at t = 0.75, yet the walk reports 0, the first in the leaf's list.
    EXPECT_EQ(TraceSameRays(s, light, throughTwoAndZero, 0, 0).rays.idx()[0], 0);
    // Tile 0 is blocked by triangle 2 alone; tile 1 by 2 and 0, and the
    // remembered 2 is reported; tile 2 by 1 and 0, where 2 blocks nothing
    // and the walk finds 0 first.
    const float tileDirection[3][3] = {{2, 0, -1.8f}, {5, 0, -4}, {0, 0, -4}};
    // Direction (2, 0, -1.8) reaches z = 0.5 at t = 1.5 / 1.8, about 0.83, x about 1.67, inside
    // triangle 2, and would reach z = 0 only past t = 1, so tile 0 meets triangle 2 alone.
    const int32_t expected[3] = {2, 2, 0};
    // Width 4 and height 12 make three 4 x 4 tiles, so rays 16k to 16k + 15 form tile k and share
    // one direction.
    Shadow packets(48, 0);
    const float o[3] = {light.x, light.y, light.z};
    for (int i = 0; i < 48; ++i) packets.rays.SetRay(i, o, tileDirection[i / 16], 0);
    ASSERT_EQ(packets.Run(light, s.context, 4, 12), StatusOk);
    for (int i = 0; i < 48; ++i) {
        EXPECT_EQ(packets.rays.idx()[i], expected[i / 16]) << i;
        EXPECT_EQ(packets.m()[i], -1) << i;
    }
}

namespace {

// Shadow rays from a point light to surface points (hit points of camera
// rays) and to random points, against the reference: a ray is blocked when a
// triangle clearly lies inside the segment, free when none comes near it;
// rays with a triangle within the tolerances of an end are not judged.
void ShadowRaysAgainstReference(const char* meshName, int32_t width, int32_t height, int path) {
    Mesh mesh;
    if (!LoadPly(MeshPath(meshName), &mesh)) FAIL() << MeshMissing(meshName);
    Scene s(std::move(mesh), TreeKind::SAH);
    const int32_t n = width * height;
    // Camera rays from in front of the mesh find the surface points the shadow rays will aim at.
    RayArrays cam(n, 0);
    float eye[3];
    EyeInFront(s, eye);
    CameraRays(s, eye, width, height, &cam);
    const Point3D eyePoint = {eye[0], eye[1], eye[2]};
    ASSERT_EQ(lumrIntersectEyeSO_32f(&eyePoint, &cam.direction, cam.dist(), cam.bary, cam.idx(),
                                     &s.context, width, height),
              StatusOk);
    const BoundBox& b = s.box;
    // The light sits past the box's max corner in x and z, level with its top in y, so the
    // segments reach the mesh from outside it.
    const Point3D light = {b.max[0] + 0.3f * (b.max[0] - b.min[0]), b.max[1],
                           b.max[2] + 0.5f * (b.max[2] - b.min[2])};
    const float lo[3] = {light.x, light.y, light.z};
    Shadow sh(n, path == 0 ? 1 : 0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int32_t i = 0; i < n; ++i) {
        float d[3], p[3];
        cam.Direction(i, d);
        const bool onSurface = cam.idx()[i] >= 0;
        // A target is the camera hit point when the camera ray hit, else a random point inside the
        // box.
        for (int a = 0; a < 3; ++a)
            p[a] = onSurface ? eye[a] + d[a] * cam.dist()[i]
                             : b.min[a] + (b.max[a] - b.min[a]) * unit(rng);
        // The direction is target minus light, so each segment ends on its target at t = 1.
        const float sd[3] = {p[0] - lo[0], p[1] - lo[1], p[2] - lo[2]};
        sh.rays.SetRay(i, lo, sd, 0);
        // Every seventh ray (i % 7 == 3) is unselected with -1; the others get the camera's
        // triangle index plus one, never negative, so they are traced and their mask values can be
        // checked as kept.
        sh.m()[i] = i % 7 == 3 ? -1 : cam.idx()[i] + 1;
    }
    ASSERT_EQ(sh.Run(light, s.context, width, height), StatusOk);
    int blocked = 0, free = 0;
    for (int32_t i = 0; i < n; ++i) {
        const std::string what = std::string(meshName) + " ray " + std::to_string(i);
        const int32_t occ = sh.rays.idx()[i];
        if (i % 7 == 3) {
            EXPECT_EQ(occ, -1) << what;
            EXPECT_EQ(sh.m()[i], -1) << what;
            continue;
        }
        float d[3];
        sh.rays.Direction(i, d);
        const Tolerance tol = ToleranceFor(s, d);
        const std::vector<RefHit> hits = ReferenceHits(s, lo, d, -1.0);
        bool clear = false, near = false;
        for (const RefHit& h : hits) {
            // clear needs a hit well inside both the triangle and the segment's open range, while
            // near widens both by the tolerances; a segment ending on its own surface point meets
            // that triangle at t near 1, which counts as near but not clear, so it decides neither
            // way.
            if (h.margin > tol.margin && h.t > tol.t && h.t < 1 - tol.t) clear = true;
            if (h.margin > -tol.margin && h.t > -tol.t && h.t < 1 + tol.t) near = true;
        }
        EXPECT_EQ(sh.m()[i], occ >= 0 ? -1 : cam.idx()[i] + 1) << what;
        // A reported occluder must be a triangle the reference finds on this ray, within tolerance
        // of the triangle and of the segment's ends.
        if (occ >= 0) {
            ++blocked;
            auto it = std::find_if(hits.begin(), hits.end(),
                                   [&](const RefHit& h) { return h.triangle == occ; });
            ASSERT_TRUE(it != hits.end()) << what << ": occluder not on the ray";
            EXPECT_GT(it->margin, -tol.margin) << what;
            EXPECT_GT(it->t, -tol.t) << what;
            EXPECT_LT(it->t, 1 + tol.t) << what;
        } else {
            ++free;
            EXPECT_FALSE(clear) << what << ": not blocked";
        }
        if (occ >= 0) {
            EXPECT_TRUE(near) << what;
        }
    }
    // Both outcomes must cover at least a tenth of the rays, so neither result goes untested.
    EXPECT_GT(blocked, n / 10);
    EXPECT_GT(free, n / 10);
}

}  // namespace

// Each mesh runs through both paths; kSlowBuild halves homer's rays and drops bunny.
TEST(IntersectAny, ShadowRaysMatchTheReference) {
    for (int path = 0; path < 2; ++path) {
        ShadowRaysAgainstReference("homer", 16, kSlowBuild ? 8 : 16, path);
        if (!kSlowBuild) ShadowRaysAgainstReference("bunny", 16, 16, path);
    }
}
