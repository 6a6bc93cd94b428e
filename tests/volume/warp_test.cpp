// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "alloc_monitor.h"
#include "lumr.h"
#include "lumr.hpp"
#include "sampling_reference.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

// 3x4 row-major source-to-destination matrix.
struct Matrix {
    // Row r holds a[4r..4r+2] as the linear part and a[4r+3] as the translation, so x' = a[0]x +
    // a[1]y + a[2]z + a[3], and likewise for y' and z'.
    double a[12];
    static Matrix Identity() { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}; }
    // Moves every source point by (x, y, z), so the destination voxel at x reads the source at x
    // minus the shift.
    static Matrix Translation(double x, double y, double z) {
        return {{1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}};
    }
};

// A source, a destination volume filled with a sentinel, both regions and
// the matrix.
template <class T>
struct Warping {
    TestVolume<T> source, dest;
    Cuboid sourceRegion, destRegion;
    Matrix matrix = Matrix::Identity();
    // Every voxel the warp leaves unwritten keeps 77; the checks tell written voxels from
    // unwritten ones by it.
    static constexpr T kSentinel = T(77);

    // Regions start as the whole volumes and the matrix as the identity; tests change them before
    // run().
    Warping(VolumeSize s, VolumeSize d)
        : source(s.width, s.height, s.depth),
          dest(d.width, d.height, d.depth),
          sourceRegion{0, 0, 0, s.width, s.height, s.depth},
          destRegion{0, 0, 0, d.width, d.height, d.depth} {
        dest.fill([](int, int, int) { return kSentinel; });
    }
    // Calls the typed warp with the pointer arrays of the planes and row steps in bytes; the
    // trailing argument is nullptr in every test.
    Status run(int32_t interp) {
        return lumr::VolumeOps<T>::warp(source.source(), source.width, source.height, source.depth,
                                        source.rowStep(), LUMR_CUBOID_ARGS(sourceRegion),
                                        dest.dest(), dest.rowStep(), LUMR_CUBOID_ARGS(destRegion),
                                        matrix.a, interp, nullptr);
    }
    // Source region clipped to the source volume. For example, depth 20 from z = 1 in a 9-deep
    // volume gives z0 = 1 and z1 = 8; the reference samples only inside it.
    RefRegion bounds() const {
        return RegionOf(LUMR_CUBOID_ARGS(sourceRegion), source.width, source.height, source.depth);
    }
};

template <class T>
class WarpTyped : public ::testing::Test {};
using ElementTypes = ::testing::Types<uint8_t, uint16_t, float>;
TYPED_TEST_SUITE(WarpTyped, ElementTypes);

template <class T>
double MaxValue() {
    // Upper bound of the random fill and scale of the tolerance; float uses 1000 for both.
    return std::is_same<T, uint8_t>::value ? 255 : std::is_same<T, uint16_t>::value ? 65535 : 1000;
}

// Inverse of the 3x4 affine map by Gauss-Jordan elimination with pivoting.
Matrix Inverse(const Matrix& m) {
    // Augmented matrix [A | I] with three rows; only its first six columns are used.
    double w[3][7];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) w[r][c] = m.a[4 * r + c], w[r][3 + c] = r == c;
    // Partial pivoting moves the row with the largest entry in column c to the pivot, so a zero on
    // the diagonal, as in a quarter turn, does not stop the elimination.
    for (int c = 0; c < 3; ++c) {
        int p = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(w[r][c]) > std::fabs(w[p][c])) p = r;
        std::swap(w[c], w[p]);
        // Column c is cleared from every other row. The pivot row is never scaled, so each row is
        // divided by its own diagonal entry when the inverse is read out.
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            double f = w[r][c] / w[c][c];
            for (int k = 0; k < 6; ++k) w[r][k] -= f * w[c][k];
        }
    }
    Matrix inv;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) inv.a[4 * r + c] = w[r][3 + c] / w[r][r];
        // Translation of the inverse is -A^-1 t; for Translation(0.5, 0, 0) it is (-0.5, 0, 0).
        inv.a[4 * r + 3] = 0;
        for (int c = 0; c < 3; ++c) inv.a[4 * r + 3] -= inv.a[4 * r + c] * m.a[4 * c + 3];
    }
    return inv;
}

// A rotation by random angles, scaled by factors in [0.7, 1.3], that maps
// the centre of the source region onto the centre of the destination region.
Matrix RandomAffine(uint32_t seed, const Cuboid& from, const Cuboid& to, bool plane) {
    // A given seed always gives the same matrix, so a failing case can be rerun.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.1, 3.1), scale(0.7, 1.3);
    // For a plane only the z angle is drawn, which keeps the z row at (0, 0, 1).
    double ax = plane ? 0 : angle(rng), ay = plane ? 0 : angle(rng), az = angle(rng);
    double rx[9] = {1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax)};
    double ry[9] = {std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay)};
    double rz[9] = {std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1};
    // Scales act along the source axes before the rotation: M = Rz Ry Rx diag(s). A plane keeps a
    // z scale of 1.
    double s[3] = {scale(rng), scale(rng), plane ? 1.0 : scale(rng)};
    auto mul = [](const double* p, const double* q, double* out) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                out[3 * r + c] =
                    p[3 * r] * q[c] + p[3 * r + 1] * q[3 + c] + p[3 * r + 2] * q[6 + c];
    };
    double t[9], l[9];
    mul(rz, ry, t);
    mul(t, rx, l);
    // Centre of a region; x = 1 with width 6 gives 1 + 2.5 = 3.5.
    auto centre = [](const Cuboid& c) {
        return std::vector<double>{c.x + (c.width - 1) / 2.0, c.y + (c.height - 1) / 2.0,
                                   c.z + (c.depth - 1) / 2.0};
    };
    std::vector<double> cs = centre(from), cd = centre(to);
    // Plane warps map z = 0 onto z = 0, so the z translation stays 0 whatever z the regions carry.
    if (plane) cs[2] = cd[2] = 0;
    Matrix m;
    // The translation makes M cs + shift = cd, so the source centre lands on the destination
    // centre.
    for (int r = 0; r < 3; ++r) {
        double shift = cd[r];
        for (int c = 0; c < 3; ++c) {
            m.a[4 * r + c] = l[3 * r + c] * s[c];
            shift -= m.a[4 * r + c] * cs[c];
        }
        m.a[4 * r + 3] = shift;
    }
    return m;
}

// Every voxel of the destination volume against the float64 reference taken
// through an independently inverted matrix, point by point. Points within
// 1e-7 of a region bound (or of a rounding tie for code 1) may fall either
// way and are skipped.
template <class T>
void ExpectMatchesReference(Warping<T>& w, int code, bool plane) {
    // Maps each destination voxel back to its source point without relying on how the library
    // inverts the matrix.
    const Matrix inv = Inverse(w.matrix);
    const RefRegion r = w.bounds();
    const Cuboid& d = w.destRegion;
    const bool fixedPoint = plane && code == 2 && std::is_same<T, uint8_t>::value;
    // The 8u plane bilinear case is allowed a full step; otherwise Tolerance gives 0.5 + 5e-6 *
    // 255 ≈ 0.5013 for uint8 and 5e-6 * 1000 = 0.005 for float.
    const double tolerance = fixedPoint ? 1.01 : Tolerance<T>(MaxValue<T>());
    auto nearBound = [](double v, double lo, double hi) {
        return std::fabs(v - lo) < 1e-7 || std::fabs(v - hi) < 1e-7;
    };
    auto nearTie = [](double v) { return std::fabs(v - std::floor(v) - 0.5) < 1e-7; };
    int sampled = 0, kept = 0;
    for (int z = 0; z < w.dest.depth; ++z)
        for (int y = 0; y < w.dest.height; ++y)
            for (int x = 0; x < w.dest.width; ++x) {
                double got = w.dest.at(x, y, z);
                // A plane warp writes only destination plane 0, within the region's x and y, and
                // ignores the region's z; every other plane must keep the sentinel.
                bool inRegion = x >= d.x && x < d.x + d.width && y >= d.y && y < d.y + d.height &&
                                (plane ? z == 0 : (z >= d.z && z < d.z + d.depth));
                // Plane points are mapped from z = 0 for every checked plane, since only plane 0
                // can be written.
                double pz = plane ? 0 : z;
                double X = inv.a[0] * x + inv.a[1] * y + inv.a[2] * pz + inv.a[3];
                double Y = inv.a[4] * x + inv.a[5] * y + inv.a[6] * pz + inv.a[7];
                double Z = inv.a[8] * x + inv.a[9] * y + inv.a[10] * pz + inv.a[11];
                if (nearBound(X, r.x0, r.x1) || nearBound(Y, r.y0, r.y1) ||
                    (!plane && nearBound(Z, r.z0, r.z1)))
                    continue;
                // A nearest sample on a half flips with the smallest error in the mapping, so such
                // voxels prove nothing.
                if (code == 1 && (nearTie(X) || nearTie(Y) || (!plane && nearTie(Z)))) continue;
                // A voxel outside the destination region, or whose source point leaves the clipped
                // source region, must still hold the sentinel.
                auto ref = !inRegion ? std::nullopt
                           : plane   ? ReferencePlane(w.source, r, code, false, X, Y)
                                     : ReferenceVolume(w.source, r, code, X, Y, Z);
                if (!ref) {
                    ++kept;
                    ASSERT_EQ(got, double(Warping<T>::kSentinel)) << x << "," << y << "," << z;
                    continue;
                }
                ++sampled;
                // Stored clamps the reference to the element range; a cubic overshoot of -3, for
                // example, is expected as 0 for integer types.
                ASSERT_NEAR(got, Stored<T>(*ref), tolerance)
                    << "code " << code << " at " << x << "," << y << "," << z << " point " << X
                    << "," << Y << "," << Z;
            }
    // Both counts must be positive, so the check cannot pass with every voxel skipped or every
    // voxel out of view.
    EXPECT_GT(sampled, 0);
    EXPECT_GT(kept, 0);
}

}  // namespace

TEST(WarpAffine, ChecksComeInOrderAndWriteNothing) {
    // Each fault breaks one check; case i applies faults i and later (an
    // earlier fault on the same argument wins), and fault i must decide.
    Warping<uint8_t> volume({6, 5, 4}, {6, 5, 4});
    // A one-plane source takes the plane path; its destination has two planes.
    Warping<uint8_t> plane({6, 5, 1}, {6, 5, 2});
    // Pointer arrays whose plane 0 is null, for the plane-path checks that look inside the arrays.
    const uint8_t* noSourcePlane[1] = {nullptr};
    uint8_t* noDestPlane[1] = {nullptr};
    // All three diagonal entries are zero, yet this cyclic permutation has determinant 1; the warp
    // must still refuse it.
    static const Matrix zeroDiagonal = {{0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}};
    // Determinant (1e-4)^3 = 1e-12.
    static const Matrix tinyDeterminant = {{1e-4, 0, 0, 0, 0, 1e-4, 0, 0, 0, 0, 1e-4, 0}};
    // The upper-left 2x2 block has determinant 1 * 4 - 2 * 2 = 0, which is singular in the x-y
    // plane while z is kept.
    static const Matrix singularInPlane = {{1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0}};
    // Shifts x and y by 1e20; the plane path must refuse this as singular.
    static const Matrix farAway = {{1, 0, 0, 1e20, 0, 1, 0, 1e20, 0, 0, 1, 0}};

    struct Args {
        const uint8_t* const* source;
        int32_t sw, sh, sd, sourceStep;
        Cuboid sourceRegion;
        uint8_t* const* dest;
        int32_t destStep;
        Cuboid destRegion;
        const double* matrix;
        int32_t interp;
    };
    // A valid argument set taken from a fixture, with code 4.
    auto argsOf = [](Warping<uint8_t>& w) {
        return Args{w.source.source(),
                    w.source.width,
                    w.source.height,
                    w.source.depth,
                    w.source.rowStep(),
                    w.sourceRegion,
                    w.dest.dest(),
                    w.dest.rowStep(),
                    w.destRegion,
                    w.matrix.a,
                    4};
    };
    auto call = [](const Args& a) {
        return lumrWarpAffine_8u_C1PV(a.source, a.sw, a.sh, a.sd, a.sourceStep,
                                      LUMR_CUBOID_ARGS(a.sourceRegion), a.dest, a.destStep,
                                      LUMR_CUBOID_ARGS(a.destRegion), a.matrix, a.interp, nullptr);
    };
    struct Fault {
        const char* name;
        Status expected;
        std::function<void(Args&)> apply;
    };
    // The order of this list is the order the warp must check in: pointers, source size, the
    // source region axis by axis, the destination region, an all-zero diagonal, then the code.
    std::vector<Fault> common = {
        {"source", StatusNullPointer, [](Args& a) { a.source = nullptr; }},
        {"dest", StatusNullPointer, [](Args& a) { a.dest = nullptr; }},
        {"matrix", StatusNullPointer, [](Args& a) { a.matrix = nullptr; }},
        {"source width", StatusBadSize, [](Args& a) { a.sw = 0; }},
        {"source height", StatusBadSize, [](Args& a) { a.sh = 0; }},
        {"source depth", StatusBadSize, [](Args& a) { a.sd = -1; }},
        {"source x", StatusBadSize, [](Args& a) { a.sourceRegion.x = -1; }},
        {"source region width", StatusBadSize, [](Args& a) { a.sourceRegion.width = 0; }},
        {"source y", StatusBadSize, [](Args& a) { a.sourceRegion.y = -1; }},
        {"source region height", StatusBadSize, [](Args& a) { a.sourceRegion.height = 0; }},
        {"source z", StatusBadSize, [](Args& a) { a.sourceRegion.z = -1; }},
        {"source region depth", StatusBadSize, [](Args& a) { a.sourceRegion.depth = 0; }},
        {"dest x", StatusBadSize, [](Args& a) { a.destRegion.x = -1; }},
        {"dest width", StatusBadSize, [](Args& a) { a.destRegion.width = 0; }},
        {"dest y", StatusBadSize, [](Args& a) { a.destRegion.y = -1; }},
        {"dest height", StatusBadSize, [](Args& a) { a.destRegion.height = 0; }},
        {"dest z", StatusBadSize, [](Args& a) { a.destRegion.z = -1; }},
        {"dest depth", StatusBadSize, [](Args& a) { a.destRegion.depth = 0; }},
        {"zero diagonal", StatusSingularTransform, [](Args& a) { a.matrix = zeroDiagonal.a; }},
        {"code 0", StatusBadInterpolation, [](Args& a) { a.interp = 0; }},
    };
    // The volume path then checks a source region past the volume, and after that the determinant
    // bound, both after the code.
    std::vector<Fault> volumeFaults = common;
    volumeFaults.push_back(
        {"region beyond the source", StatusSourceOutside, [](Args& a) { a.sourceRegion.x = 6; }});
    volumeFaults.push_back({"tiny determinant", StatusSingularTransform,
                            [](Args& a) { a.matrix = tinyDeterminant.a; }});
    // In the plane path, null planes inside the arrays come after the code 0 check, codes 5 and 7
    // are refused, and the geometry checks of the plane follow.
    std::vector<Fault> planeFaults = common;
    planeFaults.push_back(
        {"plane 0 of source", StatusNullPointer, [&](Args& a) { a.source = noSourcePlane; }});
    planeFaults.push_back(
        {"plane 0 of dest", StatusNullPointer, [&](Args& a) { a.dest = noDestPlane; }});
    planeFaults.push_back({"code 5", StatusBadInterpolation, [](Args& a) { a.interp = 5; }});
    planeFaults.push_back({"code 7", StatusBadInterpolation, [](Args& a) { a.interp = 7; }});
    planeFaults.push_back({"singular in the plane", StatusSingularTransform,
                           [](Args& a) { a.matrix = singularInPlane.a; }});
    planeFaults.push_back(
        {"region beyond the plane", StatusPlaneOutside, [](Args& a) { a.sourceRegion.y = 5; }});
    // x = 5 with width 6 clips to one column of the 6-wide plane.
    planeFaults.push_back(
        {"region 1 wide", StatusRegionTooSmall, [](Args& a) { a.sourceRegion.x = 5; }});
    planeFaults.push_back({"region mapped to one point", StatusSingularTransform,
                           [](Args& a) { a.matrix = farAway.a; }});
    // A destination region starting at x = 40 lies past the 6-wide destination; it is reported as
    // no overlap, not as a bad size.
    planeFaults.push_back(
        {"no overlap", StatusNoDestinationOverlap, [](Args& a) { a.destRegion.x = 40; }});

    for (auto* w : {&volume, &plane}) {
        const auto& faults = w == &volume ? volumeFaults : planeFaults;
        // Snapshot of the sentinel-filled destination, compared after every failing call.
        const TestVolume<uint8_t> before = w->dest;
        ResetAllocMonitor();
        // A baseline call with valid arguments must succeed, so each status below stems from the
        // faults; its output is then undone.
        EXPECT_EQ(call(argsOf(*w)), StatusOk);
        w->dest = before;
        for (size_t i = 0; i < faults.size(); ++i) {
            Args a = argsOf(*w);
            // Applies faults from the last down to i, so where two faults change the same
            // argument, the earlier one is written last and stays.
            for (size_t k = faults.size(); k-- > i;) faults[k].apply(a);
            EXPECT_EQ(call(a), faults[i].expected) << faults[i].name;
            EXPECT_TRUE(w->dest.sameAs(before)) << faults[i].name;
        }
        // No block may stay allocated after the successful call and all refused ones.
        EXPECT_EQ(GetAllocStats().liveBlocks, 0);
    }
}

TEST(WarpAffine, DegenerateMatricesAreRejected) {
    struct Case {
        const char* name;
        Matrix m;
        int32_t code;  // 3 where a later code check must not be reached
        Status expected;
    };
    // The zero-diagonal and proportional-row cases are refused even with code 3, so they come
    // before the code check. A determinant of 1e-4 * 1e-3 * 1e-4 = 1e-11 is refused with code 2
    // but gives BadInterpolation with code 3, so that bound comes after the code. A quarter turn
    // with two zero diagonal entries and 2e-5 * 1e-5 = 2e-10 both pass.
    const Case cases[] = {
        {"zero diagonal", {{0, 1, 0, 0, 2, 0, 1, 0, 1, 3, 0, 0}}, 3, StatusSingularTransform},
        {"cyclic permutation (zero diagonal)",
         {{0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}},
         3,
         StatusSingularTransform},
        {"proportional second and third rows",
         {{1, 0, 0, 0, 0, 2, 3, 0, 0, 4, 6, 0}},
         3,
         StatusSingularTransform},
        {"rows proportional within 1e-10",
         {{1, 0, 0, 0, 1, 2, 3, 0, 2, 4, 6 * (1 + 1e-12), 0}},
         3,
         StatusSingularTransform},
        {"determinant below 1e-10",
         {{1e-4, 0, 0, 5, 0, 1e-3, 0, 0, 0, 0, 1e-4, 0}},
         2,
         StatusSingularTransform},
        {"determinant below 1e-10, bad code",
         {{1e-4, 0, 0, 5, 0, 1e-3, 0, 0, 0, 0, 1e-4, 0}},
         3,
         StatusBadInterpolation},
        {"a quarter turn about z", {{0, -1, 0, 5, 1, 0, 0, 0, 0, 0, 1, 0}}, 2, StatusOk},
        {"determinant 2e-10", {{2e-5, 0, 0, 0, 0, 1e-5, 0, 0, 0, 0, 1, 0}}, 2, StatusOk},
        // Non-finite entries map no point anywhere usable.
        {"NaN entry", {{1, 0, 0, 0, 0, NAN, 0, 0, 0, 0, 1, 0}}, 2, StatusSingularTransform},
        {"infinite translation",
         {{1, 0, 0, INFINITY, 0, 1, 0, 0, 0, 0, 1, 0}},
         2,
         StatusSingularTransform},
    };
    for (const Case& c : cases) {
        // A fresh 6x6x6 float fixture per case, so no case sees another case's output.
        Warping<float> w({6, 6, 6}, {6, 6, 6});
        w.matrix = c.m;
        EXPECT_EQ(w.run(c.code), c.expected) << c.name;
    }
    // The plane path must also refuse a NaN translation.
    Warping<float> plane({6, 6, 1}, {6, 6, 1});
    plane.matrix = {{1, 0, 0, NAN, 0, 1, 0, 0, 0, 0, 1, 0}};
    EXPECT_EQ(plane.run(2), StatusSingularTransform);
}

// Codes 1, 2, 4 and 6 reproduce a voxel at integer points. The reference kernels of codes 4 and 6
// are 1 at 0 and 0 at ±1 and ±2, while code 5's is 2/3 at 0. Depth 1 takes the plane path.
TYPED_TEST(WarpTyped, IdentityCopiesTheRegion) {
    using T = TypeParam;
    for (int depth : {5, 1}) {
        for (int code : {1, 2, 4, 6}) {
            Warping<T> w({9, 7, depth}, {9, 7, depth});
            w.source.fillRandom(code, 1, 200);
            w.sourceRegion = {1, 2, 0, 6, 4, depth};
            w.destRegion = w.sourceRegion;
            ASSERT_EQ(w.run(code), StatusOk);
            for (int z = 0; z < depth; ++z)
                for (int y = 0; y < 7; ++y)
                    for (int x = 0; x < 9; ++x) {
                        // Region x 1..6 and y 2..5; everything outside it must keep 77.
                        bool inside = x >= 1 && x <= 6 && y >= 2 && y <= 5;
                        T expected = inside ? w.source.at(x, y, z) : Warping<T>::kSentinel;
                        ASSERT_EQ(w.dest.at(x, y, z), expected)
                            << "code " << code << " depth " << depth << " at " << x << "," << y
                            << "," << z;
                    }
        }
    }
}

TEST(WarpAffine, HalfVoxelTranslationRoundsToEven) {
    // Destination x samples X = x - 0.5: x = 1 reads column 0, x = 2 column 2,
    // x = 0 lies before the region and keeps its value.
    for (int depth : {3, 1}) {
        Warping<uint16_t> w({8, 2, depth}, {8, 2, depth});
        w.source.fill([](int x, int y, int z) { return uint16_t(100 * x + 10 * y + z); });
        w.matrix = Matrix::Translation(0.5, 0, 0);
        ASSERT_EQ(w.run(InterpNearest), StatusOk);
        // x = 3 samples 2.5 and x = 4 samples 3.5, which round to 2 and 4, so columns repeat in
        // pairs; the +10 added below is row y = 1.
        const int expected[8] = {77, 0, 200, 200, 400, 400, 600, 600};
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(w.dest.at(x, 1, 0), expected[x] == 77 ? 77 : expected[x] + 10)
                << "x " << x << " depth " << depth;
    }
}

TYPED_TEST(WarpTyped, MatchesTheReferenceForEveryCode) {
    using T = TypeParam;
    for (int code : kInterpolationCodes) {
        for (uint32_t seed : {1u, 2u}) {
            // The destination region exceeds the image of the source region.
            Warping<T> w({12, 10, 9}, {15, 13, 12});
            w.source.fillRandom(code * 10 + seed, 0, MaxValue<T>());
            // Seed 1's region is 20 deep from z = 1 in a 9-deep source. The call accepts it, and
            // the reference clips it to z 1..8 through bounds().
            w.sourceRegion = seed == 1 ? Cuboid{1, 2, 1, 9, 7, 20} : Cuboid{0, 0, 0, 12, 10, 9};
            w.destRegion = {1, 0, 2, 13, 13, 9};
            // The map takes the centre of the source region to the centre of the destination
            // region.
            w.matrix = RandomAffine(seed + 10 * code, w.sourceRegion, w.destRegion, false);
            ASSERT_EQ(w.run(code), StatusOk);
            ExpectMatchesReference(w, code, false);
        }
    }
}

TYPED_TEST(WarpTyped, APlaneIsWarpedIntoDestinationPlaneZero) {
    using T = TypeParam;
    for (int code : {1, 2, 4, 6}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            // Single-plane source; the destination has three planes, of which only plane 0 may
            // change.
            Warping<T> w({14, 11, 1}, {19, 17, 3});
            w.source.fillRandom(code * 10 + seed, 0, MaxValue<T>());
            // Seed 1's region runs past the 11-row plane and is clipped. Seed 2's z range lies
            // past the single plane, and the call still succeeds.
            w.sourceRegion = seed == 1 ? Cuboid{2, 1, 0, 9, 30, 1} : Cuboid{0, 0, 3, 14, 11, 2};
            w.destRegion = {1, 2, 2, 16, 14, 1};  // z ignored: plane 0 is written
            w.matrix = RandomAffine(seed + 10 * code, w.sourceRegion, w.destRegion, true);
            if (seed == 3) {  // a quarter turn
                // (x, y) -> (16 - y, x + 1): source columns 0..13 land on destination rows 1..14,
                // and source rows 0..10 on columns 16..6.
                w.matrix = {{0, -1, 0, 16, 1, 0, 0, 1, 0, 0, 1, 0}};
            }
            ASSERT_EQ(w.run(code), StatusOk);
            ExpectMatchesReference(w, code, true);
        }
    }
}

TEST(WarpAffine, PlaneCubicOnANarrowPlaneKeepsCode6) {
    // A plane 3 pixels wide keeps code 6: its window shrinks to the plane and
    // still preserves constants; code 4 falls back to code 2 there.
    for (int code : {4, 6}) {
        // The source region is the whole 3x9 plane and the destination region the whole 12x12
        // plane, as the fixture sets them.
        Warping<float> w({3, 9, 1}, {12, 12, 1});
        w.source.fill([](int x, int y, int) { return float(50 + 3 * x + y); });
        w.matrix = RandomAffine(7, w.sourceRegion, w.destRegion, true);
        ASSERT_EQ(w.run(code), StatusOk);
        // Code 4's output is judged against the bilinear reference, code 6's against the cubic
        // one.
        ExpectMatchesReference(w, code == 4 ? 2 : 6, true);
        // Linear data: both rules reproduce it, also near the plane's edges.
        const Matrix inv = Inverse(w.matrix);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                // Unwritten voxels keep 77 and are skipped.
                if (w.dest.at(x, y, 0) == 77.0f) continue;
                double X = inv.a[0] * x + inv.a[1] * y + inv.a[3];
                double Y = inv.a[4] * x + inv.a[5] * y + inv.a[7];
                // Linear data gives 50 + 3X + Y at the mapped point; both rules must reproduce it
                // within 1e-3.
                EXPECT_NEAR(w.dest.at(x, y, 0), 50 + 3 * X + Y, 1e-3) << code;
            }
    }
}

TEST(WarpAffine, PlaneWarpReleasesEverythingWhenAnAllocationFails) {
    // Nearest and cubic plane warps, each counted first and then failed at every allocation in
    // turn.
    for (int code : {1, 4}) {
        Warping<uint8_t> w({16, 12, 1}, {20, 20, 1});
        w.source.fillRandom(5, 0, 255);
        w.matrix = RandomAffine(3, w.sourceRegion, w.destRegion, true);
        const TestVolume<uint8_t> before = w.dest;
        ResetAllocMonitor();
        ASSERT_EQ(w.run(code), StatusOk);
        const int64_t allocations = GetAllocStats().mallocCalls;
        EXPECT_EQ(allocations, 2);  // the span list and the row of points
        EXPECT_EQ(GetAllocStats().liveBlocks, 0);
        // Each injected failure must return AllocFailed before any voxel is written and free
        // whatever was allocated before it.
        for (int64_t n = 1; n <= allocations; ++n) {
            w.dest = before;
            ResetAllocMonitor();
            FailAllocationNumber(n);
            EXPECT_EQ(w.run(code), StatusAllocFailed) << "allocation " << n;
            EXPECT_TRUE(w.dest.sameAs(before)) << "allocation " << n;
            EXPECT_EQ(GetAllocStats().liveBlocks, 0) << "allocation " << n;
        }
        ResetAllocMonitor();
    }
}

// The volume path with the B-spline code makes no allocation at all, in line with the warp size
// query reporting 0.
TEST(WarpAffine, VolumeWarpAllocatesNothing) {
    Warping<float> w({8, 8, 8}, {8, 8, 8});
    w.matrix = RandomAffine(4, w.sourceRegion, w.destRegion, false);
    ResetAllocMonitor();
    ASSERT_EQ(w.run(InterpCubicBSpline), StatusOk);
    EXPECT_EQ(GetAllocStats().mallocCalls, 0);
}
