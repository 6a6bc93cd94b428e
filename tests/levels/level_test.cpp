// SPDX-License-Identifier: Apache-2.0
// The level choice (LUMR_ISA may only lower the detected level) and the
// differential test: this program, run with --workload, runs a seeded
// workload through every operation (scene set-up, ray intersection, shading,
// SH, resize, remap, affine warp and the filter) and prints one hash of the
// output bytes per case; the test runs it once per level the machine has and
// compares the lines with those of the SSE2 level.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frame/isa.h"
#include "lumr.h"
#include "mesh_scene.h"
#include "test_util.h"
#include "workload.h"

using lumr::Level;
using lumrtest::AlignedVector;
using lumrtest::Hash;
using lumrtest::SeededValue;

// Declared here so RunAtLevel can copy the parent's environment into the child it spawns.
extern char** environ;

namespace {

// A level request counts only when it is an exact lowercase name, and it is capped at the detected
// level. An unset, empty, unknown or uppercase request, or one with a trailing space, keeps the
// detected level. For example, "avx512" on an Avx2 machine gives Avx2, and "sse2" on an Avx512
// machine gives Sse2.
TEST(Levels, EnvironmentMayOnlyLowerTheDetectedLevel) {
    const struct {
        const char* request;
        Level detected, expected;
    } cases[] = {
        {nullptr, Level::Avx512, Level::Avx512}, {"sse2", Level::Avx512, Level::Sse2},
        {"avx2", Level::Avx512, Level::Avx2},    {"avx512", Level::Avx512, Level::Avx512},
        {"avx512", Level::Avx2, Level::Avx2},    {"avx2", Level::Sse2, Level::Sse2},
        {"AVX2", Level::Avx512, Level::Avx512},  {"", Level::Avx2, Level::Avx2},
        {"avx", Level::Avx2, Level::Avx2},       {"sse2 ", Level::Avx2, Level::Avx2},
    };
    // A null request is printed as "(unset)", because streaming a null char pointer is undefined.
    for (const auto& c : cases)
        EXPECT_EQ(lumr::chooseLevel(c.request, c.detected), c.expected)
            << (c.request ? c.request : "(unset)");
}

// A null entry means the level has no kernel of its own, so the next lower entry that exists is
// used; a higher entry is never chosen. For example, Avx512 with no avx512 entry gives the avx2
// entry (1), while Avx2 with only an avx512 entry falls to sse2 (0).
TEST(Levels, ALevelWithoutItsOwnEntryTakesTheNextLowerOne) {
    // The three entries point at distinct values, so the dereferenced result shows which pointer
    // EntryForLevel returned.
    const int sse2 = 0, avx2 = 1, avx512 = 2;
    const struct {
        Level level;
        const int* avx2;
        const int* avx512;
        int expected;
    } cases[] = {
        {Level::Sse2, &avx2, &avx512, 0},     {Level::Avx2, &avx2, &avx512, 1},
        {Level::Avx512, &avx2, &avx512, 2},   {Level::Avx512, &avx2, nullptr, 1},
        {Level::Avx512, nullptr, &avx512, 2}, {Level::Avx512, nullptr, nullptr, 0},
        {Level::Avx2, nullptr, &avx512, 0},   {Level::Sse2, nullptr, nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(*lumr::EntryForLevel(c.level, &sse2, c.avx2, c.avx512), c.expected)
            << "level " << static_cast<int>(c.level);
}

// ------------------------------------------------------------ workload --

using World = lumrtest::MeshScene;

// 128 rays per side gives 16384 rays per view.
constexpr int kSide = 128;  // rays per image side
constexpr int kRays = kSide * kSide;
// Output layers for MultipleSO; the distance, u, v and index arrays hold this many blocks of kRays
// elements.
constexpr int kLayers = 3;

// Rays of one view, `offset` elements into aligned storage (0: packet paths,
// 1: single-ray paths).
struct View {
    // 0 keeps the planes at the aligned start of the storage; 1 shifts every pointer by one
    // element.
    size_t offset;
    AlignedVector<float> ox, oy, oz, dx, dy, dz, distance, u, v;
    AlignedVector<int32_t> index, mask;
    explicit View(size_t off) : offset(off) {
        // Each array has four spare elements, so that views at offset 1 stay in bounds. Origins,
        // directions and masks have one layer; the outputs have kLayers.
        for (auto* p : {&ox, &oy, &oz, &dx, &dy, &dz}) p->assign(kRays + 4, 0.0f);
        for (auto* p : {&distance, &u, &v}) p->assign(kLayers * kRays + 4, 0.0f);
        index.assign(kLayers * kRays + 4, -1);
        mask.assign(kRays + 4, -1);
    }
    // The planes start at `offset`, so the same storage feeds both the packet and the single-ray
    // paths.
    Vec3Planes O() { return {&ox[offset], &oy[offset], &oz[offset]}; }
    Vec3Planes D() { return {&dx[offset], &dy[offset], &dz[offset]}; }
    // Fills whole arrays, including spare elements and every layer. The -7 index and the limit
    // distance make any element a call leaves unwritten show up in the hash.
    void Reset(float limit) {
        std::fill(distance.begin(), distance.end(), limit);
        std::fill(u.begin(), u.end(), 0.0f);
        std::fill(v.begin(), v.end(), 0.0f);
        std::fill(index.begin(), index.end(), -7);
    }
    // Chains the four hashes over the full arrays, so writes outside the rays also change the
    // result.
    uint64_t Outputs() const { return Hash(index, Hash(v, Hash(u, Hash(distance)))); }
};

// Rays from `eye`: a camera aimed at the box centre (mode 0) or seeded
// random directions in every sign class, some components zero or tiny
// (mode 1).
void MakeRays(const World& w, const Point3D& eye, int mode, std::mt19937* rng, View* view) {
    const BoundBox& b = w.box;
    const float c[3] = {0.5f * (b.min[0] + b.max[0]), 0.5f * (b.min[1] + b.max[1]),
                        0.5f * (b.min[2] + b.max[2])};
    // The window reaches 0.6 of the larger x/y extent on each side of the centre, so it overshoots
    // the box and some rays miss.
    const float half = 0.6f * std::max(b.max[0] - b.min[0], b.max[1] - b.min[1]);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            float d[3];
            if (mode == 0) {
                // (2x+1)/kSide-1 maps pixel centres into (-1, 1): x=0 gives -0.992 and x=127 gives
                // 0.992. The y term is negated, so row 0 is the top.
                d[0] = c[0] + half * ((2.0f * x + 1) / kSide - 1) - eye.x;
                d[1] = c[1] - half * ((2.0f * y + 1) / kSide - 1) - eye.y;
                d[2] = c[2] - eye.z;
            } else {
                // Each component takes two draws: pick above 0.9 zeroes it, and pick below -0.9
                // scales it by 1e-8. Mode 0 draws nothing, so the number of draws depends on the
                // mode, and later workloads see a different stream if this changes.
                for (float& e : d) {
                    e = unit(*rng);
                    const float pick = unit(*rng);
                    if (pick > 0.9f)
                        e = 0.0f;
                    else if (pick < -0.9f)
                        e *= 1e-8f;
                }
            }
            // Rays are written from `offset`, matching the pointers that O() and D() return.
            const size_t k = view->offset + size_t(y * kSide + x);
            view->dx[k] = d[0], view->dy[k] = d[1], view->dz[k] = d[2];
            view->ox[k] = eye.x, view->oy[k] = eye.y, view->oz[k] = eye.z;
        }
}

// The SH basis of seeded directions (unit, unnormalised, zero, huge) at
// every order and both state types, the count leaving a remainder after the
// blocks of the wider kernels.
void SHWorkload(std::mt19937* rng) {
    // 1003 leaves a remainder after whole blocks of any power-of-two width.
    constexpr int32_t kCount = 1003;
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    AlignedVector<float> x(kCount), y(kCount), z(kCount);
    for (int32_t i = 0; i < kCount; ++i) {
        float d[3] = {unit(*rng), unit(*rng), unit(*rng)};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // By i % 7: kinds 0-3 are unit, 4 is left unnormalised, 5 is scaled by 1e5 and 6 is
        // zeroed.
        const int kind = i % 7;
        for (float& c : d) c = kind == 5 ? c * 1e5f : kind == 6 ? 0.0f : kind == 4 ? c : c / len;
        x[size_t(i)] = d[0], y[size_t(i)] = d[1], z[size_t(i)] = d[2];
    }
    for (uint32_t type : {0u, 1u})
        for (uint32_t order = 0; order <= 15; ++order) {
            int32_t size = 0;
            // The size is what lets the state buffer below fit every order and type; the extra 64
            // bytes are slack.
            lumrSHGetSize_32f(order, int32_t(type), &size);
            AlignedVector<unsigned char> state(size_t(size) + 64);
            SHState* s = reinterpret_cast<SHState*>(state.data());
            lumrSHInit_32f(s, order, type);
            // Prefilled with -1, so basis values the call does not write still enter the hash.
            AlignedVector<float> basis(size_t(kCount) * (order + 1) * (order + 1), -1.0f);
            const Status status =
                lumrSH_32f(x.data(), y.data(), z.data(), kCount, basis.data(), order, s);
            // The status is printed alongside the hash, so levels must also agree on failures.
            std::printf("SH type%u order%u status%d %016llx\n", type, order, int(status),
                        (unsigned long long)Hash(basis));
        }
}

// How the planes of a seeded source lie: in blocks of their own, or in one
// block at a fixed step (up or down), which the wider kernels address by
// offsets.
enum class PlaneLayout { Separate, StepUp, StepDown };

template <class T>
struct SeededPlanes {
    std::vector<AlignedVector<T>> blocks;
    std::vector<const T*> planes;
    SeededPlanes(std::mt19937* rng, int32_t width, int32_t height, int32_t depth,
                 PlaneLayout layout) {
        const size_t plane = size_t(width) * height;
        const bool one = layout != PlaneLayout::Separate;
        // Separate gives one block per plane; the step layouts give a single block holding all
        // depth planes. Either way width*height*depth values are drawn.
        blocks.assign(one ? 1 : depth, AlignedVector<T>(one ? plane * depth : plane));
        for (auto& b : blocks)
            for (T& v : b) v = SeededValue<T>(rng);
        for (int32_t k = 0; k < depth; ++k) {
            // StepDown reverses the plane order inside the block, so plane k sits at
            // (depth-1-k)*plane and successive pointers descend by one plane.
            const int32_t at = layout == PlaneLayout::StepDown ? depth - 1 - k : k;
            planes.push_back(one ? blocks[0].data() + at * plane : blocks[k].data());
        }
    }
    // The remap and warp calls take an array of plane pointers.
    const T* const* data() const { return planes.data(); }
};

// Remap of a seeded volume of each type through seeded maps (points inside,
// outside and NaN) with every code, a source region smaller than the volume
// and rows whose length is no multiple of the vector widths.
template <class T, class Remap>
void RemapWorkload(std::mt19937* rng, const char* type, PlaneLayout layout, Remap remap) {
    constexpr int32_t kW = 21, kH = 17, kD = 13;
    // A destination row of 27 elements is no multiple of the vector widths, so the kernels run
    // their tails.
    constexpr int32_t kDW = 27, kDH = 5, kDD = 4;
    const SeededPlanes<T> source(rng, kW, kH, kD, layout);
    // Coordinates reach past both ends of the 21-wide source, so some points fall outside it.
    std::uniform_real_distribution<float> coord(-2.0f, 22.0f);
    std::vector<AlignedVector<float>> maps[3];
    std::vector<const float*> mapPlanes[3];
    for (int a = 0; a < 3; ++a)
        for (int32_t k = 0; k < kDD; ++k) {
            maps[a].emplace_back(size_t(kDW) * kDH);
            for (float& v : maps[a].back()) {
                v = coord(*rng);
                // Every map value draws twice more: about one in 53 becomes NaN, and about one in
                // 7 is floored onto an exact sample position.
                if ((*rng)() % 53 == 0) v = __builtin_nanf("");
                if ((*rng)() % 7 == 0) v = std::floor(v);
            }
        }
    for (int a = 0; a < 3; ++a)
        for (auto& m : maps[a]) mapPlanes[a].push_back(m.data());
    for (int32_t interp = 0; interp <= 8; ++interp) {
        // Every destination element starts at 9, so untouched voxels still count in the hash.
        std::vector<AlignedVector<T>> out(kDD, AlignedVector<T>(size_t(kDW) * kDH, T(9)));
        std::vector<T*> dest;
        for (auto& p : out) dest.push_back(p.data());
        const Status status = remap(source.data(), kW, kH, kD, int32_t(kW * sizeof(T)), 1, 2, 0, 18,
                                    14, 12, mapPlanes[0].data(), mapPlanes[1].data(),
                                    mapPlanes[2].data(), int32_t(kDW * sizeof(float)), dest.data(),
                                    int32_t(kDW * sizeof(T)), kDW, kDH, kDD, interp);
        // The hash starts from the hash of nothing and is chained over the planes in order.
        uint64_t h = Hash(nullptr, 0);
        for (auto& p : out) h = Hash(p, h);
        std::printf("Remap %s planes%d interp%d status%d %016llx\n", type, int(layout), interp,
                    int(status), (unsigned long long)h);
    }
}

// Affine warp of a seeded volume of each type by seeded matrices (some
// destination voxels map outside the source region) with every code, rows
// whose length is no multiple of the vector widths, and source regions
// inside the volume and ending at its last column.
template <class T, class Warp>
void WarpWorkload(std::mt19937* rng, const char* type, PlaneLayout layout, Warp warp) {
    constexpr int32_t kW = 21, kH = 17, kD = 13;
    constexpr int32_t kDW = 29, kDH = 7, kDD = 5;
    const SeededPlanes<T> source(rng, kW, kH, kD, layout);
    std::uniform_real_distribution<double> entry(-0.3, 0.3), shift(-3.0, 6.0);
    for (int m = 0; m < 3; ++m) {
        double matrix[12];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                matrix[4 * r + c] = c == 3 ? shift(*rng) : (c == r ? 0.8 : 0.0) + entry(*rng);
        // The two x starts give the two source regions described above.
        for (const int32_t regionX : {1, 3})
            for (int32_t interp = 0; interp <= 8; ++interp) {
                std::vector<AlignedVector<T>> out(kDD, AlignedVector<T>(size_t(kDW) * kDH, T(9)));
                std::vector<T*> dest;
                for (auto& p : out) dest.push_back(p.data());
                const Status status =
                    warp(source.data(), kW, kH, kD, int32_t(kW * sizeof(T)), regionX, 2, 0, 18, 14,
                         12, dest.data(), int32_t(kDW * sizeof(T)), 0, 0, 0, kDW, kDH, kDD, matrix,
                         interp, nullptr);
                uint64_t h = Hash(nullptr, 0);
                for (auto& p : out) h = Hash(p, h);
                std::printf("Warp %s planes%d matrix%d x%d interp%d status%d %016llx\n", type,
                            int(layout), m, regionX, interp, int(status), (unsigned long long)h);
            }
    }
}

void Workload() {
    // A fixed seed, with one generator shared by every workload in a fixed order. Each spawned
    // level therefore sees identical inputs, provided the order and number of draws stay the same.
    std::mt19937 rng(20);
    SHWorkload(&rng);
    for (PlaneLayout layout : {PlaneLayout::Separate, PlaneLayout::StepUp, PlaneLayout::StepDown}) {
        RemapWorkload<uint8_t>(&rng, "8u", layout, lumrRemap_8u_C1PV);
        RemapWorkload<uint16_t>(&rng, "16u", layout, lumrRemap_16u_C1PV);
        RemapWorkload<float>(&rng, "32f", layout, lumrRemap_32f_C1PV);
        WarpWorkload<uint8_t>(&rng, "8u", layout, lumrWarpAffine_8u_C1PV);
        WarpWorkload<uint16_t>(&rng, "16u", layout, lumrWarpAffine_16u_C1PV);
        WarpWorkload<float>(&rng, "32f", layout, lumrWarpAffine_32f_C1PV);
    }
    lumrtest::SceneAndShadingWorkload(&rng);
    lumrtest::SHTransformWorkload(&rng);
    lumrtest::VolumeWorkload(&rng);
    // A mesh that fails to load prints its own line in place of the results; the test below
    // rejects a reference that contains the missing text.
    for (const char* name : {"homer", "bunny"}) {
        World w;
        if (!w.Load(name) || !w.BuildTree()) {
            std::printf("%s\n", lumrtest::MeshMissing(name).c_str());
            continue;
        }
        const BoundBox& b = w.box;
        // Eye 0 sits in front of the box beyond its +z face; eye 1 sits at the box centre, inside
        // the mesh.
        const Point3D eyes[] = {
            {b.min[0] + 0.6f * (b.max[0] - b.min[0]), b.min[1] + 0.55f * (b.max[1] - b.min[1]),
             b.max[2] + 1.5f * (b.max[2] - b.min[2])},
            {0.5f * (b.min[0] + b.max[0]), 0.5f * (b.min[1] + b.max[1]),
             0.5f * (b.min[2] + b.max[2])}};
        // The light lies outside the box, beyond its max corner.
        const Point3D light = {b.max[0] + 1.0f, b.max[1] + 2.0f, b.max[2] + 3.0f};
        // Two eyes, two ray modes and two offsets give eight views per mesh, each printing five
        // lines.
        for (int e = 0; e < 2; ++e)
            for (int mode = 0; mode < 2; ++mode)
                for (size_t offset = 0; offset < 2; ++offset) {
                    View view(offset);
                    MakeRays(w, eyes[e], mode, &rng, &view);
                    const std::string label = std::string(name) + " eye" + std::to_string(e) +
                                              " rays" + std::to_string(mode) + " offset" +
                                              std::to_string(offset);
                    Vec3Planes o = view.O(), d = view.D();
                    float* bary[2] = {&view.u[offset], &view.v[offset]};
                    // Camera rays are unbounded; the random, unnormalised rays stop at parameter
                    // 2.
                    const float limit = mode == 0 ? 1e30f : 2.0f;

                    view.Reset(limit);
                    lumrIntersectEyeSO_32f(&eyes[e], &d, &view.distance[offset], bary,
                                           &view.index[offset], &w.context, kSide, kSide);
                    std::printf("EyeSO %s %016llx\n", label.c_str(),
                                (unsigned long long)view.Outputs());

                    // Eye rays go by blocks of tiles: an image of an odd
                    // number of tiles per side leaves blocks cut at the
                    // edges, and tiles without work sit among live ones.
                    view.Reset(limit);
                    // 124 = 31 tiles of 4 per side, an odd count. Rows here use a stride of kOdd,
                    // matching the width passed to the call.
                    constexpr int kOdd = kSide - 4;
                    // k % kOdd / 4 is the tile column and k / kOdd / 4 the tile row. Tiles with
                    // (column + 2·row) % 5 == 0 get distance 0. For example, k=0 (tile 0,0) is
                    // zeroed, while k=4 (tile 1,0) is kept.
                    for (size_t k = 0; k < size_t(kOdd) * kOdd; ++k)
                        if ((k % kOdd / 4 + 2 * (k / kOdd / 4)) % 5 == 0)
                            view.distance[offset + k] = 0.0f;
                    lumrIntersectEyeSO_32f(&eyes[e], &d, &view.distance[offset], bary,
                                           &view.index[offset], &w.context, kOdd, kOdd);
                    std::printf("EyeSO blocks %s %016llx\n", label.c_str(),
                                (unsigned long long)view.Outputs());

                    // Shadow segments from the light to the hit points.
                    View shadow(offset);
                    // Covers all kRays elements. Those beyond the 124×124 image keep their Reset
                    // values (index -7, limit distance), so their end points lie far away.
                    for (size_t k = offset; k < offset + kRays; ++k) {
                        const float t = view.distance[k];
                        // Hit point minus light: the segment runs from the light and reaches the
                        // hit point at parameter 1.
                        shadow.dx[k] = (eyes[e].x + t * view.dx[k]) - light.x;
                        shadow.dy[k] = (eyes[e].y + t * view.dy[k]) - light.y;
                        shadow.dz[k] = (eyes[e].z + t * view.dz[k]) - light.z;
                        // The mask is seeded with the hit indices, so the call sees which rays hit
                        // something.
                        shadow.mask[k] = view.index[k];
                    }
                    Vec3Planes sd = shadow.D();
                    lumrIntersectAnySO_32f(&light, &sd, &shadow.index[offset], &shadow.mask[offset],
                                           kSide, kSide, &w.context);
                    std::printf("AnySO %s %016llx\n", label.c_str(),
                                (unsigned long long)Hash(shadow.mask, Hash(shadow.index)));

                    // MO takes an origin per ray rather than one eye point.
                    view.Reset(limit);
                    lumrIntersectMO_32f(&o, &d, &view.distance[offset], bary, &view.index[offset],
                                        &w.context, kSide, kSide);
                    std::printf("MO %s %016llx\n", label.c_str(),
                                (unsigned long long)view.Outputs());

                    view.Reset(limit);
                    float* layerBary[2] = {&view.u[offset], &view.v[offset]};
                    lumrIntersectMultipleSO_32f(&eyes[e], &d, &view.distance[offset], layerBary,
                                                &view.index[offset], kSide, kSide, kLayers,
                                                &w.context);
                    std::printf("MultipleSO %s %016llx\n", label.c_str(),
                                (unsigned long long)view.Outputs());
                }
    }
}

// The workload's lines at one level: this program again, with LUMR_ISA set
// in its environment (no shell in between).
std::string RunAtLevel(const char* level) {
    char self[4096];
    // One byte is kept back because readlink does not write a terminator. A failure returns "",
    // which the line-count assertion then rejects.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    self[length] = '\0';
    int fds[2];
    if (pipe(fds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
    // end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LUMR_ISA=", 9) != 0) env.emplace_back(*e);
    env.push_back(std::string("LUMR_ISA=") + level);
    std::vector<char*> envp;
    // The strings in env must outlive posix_spawn, because envp points into them.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char workload[] = "--workload";
    char* argv[] = {self, workload, nullptr};
    pid_t child;
    // No shell is involved, so the path and arguments pass unchanged.
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so read sees end-of-file once the child exits; otherwise
    // the loop would never end.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    close(fds[0]);
    if (spawned != 0) return "";
    int status = 0;
    waitpid(child, &status, 0);
    // A nonzero exit or a signal yields "", so a crash at one level cannot pass as matching
    // output.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

// The lines of `out` that differ from those of `reference` (at most ten), and
// a note when the line counts differ; empty when they agree.
std::string DifferingLines(const std::string& out, const std::string& reference) {
    std::istringstream a(out), b(reference);
    std::string lineA, lineB, report;
    int shown = 0;
    while (true) {
        const bool moreA = bool(std::getline(a, lineA)), moreB = bool(std::getline(b, lineB));
        if (!moreA && !moreB) break;
        // The lines that already differ are kept in front of the count note.
        if (moreA != moreB) return report + "the outputs have different line counts\n";
        // shown counts every differing line, but only the first ten are added to the report.
        if (lineA != lineB && shown++ < 10) report += lineA + "   (sse2: " + lineB + ")\n";
    }
    return report;
}

TEST(Levels, EveryLevelGivesTheSameBytes) {
    const Level detected = lumr::detectedLevel();
    // With a single level there is nothing to compare.
    if (detected == Level::Sse2) GTEST_SKIP() << "this machine or build has only the SSE2 level";
    const std::string reference = RunAtLevel("sse2");
    // More than 16 lines guards against an empty or truncated reference matching equally empty
    // outputs.
    ASSERT_GT(std::count(reference.begin(), reference.end(), '\n'), 16) << reference;
    // A mesh that could not be loaded at the reference level fails here rather than passing on
    // equal lines.
    ASSERT_EQ(reference.find(" missing or unreadable"), std::string::npos) << reference;
    for (Level level : lumr::kLevels) {
        // Levels above the detected one are skipped: the request could only be capped down to a
        // level already covered.
        if (level == Level::Sse2 || level > detected) continue;
        SCOPED_TRACE(lumr::levelName(level));
        const std::string out = RunAtLevel(lumr::levelName(level));
        EXPECT_EQ(DifferingLines(out, reference), "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The child side of RunAtLevel. Returning 0 is what makes the parent accept the output.
    if (argc > 1 && std::strcmp(argv[1], "--workload") == 0) {
        Workload();
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
