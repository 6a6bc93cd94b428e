// SPDX-License-Identifier: Apache-2.0
// The C++ face: errors, interpolation names, the owning tree and scene, the
// tree-buffer check and the resize geometry, each against the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "lumr.hpp"
#include "test_util.h"

namespace {

using lumrtest::Mesh;

TEST(CxxFace, NegativeStatusesThrowAndWarningsReturn) {
    EXPECT_EQ(lumr::check(StatusOk, "op"), StatusOk);
    EXPECT_EQ(lumr::check(StatusEmptyRegion, "op"), StatusEmptyRegion);
    try {
        lumr::check(StatusBadSize, "lumrResize_8u_C1PV");
        FAIL() << "no exception";
    } catch (const lumr::Error& e) {
        EXPECT_EQ(e.status(), StatusBadSize);
        EXPECT_STREQ(e.name(), "StatusBadSize");
        EXPECT_STREQ(e.operation(), "lumrResize_8u_C1PV");
        EXPECT_NE(std::string(e.what()).find("lumrResize_8u_C1PV failed: StatusBadSize"),
                  std::string::npos);
    }
}

TEST(CxxFace, InterpolationNamesAndCodesRoundTrip) {
    for (lumr::Interp i : lumr::kInterps) {
        EXPECT_EQ(lumr::parseInterp(lumr::interpName(i)), i);
        EXPECT_EQ(lumr::parseInterp(std::to_string(static_cast<int>(i))), i);
        EXPECT_TRUE(lumr::isInterp(static_cast<int32_t>(i)));
    }
    for (const char* bad : {"", "3", "cubic", "Linear", "8"})
        EXPECT_FALSE(lumr::parseInterp(bad)) << bad;
    EXPECT_FALSE(lumr::isInterp(3));
    EXPECT_EQ(lumr::parseInterp("catmullrom"), lumr::Interp::CatmullRom);
}

Mesh Homer() {
    Mesh mesh;
    if (!lumrtest::LoadPly(lumrtest::MeshPath("homer"), &mesh))
        ADD_FAILURE() << lumrtest::MeshMissing("homer");
    return mesh;
}

TEST(CxxFace, TreeOwnershipMovesAndCopiesFromBytes) {
    const Mesh mesh = Homer();
    lumr::KDTree tree = lumr::KDTree::build(mesh.vertices, mesh.indices, lumr::sahParams(512));
    ASSERT_TRUE(tree);
    const KDTreeNode* root = tree.root();
    lumr::KDTree moved = std::move(tree);
    EXPECT_FALSE(tree);
    EXPECT_EQ(moved.root(), root);
    const lumr::KDTree copy = lumr::KDTree::fromBytes(moved.bytes(), mesh.triangleCount());
    ASSERT_EQ(copy.size(), moved.size());
    EXPECT_NE(copy.root(), moved.root());
    EXPECT_EQ(std::memcmp(copy.root(), moved.root(), static_cast<size_t>(copy.size())), 0);
    EXPECT_THROW(lumr::KDTree::fromBytes(moved.bytes(), mesh.triangleCount() - 1),
                 std::invalid_argument);
    KDTreeBuildParams tiny = lumr::sahParams(1);
    try {
        lumr::KDTree::build(mesh.vertices, mesh.indices, tiny);
        FAIL() << "a 1 MiB limit built homer";
    } catch (const lumr::Error& e) {
        EXPECT_STREQ(e.operation(), "lumrKDTreeBuildAlloc");
    }
}

// A scene from a built tree and one from its bytes give the same hits as
// the same calls through the C interface.
TEST(CxxFace, SceneContextTracesLikeTheCInterface) {
    const Mesh mesh = Homer();
    lumr::Scene scene(mesh.vertices, mesh.indices);
    lumr::Scene reloaded(mesh.vertices, mesh.indices, scene.tree().bytes());
    lumr::Scene moved = std::move(scene);
    EXPECT_EQ(moved.triangleCount(), mesh.triangleCount());

    const int w = 16, h = 16, n = w * h;
    const BoundBox& b = moved.box();
    const Point3D eye = {0.5f * (b.min[0] + b.max[0]), 0.5f * (b.min[1] + b.max[1]),
                         b.max[2] + 2 * (b.max[2] - b.min[2])};
    lumrtest::AlignedVector<float> dx(n), dy(n), dz(n, -1.0f);
    for (int i = 0; i < n; ++i) {
        dx[i] = (b.max[0] - b.min[0]) * (float(i % w) / w - 0.5f) / (eye.z - b.min[2]);
        dy[i] = (b.max[1] - b.min[1]) * (float(i / w) / h - 0.5f) / (eye.z - b.min[2]);
    }
    Vec3Planes dir = {dx.data(), dy.data(), dz.data()};
    auto trace = [&](const IntersectContext& context) {
        lumrtest::AlignedVector<float> t(n, 1e30f), u(n), v(n);
        lumrtest::AlignedVector<int32_t> hit(n);
        float* bary[2] = {u.data(), v.data()};
        EXPECT_EQ(lumrIntersectEyeSO_32f(&eye, &dir, t.data(), bary, hit.data(), &context, w, h),
                  StatusOk);
        return std::vector<int32_t>(hit.begin(), hit.end());
    };
    const std::vector<int32_t> hits = trace(moved.context());
    EXPECT_GT(std::count_if(hits.begin(), hits.end(), [](int32_t t) { return t >= 0; }), n / 8);
    EXPECT_EQ(trace(reloaded.context()), hits);

    std::vector<int32_t> bad = mesh.indices;
    bad[5] = mesh.vertexCount();
    EXPECT_THROW(lumr::Scene(mesh.vertices, bad), std::invalid_argument);
}

// A tree laid out by hand: a chain of `levels` interior nodes whose child 0
// is the next interior node and whose child 1 an empty list leaf; the last
// pair holds two inline leaves of triangle 0.
std::vector<uint32_t> Chain(int levels) {
    std::vector<uint32_t> w(4, 0);
    size_t at = 0;
    for (int l = 0; l < levels; ++l) {
        const size_t pair = w.size() * 4;                   // bytes
        w[at / 4] = static_cast<uint32_t>(pair - at) | 0u;  // axis x
        w[at / 4 + 1] = 0;                                  // split at 0
        w.resize(w.size() + 4, 0);
        at = pair;
        // Child 1 (pair + 8): an empty list leaf whose list would start right
        // after it: word0 = -8 & ~3.
        w[(pair + 8) / 4] = 0u - 8u;
        w[(pair + 8) / 4 + 1] = 0;
    }
    w[at / 4] = 0x80000000u;  // the deepest child 0: inline leaf of triangle 0
    w[at / 4 + 1] = 0x80000001u;
    return w;
}

std::string CheckWords(const std::vector<uint32_t>& w, int32_t triangles) {
    return lumr::checkTreeBuffer(w.data(), w.size() * 4, triangles);
}

TEST(CxxFace, TreeCheckRefusesDamagedBuffers) {
    EXPECT_EQ(CheckWords(Chain(50), 1), "");
    EXPECT_EQ(CheckWords(Chain(51), 1), "the tree is deeper than 50 levels");
    EXPECT_EQ(CheckWords(Chain(3), 0), "an inline leaf names a missing triangle");

    struct Damage {
        const char* what;
        size_t word;
        uint32_t value;
        const char* expected;
    };
    const Damage damages[] = {
        {"axis 3", 0, 16 | 3u, "an interior node has a bad split axis"},
        {"bit 2", 0, 16 | 4u, "an interior node has a bad split axis"},
        {"pair at the node itself", 0, 0, "a child pair lies outside the buffer"},
        {"pair past the end", 0, 1u << 20, "a child pair lies outside the buffer"},
        {"list past the end", 7, 1000, "an index list lies outside the buffer"},
        {"inline count 0", 5, 0x80000000u, "an inline leaf names a missing triangle"},
        {"inline triangle out of range", 4, 0x80000005u, "an inline leaf names a missing triangle"},
    };
    for (const Damage& d : damages) {
        std::vector<uint32_t> w = Chain(1);  // root, zero words, pair at 16
        w[d.word] = d.value;
        EXPECT_EQ(CheckWords(w, 1), d.expected) << d.what;
    }
    EXPECT_NE(lumr::checkTreeBuffer(Chain(1).data(), 12, 1), "");
    EXPECT_NE(lumr::checkTreeBuffer(Chain(1).data(), 30, 1), "");
}

// Random damage to a real tree: every buffer the check passes must be safe
// for the walks (the sanitizer build turns an out-of-bounds read into a
// failure), and most damage to the structure must be caught.
TEST(CxxFace, TreesThatPassTheCheckAreSafeToWalk) {
    const Mesh mesh = Homer();
    lumr::Scene scene(mesh.vertices, mesh.indices);
    const auto bytes = scene.tree().bytes();
    std::mt19937 rng(7);
    const int trials = lumrtest::kSlowBuild ? 200 : 1000;
    int refused = 0;
    // An 8 x 8 packet over the whole mesh, from well in front of it.
    const BoundBox& b = scene.box();
    const Point3D eye = {0.5f * (b.min[0] + b.max[0]), 0.5f * (b.min[1] + b.max[1]),
                         b.max[2] + 4 * (b.max[2] - b.min[2])};
    const int n = 64;
    lumrtest::AlignedVector<float> dx(n), dy(n), dz(n, b.min[2] - eye.z), t(n), u(n), v(n);
    for (int i = 0; i < n; ++i) {
        dx[i] = (b.max[0] - b.min[0]) * ((i % 8) / 7.0f - 0.5f);
        dy[i] = (b.max[1] - b.min[1]) * ((i / 8) / 7.0f - 0.5f);
    }
    Vec3Planes dir = {dx.data(), dy.data(), dz.data()};
    lumrtest::AlignedVector<int32_t> hit(n);
    float* bary[2] = {u.data(), v.data()};
    for (int trial = 0; trial < trials; ++trial) {
        std::vector<unsigned char> damaged(bytes.begin(), bytes.end());
        // Only the node area: a damaged index list is caught by its range check.
        const size_t word = std::uniform_int_distribution<size_t>(0, damaged.size() / 4 - 1)(rng);
        const uint32_t value = rng() >> std::uniform_int_distribution<int>(0, 31)(rng);
        std::memcpy(&damaged[4 * word], &value, 4);
        std::string problem;
        try {
            lumr::Scene copy(mesh.vertices, mesh.indices,
                             lumr::Span<const unsigned char>(damaged.data(), damaged.size()));
            std::fill(t.begin(), t.end(), 1e30f);
            const IntersectContext context = copy.context();
            ASSERT_EQ(
                lumrIntersectEyeSO_32f(&eye, &dir, t.data(), bary, hit.data(), &context, 8, 8),
                StatusOk);
        } catch (const std::invalid_argument&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, trials / 10);
}

TEST(CxxFace, ResultRangeIsTheCuboidTheLibraryReports) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int32_t first, extent;
        double scale, offset;
    } cases[] = {{0, 5, 0.5, 0}, {0, 3, 0.5, 0},   {2, 7, 1.37, -3.25}, {0, 100, 1e-6, 0},
                 {0, 9, 3e9, 0}, {4, 4, 2, -1e12}, {0, 6, 1, nan},      {1, 6, 0.999999999, 0.5}};
    for (const Case& c : cases) {
        Cuboid region{};
        const Status s = lumrGetResizeCuboid(c.first, 0, 0, c.extent, 1, 1, &region, c.scale, 1, 1,
                                             c.offset, 0, 0, InterpTrilinear);
        const auto range = lumr::resize_geometry::resultRange(c.first, c.extent, c.scale, c.offset);
        SCOPED_TRACE(testing::Message()
                     << c.first << " " << c.extent << " " << c.scale << " " << c.offset);
        if (s == StatusEmptyRegion) {
            EXPECT_LE(range.stop, range.start);
        } else {
            ASSERT_EQ(s, StatusOk);
            EXPECT_EQ(range.start, region.x);
            EXPECT_EQ(range.stop - range.start, region.width);
        }
    }
}

// The footprint of a destination block is all a resize of that block reads:
// source voxels outside it may hold anything without changing a result.
TEST(CxxFace, ResizeReadsOnlyItsFootprint) {
    const int32_t size = 23;
    std::mt19937 rng(3);
    std::vector<float> clean(size * size * size);
    for (float& x : clean) x = std::uniform_real_distribution<float>(0, 1)(rng);
    const struct {
        double scale, offset;
    } maps[] = {{0.5, 0}, {1.7, -2.3}, {0.31, 4.0}, {3.0, 0.5}};
    for (lumr::Interp interp : lumr::kInterps) {
        for (const auto& m : maps) {
            const auto written =
                lumr::resize_geometry::writtenRange(0, size, size, m.scale, m.offset, 0, 1 << 20);
            ASSERT_TRUE(written);
            // A block in the middle of what is written, along every axis.
            const int32_t lo = written->start + (written->stop - written->start) / 3;
            const int32_t hi = written->stop - (written->stop - written->start) / 3;
            ASSERT_LT(lo, hi);
            const auto read =
                lumr::resize_geometry::footprint(interp, m.scale, m.offset, size, {lo, hi});
            std::vector<float> noisy = clean;
            for (int32_t z = 0; z < size; ++z)
                for (int32_t y = 0; y < size; ++y)
                    for (int32_t x = 0; x < size; ++x) {
                        auto inside = [&](int32_t i) { return i >= read.start && i < read.stop; };
                        if (!(inside(x) && inside(y) && inside(z)))
                            noisy[(size_t(z) * size + y) * size + x] = 1e6f;
                    }
            const int32_t n = hi - lo;
            const Cuboid destRegion = {lo, lo, lo, n, n, n};
            auto run = [&](const std::vector<float>& source) {
                std::vector<float> out(size_t(n) * n * n, -1.0f);
                // The destination pointer sits at the volume's origin: shift it back.
                const lumr::Volume<const float> src(source.data(), size, size, size);
                float* origin = out.data() - ((size_t(lo) * n + lo) * n + lo);
                const lumr::Volume<float> dst(origin, n, n, lo + n, n * 4, int64_t(n) * n * 4);
                const double scale[3] = {m.scale, m.scale, m.scale};
                const double offset[3] = {m.offset, m.offset, m.offset};
                EXPECT_EQ(lumr::resize(src, src.all(), dst, destRegion, scale, offset, interp),
                          StatusOk);
                return out;
            };
            EXPECT_EQ(run(noisy), run(clean)) << lumr::interpName(interp) << " scale " << m.scale;
        }
    }
}

}  // namespace
