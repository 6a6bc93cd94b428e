// SPDX-License-Identifier: Apache-2.0
// Scenes: triangle records, SAH kd-tree and scene box built once, then
// nearest hits, layered hits and occlusion for arrays of rays. Rays are fed to
// the library as a packet of rows padded to multiples of four, in 64-byte
// aligned planes, so its four-wide tile paths run.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "lumr.hpp"
#include "pool.h"

namespace lumrpy {

namespace {

// Rows of the caller's rays laid out as a packet of Wp x Hp rays (multiples
// of four) in 64-byte aligned planes. Ray i of the caller is cell
// (i / W, i % W) of the whole grid of W-wide rows; a packet holds rows
// [firstRow, firstRow + rows). The padding cells repeat a real ray's
// direction (so tiles keep one direction class) with distance 0, so they
// never hit.
struct Packet {
    int32_t width, height;  // padded
    size_t cells;
    size_t logicalWidth, count, firstRay;
    std::unique_ptr<Scratch> memory;
    float* plane(int k) const { return memory->as<float>() + k * cells; }

    Packet(size_t n, size_t w, size_t firstRow, size_t rows, int planes)
        : logicalWidth(w), count(n), firstRay(firstRow * w) {
        const size_t wp = (w + 3) & ~size_t(3), hp = (rows + 3) & ~size_t(3);
        width = static_cast<int32_t>(wp);
        height = static_cast<int32_t>(hp);
        cells = wp * hp;
        memory = std::make_unique<Scratch>(cells * 4 * planes, 0);
    }

    // Calls f(cell, ray, real) for every cell of the packet in order: ray is
    // the caller's ray that feeds the cell (a neighbour for padding cells).
    template <class F>
    void forEachCell(F&& f) const {
        for (size_t r = 0, j = 0; r < static_cast<size_t>(height); ++r) {
            const size_t rowStart = firstRay + r * logicalWidth;
            for (size_t c = 0; c < static_cast<size_t>(width); ++c, ++j) {
                size_t i = rowStart + (c < logicalWidth ? c : logicalWidth - 1);
                const bool real = c < logicalWidth && i < count;
                f(j, i < count ? i : count - 1, real);
            }
        }
    }
    // Scatters 3-vectors (N, 3) into planes k, k+1, k+2.
    void vectors(const float* v, int k) const {
        float* x = plane(k);
        float* y = plane(k + 1);
        float* z = plane(k + 2);
        forEachCell([&](size_t j, size_t i, bool) {
            x[j] = v[3 * i];
            y[j] = v[3 * i + 1];
            z[j] = v[3 * i + 2];
        });
    }
};

// Cells of a packet piece: a few megabytes of planes whatever the call's size.
constexpr size_t kPieceCells = size_t(1) << 16;

// Checks that n rays in rows of w fit the library's packets (int32 sizes);
// ValueError naming what otherwise.
void CheckPacketSize(size_t n, size_t w, const char* what) {
    const size_t h = (n + w - 1) / w;
    if (((w + 3) & ~size_t(3)) > INT32_MAX / 4 || h > INT32_MAX - 3)
        BadValue(std::string(what) + ": too many rays for one call");
}

// Runs piece(firstRow, rows) over consecutive pieces of the rows of n rays
// laid out w per row, on `threads` threads (RunPieces). A piece holds at most
// about kPieceCells / perCell cells, so it takes milliseconds; with several
// threads, pieces are smaller still so that each thread gets about four and
// the threads finish together. Every piece but the last holds a multiple of
// four rows, so each 4x4 tile is the one a single packet of all rows forms,
// and results are those of one call whatever the pieces. The pieces are
// independent (each reads its own rays and writes its own results). Returns
// the first error status, else the largest warning.
template <class F>
Status ForEachPiece(size_t n, size_t w, size_t perCell, int threads, F&& piece) {
    const size_t rows = (n + w - 1) / w;
    const size_t paddedWidth = (w + 3) & ~size_t(3);
    size_t step = std::max<size_t>(4, kPieceCells / (paddedWidth * perCell) & ~size_t(3));
    if (threads > 1) {
        const size_t share = (rows + 4 * threads - 1) / (4 * threads);
        step = std::min(step, std::max<size_t>(4, (share + 3) & ~size_t(3)));
    }
    return RunPieces((rows + step - 1) / step, threads, [&](size_t i) {
        const size_t first = i * step;
        return piece(first, std::min(step, rows - first));
    });
}

class SceneCore {
public:
    // Builds records, tree and box from vertices (V, 3) float32 and triangles
    // (T, 3) int32 (indices checked by the caller).
    SceneCore(py::array_t<float> vertices, py::array_t<int32_t> triangles, int maxDepth,
              float splitFactor, int memoryMb, py::object clipBox) {
        load(vertices, triangles);
        BoundBox clip{};
        const bool clipped = !clipBox.is_none();
        if (clipped) {
            py::array_t<float> c = Require<float>(clipBox, "clip_box");
            RequireShape(c, "clip_box", {2, 3}, "(2, 3)");
            std::memcpy(&clip, c.data(), sizeof clip);
        }
        const KDTreeBuildParams params = {KDTreeBuildSAH, static_cast<uint32_t>(maxDepth),
                                          splitFactor, static_cast<uint32_t>(memoryMb),
                                          clipped ? &clip : nullptr};
        KDTreeNode* tree = nullptr;
        int32_t size = 0;
        Status s;
        {
            py::gil_scoped_release release;
            s = prepare();
            if (s == StatusOk)
                s = lumrKDTreeBuildAlloc(&tree, points(), tri4_.data(), vertexCount_,
                                         triangleCount_, &size, &params);
            if (s >= 0 && tree) {
                tree_ = std::make_unique<Scratch>(static_cast<size_t>(size));
                std::memcpy(tree_->data(), tree, static_cast<size_t>(size));
                treeSize_ = size;
            }
            lumrKDTreeFree(tree);
        }
        Check(s, "lumrKDTreeBuildAlloc");
        finish();
    }

    // Rebuilds a scene from its parts without building a tree (after checking
    // the tree buffer).
    SceneCore(py::array_t<float> vertices, py::array_t<int32_t> triangles, py::bytes treeBytes) {
        load(vertices, triangles);
        const std::string bytes = treeBytes;
        const std::string error = lumr::checkTreeBuffer(bytes.data(), bytes.size(), triangleCount_);
        if (!error.empty()) BadValue("tree: not a kd-tree of this mesh: " + error);
        tree_ = std::make_unique<Scratch>(bytes.size());
        std::memcpy(tree_->data(), bytes.data(), bytes.size());
        treeSize_ = static_cast<int32_t>(bytes.size());
        Status s;
        {
            py::gil_scoped_release release;
            s = prepare();
        }
        Check(s, "lumrTriangleAccelInit");
        finish();
    }

    py::bytes treeBytes() const {
        return py::bytes(static_cast<const char*>(tree_->data()), static_cast<size_t>(treeSize_));
    }
    py::array_t<float> bounds() const {
        py::array_t<float> b({2, 3});
        std::memcpy(b.mutable_data(), &box_, sizeof box_);
        return b;
    }
    int32_t triangleCount() const { return triangleCount_; }
    int32_t vertexCount() const { return vertexCount_; }
    int32_t treeSize() const { return treeSize_; }
    py::array_t<float> vertices() const {
        py::array_t<float> v({static_cast<py::ssize_t>(vertexCount_), py::ssize_t(3)});
        std::memcpy(v.mutable_data(), vertices_.data(), vertices_.size() * 4);
        return v;
    }
    py::array_t<int32_t> triangles() const {
        py::array_t<int32_t> t({static_cast<py::ssize_t>(triangleCount_), py::ssize_t(3)});
        int32_t* out = t.mutable_data();
        for (int32_t i = 0; i < triangleCount_; ++i)
            for (int k = 0; k < 3; ++k) out[3 * i + k] = tri4_[4 * i + k];
        return t;
    }

    // Nearest hits. origins: (3,) shared or (N, 3); directions (N, 3);
    // tmax (N,); width: rays per packet row; threads: as RunPieces takes it.
    // Returns (triangle, t, u, v, status).
    py::tuple intersect(const py::handle& originsObj, const py::handle& directionsObj,
                        const py::handle& tmaxObj, size_t width, const py::object& out,
                        int threads) const {
        auto directions = Require<float>(directionsObj, "directions");
        RequireShape(directions, "directions", {-1, 3}, "(n, 3)");
        const auto origins = RequireOrigins(originsObj, directions.shape(0));
        const size_t n = static_cast<size_t>(directions.shape(0));
        const bool shared = origins.ndim() == 1;
        const Limits limits(tmaxObj, directions.shape(0));
        const py::ssize_t sn = static_cast<py::ssize_t>(n);
        py::array_t<int32_t> tri;
        py::array_t<float> t, u, v;
        if (out.is_none()) {
            tri = NewAligned<int32_t>({sn});
            t = NewAligned<float>({sn});
            u = NewAligned<float>({sn});
            v = NewAligned<float>({sn});
        } else {
            py::tuple arrays = out;
            if (arrays.size() != 4) BadValue("out: expected (triangle, t, u, v)");
            tri = Require<int32_t>(arrays[0], "out.triangle", true);
            t = Require<float>(arrays[1], "out.t", true);
            u = Require<float>(arrays[2], "out.u", true);
            v = Require<float>(arrays[3], "out.v", true);
            const py::array* all[4] = {&tri, &t, &u, &v};
            for (const py::array* a : all)
                if (a->size() != sn) BadValue("out: expected arrays of one entry per ray");
        }
        if (n == 0) return py::make_tuple(tri, t, u, v, 0);
        CheckPacketSize(n, width, "directions");
        const float* o = origins.data();
        const float* d = directions.data();
        int32_t* triOut = tri.mutable_data();
        float* outs[3] = {t.mutable_data(), u.mutable_data(), v.mutable_data()};
        const Status s = ForEachPiece(n, width, 1, threads, [&](size_t firstRow, size_t rows) {
            // planes: 0-2 direction, 3-5 origin, 6 distance, 7-8 barycentric, 9 index.
            // Without padding the library writes the results in place.
            Packet p(n, width, firstRow, rows, 10);
            const size_t at = p.firstRay;
            float* piece[3] = {outs[0] + at, outs[1] + at, outs[2] + at};
            const bool direct = width % 4 == 0 && rows % 4 == 0 && at + p.cells <= n &&
                                Aligned16(triOut + at) && Aligned16(piece[0]) &&
                                Aligned16(piece[1]) && Aligned16(piece[2]);
            p.vectors(d, 0);
            float* dist = direct ? piece[0] : p.plane(6);
            float* bary[2] = {direct ? piece[1] : p.plane(7), direct ? piece[2] : p.plane(8)};
            int32_t* index = direct ? triOut + at : reinterpret_cast<int32_t*>(p.plane(9));
            limits.fill(p, dist);
            Vec3Planes dir = {p.plane(0), p.plane(1), p.plane(2)};
            Status status;
            if (shared) {
                const Point3D origin = {o[0], o[1], o[2]};
                status = lumrIntersectEyeSO_32f(&origin, &dir, dist, bary, index, &context_,
                                                p.width, p.height);
            } else {
                p.vectors(o, 3);
                Vec3Planes org = {p.plane(3), p.plane(4), p.plane(5)};
                status = lumrIntersectMO_32f(&org, &dir, dist, bary, index, &context_, p.width,
                                             p.height);
            }
            if (direct)
                MarkMisses(index, p.cells, piece);
            else
                gather(p, index, dist, bary, triOut, outs);
            return status;
        });
        return py::make_tuple(tri, t, u, v, Check(s, "lumrIntersect_32f"));
    }

    // The first `layers` hits along rays from one origin; outputs (layers, N).
    py::tuple layers(const py::handle& originObj, const py::handle& directionsObj,
                     const py::handle& tmaxObj, int32_t layers, size_t width, int threads) const {
        auto directions = Require<float>(directionsObj, "directions");
        RequireShape(directions, "directions", {-1, 3}, "(n, 3)");
        const auto origin = RequirePoint(originObj, "origin");
        const Limits limits(tmaxObj, directions.shape(0));
        if (layers < 1) BadValue("count: expected at least 1 layer");
        const size_t n = static_cast<size_t>(directions.shape(0));
        // Checked before the results are allocated: a piece of whole rows
        // holds layers planes of results for each of its cells.
        CheckPacketSize(n, width, "directions");
        const size_t rowCells = (width + 3) & ~size_t(3);
        if (n > 0 && (static_cast<size_t>(layers) * n > INT32_MAX ||
                      static_cast<size_t>(layers) * rowCells * 4 > INT32_MAX))
            BadValue("count: " + std::to_string(layers) + " layers of " + std::to_string(n) +
                     " rays exceed the library's 2**31 - 1 results per call");
        const std::vector<py::ssize_t> shape = {layers, static_cast<py::ssize_t>(n)};
        auto tri = NewAligned<int32_t>(shape);
        auto t = NewAligned<float>(shape);
        auto u = NewAligned<float>(shape);
        auto v = NewAligned<float>(shape);
        if (n == 0) return py::make_tuple(tri, t, u, v, 0);
        const float* o = origin.data();
        const float* d = directions.data();
        int32_t* triOut = tri.mutable_data();
        float* outs[3] = {t.mutable_data(), u.mutable_data(), v.mutable_data()};
        const Status s = ForEachPiece(n, width, layers, threads, [&](size_t firstRow, size_t rows) {
            // planes: 0-2 direction, then per layer distance, u, v, index
            Packet p(n, width, firstRow, rows, 3);
            const size_t block = p.cells * static_cast<size_t>(layers);
            Scratch hits(block * 16, 1);
            float* dist = hits.as<float>();
            float* bu = dist + block;
            float* bv = bu + block;
            int32_t* index = reinterpret_cast<int32_t*>(bv + block);
            p.vectors(d, 0);
            limits.fill(p, dist);
            Vec3Planes dir = {p.plane(0), p.plane(1), p.plane(2)};
            float* bary[2] = {bu, bv};
            const Point3D start = {o[0], o[1], o[2]};
            const Status status = lumrIntersectMultipleSO_32f(&start, &dir, dist, bary, index,
                                                              p.width, p.height, layers, &context_);
            for (int32_t l = 0; l < layers; ++l) {
                const size_t at = p.cells * static_cast<size_t>(l);
                float* layerBary[2] = {bu + at, bv + at};
                float* layerOut[3] = {outs[0] + n * l, outs[1] + n * l, outs[2] + n * l};
                gather(p, index + at, dist + at, layerBary, triOut + n * l, layerOut);
            }
            return status;
        });
        return py::make_tuple(tri, t, u, v, Check(s, "lumrIntersectMultipleSO_32f"));
    }

    // Whether a triangle blocks the segment from the light to each point.
    // The segment ends kSurfaceGap * scale short of the point (scale: the
    // largest coordinate of the scene box and the light), so the triangle a
    // hit point was computed on, which float32 places within a few units in
    // the last place of it, does not block it. Returns (occluder index or -1,
    // status).
    py::tuple occluded(const py::handle& lightObj, const py::handle& pointsObj, size_t width,
                       int threads) const {
        auto points = Require<float>(pointsObj, "points");
        RequireShape(points, "points", {-1, 3}, "(n, 3)");
        const auto light = RequirePoint(lightObj, "light");
        const size_t n = static_cast<size_t>(points.shape(0));
        auto occluder = NewAligned<int32_t>({static_cast<py::ssize_t>(n)});
        if (n == 0) return py::make_tuple(occluder, 0);
        CheckPacketSize(n, width, "points");
        const float* l = light.data();
        const float* q = points.data();
        int32_t* out = occluder.mutable_data();
        const double gap = kSurfaceGap * surfaceScale(l);
        const Status s = ForEachPiece(n, width, 1, threads, [&](size_t firstRow, size_t rows) {
            // planes: 0-2 direction (point - light, shortened), 3 mask, 4 occluder
            Packet p(n, width, firstRow, rows, 5);
            int32_t* mask = reinterpret_cast<int32_t*>(p.plane(3));
            int32_t* index = reinterpret_cast<int32_t*>(p.plane(4));
            p.forEachCell([&](size_t j, size_t i, bool real) {
                double d[3], length = 0;
                for (int k = 0; k < 3; ++k) {
                    d[k] = static_cast<double>(q[3 * i + k] - l[k]);
                    length += d[k] * d[k];
                }
                length = std::sqrt(length);
                const double keep = length > gap ? 1.0 - gap / length : 0.0;
                for (int k = 0; k < 3; ++k) p.plane(k)[j] = static_cast<float>(d[k] * keep);
                // Padding, and segments shorter than the gap: nothing blocks them.
                mask[j] = real && keep > 0 ? 0 : -1;
                index[j] = -1;
            });
            const Point3D origin = {l[0], l[1], l[2]};
            Vec3Planes dir = {p.plane(0), p.plane(1), p.plane(2)};
            const Status status =
                lumrIntersectAnySO_32f(&origin, &dir, index, mask, p.width, p.height, &context_);
            p.forEachCell([&](size_t j, size_t i, bool real) {
                if (real) out[i] = index[j];
            });
            return status;
        });
        return py::make_tuple(occluder, Check(s, "lumrIntersectAnySO_32f"));
    }

    // The gap occluded leaves before each point, as a share of surfaceScale.
    static constexpr double kSurfaceGap = 1.0 / 65536;
    double surfaceScale(const float* light) const {
        double scale = 0;
        for (int k = 0; k < 3; ++k)
            scale = std::max({scale, std::fabs(double(box_.min[k])), std::fabs(double(box_.max[k])),
                              std::fabs(double(light[k]))});
        return scale;
    }

private:
    void load(const py::array_t<float>& vertices, const py::array_t<int32_t>& triangles) {
        RequireShape(vertices, "vertices", {-1, 3}, "(V, 3)");
        RequireShape(triangles, "triangles", {-1, 3}, "(T, 3)");
        vertexCount_ = ToInt32(vertices.shape(0), "vertices");
        triangleCount_ = ToInt32(triangles.shape(0), "triangles");
        if (triangleCount_ < 1) BadValue("triangles: expected at least one triangle");
        if (triangleCount_ > INT32_MAX / 4) BadValue("triangles: too many triangles");
        vertices_.assign(vertices.data(), vertices.data() + vertices.size());
        const int32_t* t = triangles.data();
        tri4_.assign(static_cast<size_t>(triangleCount_) * 4, 0);
        for (int32_t i = 0; i < triangleCount_; ++i)
            for (int k = 0; k < 3; ++k) {
                const int32_t index = t[3 * i + k];
                // The records would read outside the vertex array.
                if (index < 0 || index >= vertexCount_)
                    BadValue("triangles: vertex index " + std::to_string(index) + " of triangle " +
                             std::to_string(i) + " is outside 0.." +
                             std::to_string(vertexCount_ - 1));
                tri4_[4 * i + k] = index;
            }
    }
    const Point3D* points() const { return reinterpret_cast<const Point3D*>(vertices_.data()); }
    // Records and box (the tree is built or checked separately).
    Status prepare() {
        accel_.resize(static_cast<size_t>(triangleCount_));
        Status s = lumrTriangleAccelInit(accel_.data(), points(), tri4_.data(), triangleCount_);
        if (s < 0) return s;
        return lumrSetBoundBox_32f(points(), vertexCount_, &box_);
    }
    void finish() {
        context_.boundBox = &box_;
        context_.triangleAccel = accel_.data();
        context_.kdTreeRoot = static_cast<const KDTreeNode*>(tree_->data());
    }
    // The rays' limits of t: one number for all, or one per ray.
    class Limits {
    public:
        Limits(const py::handle& obj, py::ssize_t n) {
            if (py::isinstance<py::float_>(obj)) {
                all_ = obj.cast<float>();
                return;
            }
            array_ = Require<float>(obj, "tmax");
            RequireShape(array_, "tmax", {n}, "(n,)");
            each_ = array_.data();
        }
        void fill(const Packet& p, float* out) const {
            p.forEachCell([&](size_t j, size_t i, bool real) {
                out[j] = real ? (each_ ? each_[i] : all_) : 0.0f;
            });
        }

    private:
        py::array_t<float> array_;
        const float* each_ = nullptr;
        float all_ = 0.0f;
    };
    static bool Aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }
    // Misses get t = inf and u = v = NaN.
    static void MarkMisses(const int32_t* index, size_t n, float* const* out) {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (size_t i = 0; i < n; ++i)
            if (index[i] < 0) {
                out[0][i] = inf;
                out[1][i] = nan;
                out[2][i] = nan;
            }
    }
    // Copies the real rays' hits out; misses get t = inf and u = v = NaN.
    static void gather(const Packet& p, const int32_t* index, const float* dist, float* const* bary,
                       int32_t* tri, float* const* out) {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        p.forEachCell([&](size_t j, size_t i, bool real) {
            if (!real) return;
            const bool hit = index[j] >= 0;
            tri[i] = index[j];
            out[0][i] = hit ? dist[j] : inf;
            out[1][i] = hit ? bary[0][j] : nan;
            out[2][i] = hit ? bary[1][j] : nan;
        });
    }

    int32_t vertexCount_ = 0, triangleCount_ = 0, treeSize_ = 0;
    std::vector<float> vertices_;
    std::vector<int32_t> tri4_;
    std::vector<TriangleAccel> accel_;
    BoundBox box_{};
    std::unique_ptr<Scratch> tree_;
    IntersectContext context_{};
};

}  // namespace

void RegisterScene(py::module_& m) {
    using namespace pybind11::literals;
    py::class_<SceneCore>(m, "SceneCore",
                          "Triangle records, kd-tree and scene box of one mesh (use lumr.Scene).")
        .def(py::init<py::array_t<float>, py::array_t<int32_t>, int, float, int, py::object>(),
             "vertices"_a, "triangles"_a, "max_depth"_a, "split_factor"_a, "memory_mb"_a,
             "clip_box"_a,
             "Builds the records, the SAH kd-tree (lumrKDTreeBuildAlloc) and the scene box.")
        .def(py::init<py::array_t<float>, py::array_t<int32_t>, py::bytes>(), "vertices"_a,
             "triangles"_a, "tree"_a,
             "Rebuilds a scene from its mesh and the bytes of its kd-tree (checked).")
        .def("tree_bytes", &SceneCore::treeBytes, "The kd-tree buffer (self-relative).")
        .def_property_readonly("bounds", &SceneCore::bounds)
        .def_property_readonly("triangle_count", &SceneCore::triangleCount)
        .def_property_readonly("vertex_count", &SceneCore::vertexCount)
        .def_property_readonly("tree_size", &SceneCore::treeSize)
        .def("vertices", &SceneCore::vertices)
        .def("triangles", &SceneCore::triangles)
        .def("intersect", &SceneCore::intersect, "origins"_a, "directions"_a, "tmax"_a, "width"_a,
             "out"_a = py::none(), "threads"_a = 1,
             "lumrIntersectEyeSO_32f (origins (3,)) or lumrIntersectMO_32f (origins (n, 3)).\n"
             "tmax: a float for all rays or (n,) float32. Returns (triangle, t, u, v, status);\n"
             "width: rays per packet row; out: None or four arrays of n entries to write;\n"
             "threads: how many threads may work on the call.")
        .def("layers", &SceneCore::layers, "origin"_a, "directions"_a, "tmax"_a, "layers"_a,
             "width"_a, "threads"_a = 1,
             "lumrIntersectMultipleSO_32f; returns (triangle, t, u, v, status), "
             "each (layers, n).")
        .def("occluded", &SceneCore::occluded, "light"_a, "points"_a, "width"_a, "threads"_a = 1,
             "lumrIntersectAnySO_32f of the segments light -> point; returns (occluder, "
             "status).");
}

}  // namespace lumrpy
