// SPDX-License-Identifier: Apache-2.0
// lumr.hpp: the C++ face of lumr, header-only over the C interface of lumr.h.
//
//   lumr::Error, check()      negative statuses as exceptions, warnings returned
//   lumr::Span                a pointer and a count (C++17 has no std::span)
//   lumr::Interp              the interpolation codes with their names
//   lumr::KDTree              an owning kd-tree buffer (move-only)
//   lumr::checkTreeBuffer     the check of a tree buffer that comes from outside
//   lumr::Scene               mesh, triangle records, tree and scene box together
//   lumr::Volume              typed volume views that make the plane-pointer arrays
//   lumr::resize(), remap(), warpAffine(), filter()
//   lumr::resize_geometry     which source voxels a resize reads, the shape it gives
//   lumr::Level, activeLevel() the instruction-set level the library's kernels run at
//
// Nothing here is exported by the library: it compiles into the program that
// includes it, and the library's own resize uses the same geometry.
#ifndef LUMR_HPP
#define LUMR_HPP

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumcore.h"
#include "lumr.h"

namespace lumr {

// ------------------------------------------------------------------ errors --

// A negative status of a library call: its value, its name ("StatusBadSize")
// and the operation that returned it.
class Error : public std::runtime_error {
public:
    Error(Status status, const char* operation)
        : std::runtime_error(message(status, operation)), status_(status), operation_(operation) {}
    Status status() const noexcept { return status_; }
    const char* name() const noexcept { return lumrStatusText(status_, nullptr); }
    const char* operation() const noexcept { return operation_; }

private:
    static std::string message(Status status, const char* operation) {
        const char* meaning = nullptr;
        const char* name = lumrStatusText(status, &meaning);
        return std::string(operation) + " failed: " + name + " (" + meaning + ")";
    }
    Status status_;
    const char* operation_;
};

// Throws Error for a negative status; returns StatusOk or the warning.
inline Status check(Status status, const char* operation) {
    if (status < 0) throw Error(status, operation);
    return status;
}

// ------------------------------------------------------------------- spans --

template <class T>
class Span {
public:
    constexpr Span() = default;
    constexpr Span(T* data, size_t size) : data_(data), size_(size) {}
    template <class Container>
    constexpr Span(Container& c)
        : data_(c.data()), size_(c.size()) {}  // NOLINT: implicit by design
    constexpr T* data() const { return data_; }
    constexpr size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr T& operator[](size_t i) const { return data_[i]; }
    constexpr T* begin() const { return data_; }
    constexpr T* end() const { return data_ + size_; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

// ----------------------------------------------------------- interpolation --

enum class Interp : int32_t {
    Nearest = InterpNearest,
    Linear = InterpTrilinear,
    Lagrange = InterpCubicLagrange,
    BSpline = InterpCubicBSpline,
    CatmullRom = InterpCubicCatmullRom,
    B50C30 = InterpCubicB50C30,
};

// Every interpolation, in code order, and each one's name.
inline constexpr Interp kInterps[] = {Interp::Nearest, Interp::Linear,     Interp::Lagrange,
                                      Interp::BSpline, Interp::CatmullRom, Interp::B50C30};

inline const char* interpName(Interp interp) {
    switch (interp) {
        case Interp::Nearest:
            return "nearest";
        case Interp::Linear:
            return "linear";
        case Interp::Lagrange:
            return "lagrange";
        case Interp::BSpline:
            return "bspline";
        case Interp::CatmullRom:
            return "catmullrom";
        case Interp::B50C30:
            return "b50c30";
    }
    return "unknown";
}

// The interpolation a name or a code ("catmullrom", "6") stands for.
inline std::optional<Interp> parseInterp(std::string_view text) {
    for (Interp i : kInterps) {
        if (text == interpName(i) || text == std::to_string(static_cast<int>(i))) return i;
    }
    return std::nullopt;
}

// Whether a code names an interpolation of the volume operations.
inline bool isInterp(int32_t code) {
    for (Interp i : kInterps)
        if (code == static_cast<int32_t>(i)) return true;
    return false;
}

inline bool isCubic(Interp interp) { return static_cast<int32_t>(interp) >= InterpCubicLagrange; }

// ------------------------------------------------------ instruction sets --

// The instruction-set levels of the library's vector kernels. Every level
// gives the same output bytes; only speed differs.
enum class Level : int { Sse2 = 0, Avx2 = 1, Avx512 = 2 };

// Every level, narrowest first, and each one's name, as LUMR_ISA takes it.
inline constexpr Level kLevels[] = {Level::Sse2, Level::Avx2, Level::Avx512};

inline const char* levelName(Level level) {
    switch (level) {
        case Level::Sse2:
            return "sse2";
        case Level::Avx2:
            return "avx2";
        case Level::Avx512:
            return "avx512";
    }
    return "unknown";
}

// The level a value of LUMR_ISA names (exactly: "sse2", "avx2", "avx512"),
// or none for a null or any other value.
inline std::optional<Level> parseLevel(const char* text) {
    if (text)
        for (Level l : kLevels)
            if (std::strcmp(text, levelName(l)) == 0) return l;
    return std::nullopt;
}

// The level LUMR_ISA = `request` gives on a machine of level `detected`: the
// lower of the two. A value that names no level (or null: not set) leaves
// the detected level.
inline Level chooseLevel(const char* request, Level detected) {
    const std::optional<Level> wanted = parseLevel(request);
    return wanted && *wanted < detected ? *wanted : detected;
}

// Builds for x86-64 have AVX2 and AVX-512 kernels besides the SSE2 ones;
// builds for i386 have SSE2 only. The library's own build checks that it
// agrees.
#if defined(__x86_64__) && defined(__LP64__)
#define LUMR_WIDE_LEVELS 1
#else
#define LUMR_WIDE_LEVELS 0
#endif

// The widest level the build has kernels for and the processor supports.
// The compiler's processor checks also ask the operating system (XGETBV)
// whether it saves the wider registers.
inline Level detectedLevel() {
#if LUMR_WIDE_LEVELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx2"))
        return Level::Avx512;
    if (__builtin_cpu_supports("avx2")) return Level::Avx2;
#endif
    return Level::Sse2;
}

// The level this library build dispatches to on this machine: the detected
// level, lowered by the environment variable LUMR_ISA. The library chooses
// when it loads and this function at its first call, each from the
// environment of that moment: a program that sets LUMR_ISA in between sees
// its own value here, not the library's.
inline Level activeLevel() {
    static const Level level = chooseLevel(std::getenv("LUMR_ISA"), detectedLevel());
    return level;
}

// ---------------------------------------------------------- resize geometry --

namespace detail {
// Keeps a product out of a fused multiply-add that a caller's compiler
// flags might otherwise form: the geometry must round exactly as the
// library's does.
inline double Unfused(double v) {
#if defined(__GNUC__)
    __asm__("" : "+m"(v));
#endif
    return v;
}
}  // namespace detail

namespace resize_geometry {

// A half-open range [start, stop) of voxel coordinates along one axis.
struct AxisRange {
    int32_t start;
    int32_t stop;
    bool operator==(const AxisRange& o) const { return start == o.start && stop == o.stop; }
};

// The map from destination coordinates to source coordinates along one
// axis of a resize by `scale` shifted by `offset` destination voxels. Voxel
// centres sit at k + 0.5 on both sides.
class AxisMap {
public:
    AxisMap(double scale, double offset) : inv_(1.0 / scale), base_(-offset / scale) {}

    // The source voxel nearest interpolation reads for destination
    // coordinate d of a source of `size` voxels.
    int32_t nearest(int32_t d, int32_t size) const {
        const double v = detail::Unfused((static_cast<double>(d) + 0.5) * inv_) + base_ - 1e-10;
        return !(v >= 1.0) ? 0 : v >= size ? size - 1 : static_cast<int32_t>(v);
    }
    // The source coordinate (voxel centres at integers) that the other
    // interpolations sample for destination coordinate d, held within
    // +-2^30 so that its floor and taps stay inside int32.
    double coordinate(int32_t d) const {
        double s = detail::Unfused((static_cast<double>(d) + 0.5) * inv_) + (base_ - 0.5);
        if (!(s >= -kFar)) s = -kFar;
        if (s > kFar) s = kFar;
        return s;
    }

private:
    static constexpr double kFar = 1073741824.0;  // 2^30
    double inv_, base_;
};

// The destination coordinates a resize writes along one axis: the source
// region [regionStart, regionStart + regionExtent), cut at the source's end,
// scaled and shifted, rounded to whole voxels and cut to the destination
// region. Empty (std::nullopt) when nothing is written there.
inline std::optional<AxisRange> writtenRange(int32_t regionStart, int32_t regionExtent,
                                             int32_t sourceSize, double scale, double offset,
                                             int32_t destStart, int32_t destExtent) {
    const int32_t limited =
        sourceSize - regionStart < regionExtent ? sourceSize - regionStart : regionExtent;
    const double a = detail::Unfused(regionStart * scale) + offset;
    const double b = detail::Unfused((static_cast<double>(regionStart) + limited) * scale) + offset;
    if (std::isnan(a) || std::isnan(b)) return std::nullopt;
    const double destEnd = static_cast<double>(destStart) + destExtent;
    const double start = std::trunc((a > destStart ? a : destStart) + 0.4999999999);
    double end = std::trunc((b < destEnd ? b : destEnd) + 0.5000000001);
    // Coordinates beyond int32 address no voxel of any volume.
    if (end > INT32_MAX) end = INT32_MAX;
    if (!(end > start)) return std::nullopt;
    return AxisRange{static_cast<int32_t>(start), static_cast<int32_t>(end)};
}

// The source voxels that destination coordinates `dest` read along one axis
// of a source of `size` voxels (taps beyond the source repeat its edge).
// The source coordinate grows with the destination one, so the first and
// last destination coordinates bound the taps.
inline AxisRange footprint(Interp interp, double scale, double offset, int32_t size,
                           AxisRange dest) {
    const AxisMap map(scale, offset);
    if (interp == Interp::Nearest)
        return {map.nearest(dest.start, size), map.nearest(dest.stop - 1, size) + 1};
    const int64_t first = static_cast<int64_t>(std::floor(map.coordinate(dest.start)));
    const int64_t last = static_cast<int64_t>(std::floor(map.coordinate(dest.stop - 1)));
    const int64_t before = isCubic(interp) ? 1 : 0, after = isCubic(interp) ? 2 : 1;
    auto clamp = [size](int64_t i) {
        return static_cast<int32_t>(i < 0 ? 0 : i >= size ? size - 1 : i);
    };
    return {clamp(first - before), clamp(last + after) + 1};
}

// The destination coordinates [start, stop) that source voxels
// [first, first + extent) cover at `scale` and `offset`, rounded to whole
// voxels, saturated to int32 and cut at 0: the region lumrGetResizeCuboid
// reports (empty when stop <= start). With first 0 and offset 0 its stop is
// the extent a whole axis resizes to.
inline AxisRange resultRange(int32_t first, int32_t extent, double scale, double offset) {
    auto truncSaturate = [](double v) {
        if (!(v == v)) return int32_t{0};
        if (v >= 2147483647.0) return INT32_MAX;
        if (v <= -2147483648.0) return INT32_MIN;
        return static_cast<int32_t>(v);
    };
    const int32_t s = truncSaturate(detail::Unfused(first * scale) + offset + 0.4999999999);
    const int32_t e = truncSaturate(detail::Unfused((static_cast<double>(first) + extent) * scale) +
                                    offset + 0.5000000001);
    return {s > 0 ? s : 0, e > 0 ? e : 0};
}

}  // namespace resize_geometry

// ------------------------------------------------------------ warp geometry --

namespace warp_geometry {

// The affine inverse by cofactors, as the warp computes it: c (3 x 4,
// row-major) maps destination points back to source points. Returns the
// determinant of the linear part.
inline double invert(const double* a, double* c) {
    using detail::Unfused;
    // Every product passes through Unfused: no sum may fuse with it.
    const double m00 = Unfused(a[5] * a[10]) - Unfused(a[9] * a[6]);
    const double m01 = Unfused(a[4] * a[10]) - Unfused(a[6] * a[8]);
    const double m02 = Unfused(a[4] * a[9]) - Unfused(a[5] * a[8]);
    const double det = Unfused(a[0] * m00) - Unfused(a[1] * m01) + Unfused(a[2] * m02);
    c[0] = m00 / det;
    c[1] = (Unfused(a[2] * a[9]) - Unfused(a[1] * a[10])) / det;
    c[2] = (Unfused(a[1] * a[6]) - Unfused(a[2] * a[5])) / det;
    c[4] = -m01 / det;
    c[5] = (Unfused(a[0] * a[10]) - Unfused(a[2] * a[8])) / det;
    c[6] = (Unfused(a[2] * a[4]) - Unfused(a[0] * a[6])) / det;
    c[8] = m02 / det;
    c[9] = (Unfused(a[1] * a[8]) - Unfused(a[0] * a[9])) / det;
    c[10] = (Unfused(a[0] * a[5]) - Unfused(a[1] * a[4])) / det;
    for (int r = 0; r < 3; ++r)
        c[4 * r + 3] = -(Unfused(c[4 * r] * a[3]) + Unfused(c[4 * r + 1] * a[7]) +
                         Unfused(c[4 * r + 2] * a[11]));
    return det;
}

// The source point the warp's walk reaches at the first voxel column of row
// regionY in plane `plane` of a destination region starting at plane
// regionZ: it starts from c01 y + c03 + c02 z and adds (c02, c12, c22) per
// plane.
inline std::array<double, 3> planeStart(const double* c, int32_t regionY, int32_t regionZ,
                                        int32_t plane) {
    using detail::Unfused;
    std::array<double, 3> p;
    for (int r = 0; r < 3; ++r)
        p[r] = Unfused(c[4 * r + 1] * regionY) + c[4 * r + 3] + Unfused(c[4 * r + 2] * regionZ);
    for (int32_t z = regionZ; z < plane; ++z)
        for (int r = 0; r < 3; ++r) p[r] += c[4 * r + 2];
    return p;
}

// A copy of `matrix` with its translation changed so that its inverse's
// translation column is exactly `target`, or std::nullopt when none lies
// within a few units in the last place. A warp whose destination region
// starts at row 0 and plane 0 begins its walk exactly at that column: such a
// call computes the planes of a larger warp from the plane whose start point
// is `target` on, to the bit.
inline std::optional<std::array<double, 12>> matrixStartingAt(const double* matrix,
                                                              const std::array<double, 3>& target) {
    double a[12], c[12];
    std::copy(matrix, matrix + 12, a);
    auto reaches = [&](const double(&t)[3]) {
        a[3] = t[0];
        a[7] = t[1];
        a[11] = t[2];
        invert(a, c);
        return c[3] == target[0] && c[7] == target[1] && c[11] == target[2];
    };
    // Newton steps on the rounded evaluation from t = -L target, then a
    // search of the neighbouring values.
    double t[3];
    for (int r = 0; r < 3; ++r)
        t[r] = -(matrix[4 * r] * target[0] + matrix[4 * r + 1] * target[1] +
                 matrix[4 * r + 2] * target[2]);
    for (int step = 0; step < 4; ++step) {
        if (reaches(t)) break;
        const double e[3] = {c[3] - target[0], c[7] - target[1], c[11] - target[2]};
        for (int r = 0; r < 3; ++r)
            t[r] += matrix[4 * r] * e[0] + matrix[4 * r + 1] * e[1] + matrix[4 * r + 2] * e[2];
    }
    auto done = [&]() {
        std::array<double, 12> result;
        std::copy(a, a + 12, result.begin());
        return result;
    };
    if (reaches(t)) return done();
    auto ulps = [](double v, int n) {
        for (; n > 0; --n) v = std::nextafter(v, HUGE_VAL);
        for (; n < 0; ++n) v = std::nextafter(v, -HUGE_VAL);
        return v;
    };
    for (int dx = -3; dx <= 3; ++dx)
        for (int dy = -3; dy <= 3; ++dy)
            for (int dz = -3; dz <= 3; ++dz) {
                const double candidate[3] = {ulps(t[0], dx), ulps(t[1], dy), ulps(t[2], dz)};
                if (reaches(candidate)) return done();
            }
    return std::nullopt;
}

}  // namespace warp_geometry

// -------------------------------------------------------- the kd-tree buffer --

// Checks a kd-tree buffer that did not come from lumrKDTreeBuildAlloc in this
// process (a file, a pickle): every node, child pair and index list inside
// the buffer, child pairs after their parent, lists after their leaf, no
// interior node with axis 3 or bit 2 set, at most 50 interior levels (the
// deepest tree the build makes), every triangle index below triangleCount.
// Returns an empty string when the buffer is sound, else what is wrong. A
// buffer that passes is safe for the intersection operations; one that does
// not is undefined behaviour for them.
inline std::string checkTreeBuffer(const void* buffer, size_t size, int32_t triangleCount) {
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    if (!buffer || size < 16 || size % 4 != 0 || size > INT32_MAX)
        return "the buffer is not a kd-tree (size " + std::to_string(size) + ")";
    auto word = [bytes](size_t at) {
        uint32_t w;
        std::memcpy(&w, bytes + at, 4);
        return w;
    };
    auto known = [triangleCount](int64_t t) { return t >= 0 && t < triangleCount; };
    constexpr int kMaxLevels = 50;
    struct Pending {
        size_t at;
        int level;
    };
    std::vector<Pending> stack = {{0, 0}};
    size_t visits = 0;
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        // Children lie after their parent, so the walk ends; the visit bound
        // stops buffers whose pairs are shared by many parents.
        if (++visits > size / 8) return "more nodes are reached than the buffer holds";
        if (p.at + 8 > size) return "a node lies outside the buffer";
        const uint32_t w0 = word(p.at), w1 = word(p.at + 4);
        if (!(w0 & 0x80000000u)) {
            const size_t pair = p.at + (w0 & ~7u);
            if ((w0 & 3u) == 3u || (w0 & 4u)) return "an interior node has a bad split axis";
            if (pair <= p.at || pair + 16 > size) return "a child pair lies outside the buffer";
            if (p.level >= kMaxLevels) return "the tree is deeper than 50 levels";
            stack.push_back({pair + 8, p.level + 1});
            stack.push_back({pair, p.level + 1});
        } else if (w1 & 0x80000000u) {
            const int n = static_cast<int>(w1 & 3u);
            const int64_t b = (w1 & 0x7FFFFFFCu) >> 2, t0 = w0 & 0x7FFFFFFFu;
            const bool ok = n == 1   ? known(t0)
                            : n == 2 ? known(t0) && known(b)
                            : n == 3
                                ? known(b - (t0 >> 16)) && known(b) && known(b + (w0 & 0xFFFFu))
                                : false;
            if (!ok) return "an inline leaf names a missing triangle";
        } else {
            const int64_t list = static_cast<int64_t>(p.at) - static_cast<int32_t>(w0 & ~3u);
            const int64_t count = w1;
            if (list <= static_cast<int64_t>(p.at) || list + 4 * count > static_cast<int64_t>(size))
                return "an index list lies outside the buffer";
            for (int64_t i = 0; i < count; ++i)
                if (!known(static_cast<int32_t>(word(static_cast<size_t>(list + 4 * i)))))
                    return "an index list names a missing triangle";
        }
    }
    return "";
}

// An owning kd-tree buffer, freed with lumrKDTreeFree. Move-only.
class KDTree {
public:
    KDTree() = default;
    KDTree(KDTree&& o) noexcept
        : root_(std::exchange(o.root_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    KDTree& operator=(KDTree&& o) noexcept {
        if (this != &o) {
            lumrKDTreeFree(root_);
            root_ = std::exchange(o.root_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    KDTree(const KDTree&) = delete;
    KDTree& operator=(const KDTree&) = delete;
    ~KDTree() { lumrKDTreeFree(root_); }

    // Builds the tree of triangleVertex (four int32 per triangle) over
    // vertices; throws Error when the build fails.
    static KDTree build(Span<const Point3D> vertices, Span<const int32_t> triangleVertex,
                        const KDTreeBuildParams& params) {
        KDTree tree;
        check(lumrKDTreeBuildAlloc(&tree.root_, vertices.data(), triangleVertex.data(),
                                   static_cast<int32_t>(vertices.size()),
                                   static_cast<int32_t>(triangleVertex.size() / 4), &tree.size_,
                                   &params),
              "lumrKDTreeBuildAlloc");
        return tree;
    }
    // A tree from stored bytes (a file, a cache), after checkTreeBuffer
    // against triangleCount; throws std::invalid_argument naming what is
    // wrong, Error(StatusOutOfMemory) when no memory is left.
    static KDTree fromBytes(Span<const unsigned char> bytes, int32_t triangleCount) {
        const std::string problem = checkTreeBuffer(bytes.data(), bytes.size(), triangleCount);
        if (!problem.empty()) throw std::invalid_argument("kd-tree buffer: " + problem);
        KDTree tree;
        tree.root_ = static_cast<KDTreeNode*>(lumMalloc(static_cast<int32_t>(bytes.size())));
        if (!tree.root_) throw Error(StatusOutOfMemory, "lumMalloc");
        std::memcpy(tree.root_, bytes.data(), bytes.size());
        tree.size_ = static_cast<int32_t>(bytes.size());
        return tree;
    }

    const KDTreeNode* root() const { return root_; }
    int32_t size() const { return size_; }
    Span<const unsigned char> bytes() const {
        return {reinterpret_cast<const unsigned char*>(root_), static_cast<size_t>(size_)};
    }
    explicit operator bool() const { return root_ != nullptr; }

private:
    KDTreeNode* root_ = nullptr;
    int32_t size_ = 0;
};

// The usual build parameters: SAH, depth 50, subdivision factor 0.5, and a
// memory limit in MiB.
inline KDTreeBuildParams sahParams(uint32_t memoryLimitMiB = 2048) {
    return {KDTreeBuildSAH, 50, 0.5f, memoryLimitMiB, nullptr};
}

// ----------------------------------------------------------------- scenes --

// A triangle mesh ready for the intersection operations: vertices, four
// int32 per triangle (three corners, one unused), the triangle records, the
// kd-tree and the scene box, kept together so the context never outlives
// them. Move-only; moving keeps the context valid.
class Scene {
public:
    // Builds records, box and tree; throws Error when a library call fails
    // and std::invalid_argument for a corner index outside the vertices.
    Scene(std::vector<Point3D> vertices, std::vector<int32_t> triangleVertex,
          const KDTreeBuildParams& params = sahParams())
        : Scene(std::move(vertices), std::move(triangleVertex), nullptr, params) {}
    // The same with a tree from stored bytes instead of a build.
    Scene(std::vector<Point3D> vertices, std::vector<int32_t> triangleVertex,
          Span<const unsigned char> treeBytes)
        : Scene(std::move(vertices), std::move(triangleVertex), &treeBytes, sahParams()) {}

    Scene(Scene&&) = default;
    Scene& operator=(Scene&&) = default;

    const std::vector<Point3D>& vertices() const { return vertices_; }
    const std::vector<int32_t>& triangleVertex() const { return triangles_; }
    int32_t triangleCount() const { return static_cast<int32_t>(triangles_.size() / 4); }
    const std::vector<TriangleAccel>& records() const { return records_; }
    const KDTree& tree() const { return tree_; }
    const BoundBox& box() const { return *box_; }
    // The context of the intersection operations.
    IntersectContext context() const { return {box_.get(), records_.data(), tree_.root()}; }

private:
    Scene(std::vector<Point3D> vertices, std::vector<int32_t> triangleVertex,
          const Span<const unsigned char>* treeBytes, const KDTreeBuildParams& params)
        : vertices_(std::move(vertices)),
          triangles_(std::move(triangleVertex)),
          box_(new BoundBox()) {
        if (triangles_.size() % 4 != 0)
            throw std::invalid_argument("triangleVertex: four int32 per triangle");
        const int32_t count = triangleCount();
        for (int32_t t = 0; t < count; ++t)
            for (int k = 0; k < 3; ++k) {
                const int32_t v = triangles_[4 * static_cast<size_t>(t) + k];
                if (v < 0 || static_cast<size_t>(v) >= vertices_.size())
                    throw std::invalid_argument("triangleVertex: triangle " + std::to_string(t) +
                                                " names vertex " + std::to_string(v));
            }
        records_.resize(static_cast<size_t>(count));
        if (count > 0)
            check(
                lumrTriangleAccelInit(records_.data(), vertices_.data(), triangles_.data(), count),
                "lumrTriangleAccelInit");
        check(lumrSetBoundBox_32f(vertices_.data(), static_cast<int32_t>(vertices_.size()),
                                  box_.get()),
              "lumrSetBoundBox_32f");
        tree_ = treeBytes ? KDTree::fromBytes(*treeBytes, count)
                          : KDTree::build(vertices_, triangles_, params);
    }

    std::vector<Point3D> vertices_;
    std::vector<int32_t> triangles_;
    std::vector<TriangleAccel> records_;
    std::unique_ptr<BoundBox> box_;  // on the heap: the context points at it across moves
    KDTree tree_;
};

// ---------------------------------------------------------------- volumes --

// A view of a caller's volume of voxels of type T (uint8_t, uint16_t,
// float; int16_t for filter): planes of rows, `rowStep` bytes between rows
// and `planeStep` between planes, and the array of plane pointers that the
// PV operations take, made once.
template <class T>
class Volume {
public:
    Volume(T* data, int32_t width, int32_t height, int32_t depth)
        : Volume(data, width, height, depth, width * static_cast<int32_t>(sizeof(T)),
                 static_cast<int64_t>(width) * height * static_cast<int64_t>(sizeof(T))) {}
    Volume(T* data, int32_t width, int32_t height, int32_t depth, int32_t rowStep,
           int64_t planeStep)
        : width_(width), height_(height), depth_(depth), rowStep_(rowStep) {
        planes_.reserve(depth > 0 ? static_cast<size_t>(depth) : 0);
        for (int32_t z = 0; z < depth; ++z)
            planes_.push_back(reinterpret_cast<T*>(
                reinterpret_cast<char*>(const_cast<std::remove_const_t<T>*>(data)) +
                planeStep * z));
    }

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t depth() const { return depth_; }
    int32_t rowStep() const { return rowStep_; }
    T* const* planes() const { return planes_.data(); }
    // The whole volume as a region.
    Cuboid all() const { return {0, 0, 0, width_, height_, depth_}; }

private:
    int32_t width_, height_, depth_, rowStep_;
    std::vector<T*> planes_;
};

// The typed operations by element type, so that code written once as a
// template over T reaches the operation of its type: VolumeOps<uint8_t>::
// resizePV is lumrResize_8u_C1PV, and so on.
template <class T>
struct VolumeOps;
#define LUMR_VOLUME_OPS(T, suffix)                                                 \
    template <>                                                                    \
    struct VolumeOps<T> {                                                          \
        static constexpr auto resizeV = lumrResize_##suffix##_C1V;                 \
        static constexpr auto resizePV = lumrResize_##suffix##_C1PV;               \
        static constexpr auto remap = lumrRemap_##suffix##_C1PV;                   \
        static constexpr auto warp = lumrWarpAffine_##suffix##_C1PV;               \
        static constexpr const char* resizeName = "lumrResize_" #suffix "_C1PV";   \
        static constexpr const char* remapName = "lumrRemap_" #suffix "_C1PV";     \
        static constexpr const char* warpName = "lumrWarpAffine_" #suffix "_C1PV"; \
    }
LUMR_VOLUME_OPS(uint8_t, 8u);
LUMR_VOLUME_OPS(uint16_t, 16u);
LUMR_VOLUME_OPS(float, 32f);
#undef LUMR_VOLUME_OPS

// Resizes sourceRegion of source by scale (x, y, z) shifted by offset
// (destination voxels) into destRegion of dest. Regions are in absolute
// voxels of their volumes. Returns StatusOk or a warning; throws Error.
template <class T>
Status resize(const Volume<const T>& source, const Cuboid& sourceRegion, const Volume<T>& dest,
              const Cuboid& destRegion, const double (&scale)[3], const double (&offset)[3],
              Interp interp) {
    int32_t bytes = 0;
    check(lumrResizeGetBufSize(LUMR_CUBOID_ARGS(sourceRegion), LUMR_CUBOID_ARGS(destRegion), 1,
                               static_cast<int32_t>(interp), &bytes),
          "lumrResizeGetBufSize");
    std::vector<unsigned char> work(static_cast<size_t>(bytes) + 1);
    return check(VolumeOps<T>::resizePV(
                     source.planes(), source.width(), source.height(), source.depth(),
                     source.rowStep(), LUMR_CUBOID_ARGS(sourceRegion), dest.planes(),
                     dest.rowStep(), LUMR_CUBOID_ARGS(destRegion), scale[0], scale[1], scale[2],
                     offset[0], offset[1], offset[2], static_cast<int32_t>(interp), work.data()),
                 VolumeOps<T>::resizeName);
}

// Remaps: voxel (x, y, z) of dest samples source at the point the three maps
// (float32 volumes of dest's size) hold there.
template <class T>
Status remap(const Volume<const T>& source, const Cuboid& sourceRegion,
             const Volume<const float>& mapX, const Volume<const float>& mapY,
             const Volume<const float>& mapZ, const Volume<T>& dest, Interp interp) {
    return check(VolumeOps<T>::remap(
                     source.planes(), source.width(), source.height(), source.depth(),
                     source.rowStep(), LUMR_CUBOID_ARGS(sourceRegion), mapX.planes(), mapY.planes(),
                     mapZ.planes(), mapX.rowStep(), dest.planes(), dest.rowStep(), dest.width(),
                     dest.height(), dest.depth(), static_cast<int32_t>(interp)),
                 VolumeOps<T>::remapName);
}

// Warps by a 3 x 4 row-major matrix (source to destination coordinates).
template <class T>
Status warpAffine(const Volume<const T>& source, const Cuboid& sourceRegion, const Volume<T>& dest,
                  const Cuboid& destRegion, const double (&matrix)[12], Interp interp) {
    return check(
        VolumeOps<T>::warp(source.planes(), source.width(), source.height(), source.depth(),
                           source.rowStep(), LUMR_CUBOID_ARGS(sourceRegion), dest.planes(),
                           dest.rowStep(), LUMR_CUBOID_ARGS(destRegion), matrix,
                           static_cast<int32_t>(interp), nullptr),
        VolumeOps<T>::warpName);
}

// Integer convolution of int16 volumes, as lumrFilter_16s_C1PV: dest's
// voxels are the kernel (x fastest, kernelSize x, y, z) applied about
// anchor (x, y, z) to source, whose plane pointers the library reads as
// given (the source must hold every voxel the kernel reaches).
inline Status filter(const Volume<const int16_t>& source, const Volume<int16_t>& dest,
                     Span<const int32_t> kernel, const int32_t (&kernelSize)[3],
                     const int32_t (&anchor)[3], int32_t divisor) {
    if (kernel.size() != static_cast<size_t>(kernelSize[0]) * kernelSize[1] * kernelSize[2])
        throw std::invalid_argument("kernel: its size is not the product of kernelSize");
    int32_t bytes = 0;
    check(lumrFilterGetBufSize(dest.width(), dest.height(), dest.depth(), kernelSize[0],
                               kernelSize[1], kernelSize[2], 1, &bytes),
          "lumrFilterGetBufSize");
    std::vector<unsigned char> work(static_cast<size_t>(bytes));
    return check(lumrFilter_16s_C1PV(source.planes(), source.rowStep(), dest.planes(),
                                     dest.rowStep(), dest.width(), dest.height(), dest.depth(),
                                     kernel.data(), kernelSize[0], kernelSize[1], kernelSize[2],
                                     anchor[0], anchor[1], anchor[2], divisor, work.data()),
                 "lumrFilter_16s_C1PV");
}

}  // namespace lumr

#endif  // LUMR_HPP
