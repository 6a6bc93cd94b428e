// SPDX-License-Identifier: Apache-2.0
// Test scenes for the intersection operations: a mesh with its triangle
// records, box, kd-tree and context, a small median-split tree builder that
// writes every node encoding, ray sets, and the brute-force double-precision
// ray/triangle reference the results are checked against.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "accel/kdtree_node.h"
#include "lumr.h"
#include "test_util.h"

namespace lumrtest {

// SingleLeaf and Median trees are written by the tests; SAH trees come from
// the library's builder (and are copied, as any tree may be).
enum class TreeKind { SingleLeaf, Median, SAH };

// A kd-tree buffer in the library's format, built by the tests themselves.
class TreeWriter {
public:
    // All triangles in one list leaf.
    static std::vector<uint32_t> SingleLeaf(int32_t count) {
        std::vector<uint32_t> w = {0xFFFFFFF0u, uint32_t(count), 0, 0};
        for (int32_t t = 0; t < count; ++t) w.push_back(uint32_t(t));
        return w;
    }

    // Median splits on the longest axis of the cell down to maxDepth or
    // leaves of at most leafSize triangles; a triangle goes to every child
    // its box touches. Small leaves are inline where their indices fit.
    static std::vector<uint32_t> Median(const Mesh& mesh, int maxDepth, size_t leafSize) {
        TreeWriter b(mesh);
        std::vector<int32_t> all(size_t(mesh.triangleCount()));
        for (size_t t = 0; t < all.size(); ++t) all[t] = int32_t(t);
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        for (const Point3D& p : mesh.vertices)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], (&p.x)[a]);
                hi[a] = std::max(hi[a], (&p.x)[a]);
            }
        b.nodes_.resize(2);
        b.Build(0, all, lo, hi, 0, maxDepth, leafSize);
        std::vector<uint32_t> words;
        for (const lumr::KdNode& n : b.nodes_) {
            words.push_back(n.word0);
            words.push_back(n.word1);
        }
        for (auto& list : b.lists_) {
            const uint32_t at = uint32_t(words.size()) * 4;
            lumr::KdNode& n = reinterpret_cast<lumr::KdNode&>(words[2 * list.first]);
            n = lumr::KdNode::ListLeaf(at - uint32_t(list.first) * 8, int32_t(list.second.size()));
            for (int32_t t : list.second) words.push_back(uint32_t(t));
        }
        return words;
    }

    // A leaf node for triangles, inline where the encoding allows it.
    static bool InlineLeaf(std::vector<int32_t> t, lumr::KdNode* n) {
        using lumr::KdNode;
        switch (t.size()) {
            case 1:
                *n = KdNode::Inline1(t[0]);
                return true;
            case 2:
                if (t[1] >= KdNode::kInlineIndexLimit) return false;
                *n = KdNode::Inline2(t[0], t[1]);
                return true;
            case 3:
                std::sort(t.begin(), t.end());
                if (t[1] >= KdNode::kInlineIndexLimit || t[1] - t[0] >= KdNode::kInlineLowSpan ||
                    t[2] - t[1] >= KdNode::kInlineHighSpan)
                    return false;
                *n = KdNode::Inline3(t[0], t[1], t[2]);
                return true;
            default:
                return false;
        }
    }

private:
    explicit TreeWriter(const Mesh& m) : mesh_(m) {}

    float Corner(int32_t t, int c, int a) const {
        const Point3D& p = mesh_.vertices[size_t(mesh_.indices[size_t(t) * 4 + c])];
        return (&p.x)[a];
    }

    void Build(size_t at, const std::vector<int32_t>& tris, const float lo[3], const float hi[3],
               int depth, int maxDepth, size_t leafSize) {
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
        if (depth == maxDepth || tris.size() <= leafSize || !(hi[axis] > lo[axis])) {
            if (!InlineLeaf(tris, &nodes_[at])) lists_.push_back({at, tris});
            return;
        }
        const float split = 0.5f * (lo[axis] + hi[axis]);
        std::vector<int32_t> below, above;
        for (int32_t t : tris) {
            float tlo = Corner(t, 0, axis), thi = tlo;
            for (int c = 1; c < 3; ++c) {
                tlo = std::min(tlo, Corner(t, c, axis));
                thi = std::max(thi, Corner(t, c, axis));
            }
            if (tlo <= split) below.push_back(t);
            if (thi >= split) above.push_back(t);
        }
        const size_t pair = nodes_.size();
        nodes_.resize(pair + 2);
        nodes_[at] = lumr::KdNode::Interior(axis, uint32_t(pair - at) * 8, split);
        float mid[3] = {lo[0], lo[1], lo[2]};
        mid[axis] = split;
        float cut[3] = {hi[0], hi[1], hi[2]};
        cut[axis] = split;
        Build(pair, below, lo, cut, depth + 1, maxDepth, leafSize);
        Build(pair + 1, above, mid, hi, depth + 1, maxDepth, leafSize);
    }

    const Mesh& mesh_;
    std::vector<lumr::KdNode> nodes_;
    std::vector<std::pair<size_t, std::vector<int32_t>>> lists_;
};

// A mesh ready for intersection.
struct Scene {
    Mesh mesh;
    std::vector<TriangleAccel> accel;
    BoundBox box;
    std::vector<uint32_t> tree;
    IntersectContext context;

    Scene(Mesh m, TreeKind kind) : mesh(std::move(m)) {
        accel.resize(size_t(std::max(1, mesh.triangleCount())));
        EXPECT_EQ(lumrTriangleAccelInit(accel.data(), mesh.vertices.data(), mesh.indices.data(),
                                        mesh.triangleCount()),
                  StatusOk);
        EXPECT_EQ(lumrSetBoundBox_32f(mesh.vertices.data(), mesh.vertexCount(), &box), StatusOk);
        if (kind == TreeKind::SingleLeaf) tree = TreeWriter::SingleLeaf(mesh.triangleCount());
        if (kind == TreeKind::Median) tree = TreeWriter::Median(mesh, 20, 3);
        if (kind == TreeKind::SAH) {
            const KDTreeBuildParams params = {KDTreeBuildSAH, 50, 0.5f, 2048, nullptr};
            KDTreeNode* built = nullptr;
            int32_t size = 0;
            EXPECT_EQ(
                lumrKDTreeBuildAlloc(&built, mesh.vertices.data(), mesh.indices.data(),
                                     mesh.vertexCount(), mesh.triangleCount(), &size, &params),
                StatusOk);
            if (built) {
                tree.resize(size_t(size) / 4);
                std::memcpy(tree.data(), built, tree.size() * 4);
                lumrKDTreeFree(built);
            }
        }
        context = {&box, accel.data(), reinterpret_cast<const KDTreeNode*>(tree.data())};
    }

    const Point3D& Corner(int32_t t, int c) const {
        return mesh.vertices[size_t(mesh.indices[size_t(t) * 4 + c])];
    }
    float Diagonal() const {
        double s = 0;
        for (int a = 0; a < 3; ++a)
            s += double(box.max[a] - box.min[a]) * (box.max[a] - box.min[a]);
        return float(std::sqrt(s));
    }
};

// A mesh of the given triangles (three corners each).
inline Mesh MakeMesh(const std::vector<Point3D>& corners) {
    Mesh m;
    m.vertices = corners;
    for (size_t t = 0; t < corners.size() / 3; ++t)
        for (int c = 0; c < 4; ++c) m.indices.push_back(c < 3 ? int32_t(3 * t + c) : 0);
    return m;
}

// The small scene of the operation tests: the square [-1, 1]^2 in z = 0 as
// two triangles sharing the diagonal from (-1,-1) to (1,1) (triangles 0 and
// 1), and a larger triangle in z = -1 (triangle 2), behind the square as seen
// from above.
inline std::vector<Point3D> SquareCorners() {
    return {{-1, -1, 0}, {1, -1, 0},  {1, 1, 0},  {-1, -1, 0}, {1, 1, 0},
            {-1, 1, 0},  {-2, -2, -1}, {2, -2, -1}, {0, 3, -1}};
}
inline Mesh Squares() { return MakeMesh(SquareCorners()); }

// Reference hit of a ray with one triangle, in double precision: the ray
// parameter and the weights of corners 0 and 1; margin is the smallest of
// the three weights (negative outside).
struct RefHit {
    int32_t triangle;
    double t, u, v, margin;
};

inline bool ReferenceHit(const Scene& s, int32_t tri, const double o[3], const double d[3],
                         RefHit* hit) {
    double v0[3], v1[3], v2[3];
    for (int a = 0; a < 3; ++a) {
        v0[a] = (&s.Corner(tri, 0).x)[a];
        v1[a] = (&s.Corner(tri, 1).x)[a];
        v2[a] = (&s.Corner(tri, 2).x)[a];
    }
    double e0[3], e1[3], so[3];
    for (int a = 0; a < 3; ++a) {
        e0[a] = v0[a] - v2[a];
        e1[a] = v1[a] - v2[a];
        so[a] = o[a] - v2[a];
    }
    auto cross = [](const double* a, const double* b, double* c) {
        c[0] = a[1] * b[2] - a[2] * b[1];
        c[1] = a[2] * b[0] - a[0] * b[2];
        c[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const double* a, const double* b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    double p[3], q[3];
    cross(d, e1, p);
    const double det = dot(e0, p);
    if (det == 0.0) return false;
    cross(so, e0, q);
    const double u = dot(so, p) / det, v = dot(d, q) / det, t = dot(e1, q) / det;
    *hit = {tri, t, u, v, std::min(std::min(u, v), 1.0 - u - v)};
    return true;
}

// All reference hits of a ray with t > tMin.
inline std::vector<RefHit> ReferenceHits(const Scene& s, const float of[3], const float df[3],
                                         double tMin) {
    const double o[3] = {of[0], of[1], of[2]}, d[3] = {df[0], df[1], df[2]};
    std::vector<RefHit> hits;
    for (int32_t t = 0; t < s.mesh.triangleCount(); ++t) {
        RefHit h;
        if (s.accel[size_t(t)].axisCode != 0 && ReferenceHit(s, t, o, d, &h) && h.t > tMin &&
            h.margin > -1e-3)
            hits.push_back(h);
    }
    return hits;
}

// Tolerances of the comparison with the reference: ray parameters are
// compared after scaling by the direction's length against the scene size.
struct Tolerance {
    double t;       // ray parameter
    double margin;  // barycentric weights near an edge are ambiguous
    double weight;  // agreement of u and v
};

inline Tolerance ToleranceFor(const Scene& s, const float d[3]) {
    const double len = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
    return {2e-5 * s.Diagonal() / len, 1e-4, 1e-3};
}

// Checks one nearest-hit result against the reference: a reported hit is a
// real hit of that triangle with matching t and weights, and no clearly
// nearer hit exists; a miss has no clear hit below the limit.
inline void ExpectNearest(const Scene& s, const float o[3], const float d[3], float tmax,
                          int32_t index, float t, float u, float v, double tMin,
                          const std::string& what) {
    const Tolerance tol = ToleranceFor(s, d);
    const std::vector<RefHit> hits = ReferenceHits(s, o, d, -1.0);
    if (index < 0) {
        for (const RefHit& h : hits)
            EXPECT_FALSE(h.margin > tol.margin && h.t > tMin + tol.t && h.t < tmax - tol.t)
                << what << ": missed triangle " << h.triangle << " at t " << h.t;
        return;
    }
    auto it = std::find_if(hits.begin(), hits.end(),
                           [&](const RefHit& h) { return h.triangle == index; });
    ASSERT_TRUE(it != hits.end()) << what << ": triangle " << index << " is not on the ray";
    EXPECT_GT(it->margin, -tol.margin) << what;
    EXPECT_NEAR(it->t, t, tol.t) << what << " triangle " << index;
    EXPECT_NEAR(it->u, u, tol.weight) << what << " triangle " << index;
    EXPECT_NEAR(it->v, v, tol.weight) << what << " triangle " << index;
    EXPECT_LT(t, tmax) << what;
    for (const RefHit& h : hits)
        EXPECT_FALSE(h.margin > tol.margin && h.t > tMin + tol.t && h.t < t - tol.t)
            << what << ": triangle " << h.triangle << " at " << h.t << " is nearer than " << index
            << " at " << t;
}

// Per-ray arrays of a packet in 64-byte aligned storage; `offset` elements
// into the storage, so that a test can force the single-ray path.
struct RayArrays {
    int32_t count, offset, layers;
    AlignedVector<float> ox, oy, oz, dx, dy, dz, distance, u, v;
    AlignedVector<int32_t> index;
    Vec3Planes origin, direction;
    float* bary[2];

    RayArrays(int32_t n, int32_t off = 0, int32_t layerCount = 1)
        : count(n), offset(off), layers(layerCount) {
        const size_t size = size_t(n) * size_t(layerCount) + size_t(off);
        for (auto* p : {&ox, &oy, &oz, &dx, &dy, &dz}) p->assign(size_t(n + off), 0.0f);
        for (auto* p : {&distance, &u, &v}) p->assign(size, 0.0f);
        index.assign(size, 0);
        Rebind();
    }
    void Rebind() {
        origin = {ox.data() + offset, oy.data() + offset, oz.data() + offset};
        direction = {dx.data() + offset, dy.data() + offset, dz.data() + offset};
        bary[0] = u.data() + offset;
        bary[1] = v.data() + offset;
    }
    float* dist() { return distance.data() + offset; }
    int32_t* idx() { return index.data() + offset; }
    void SetRay(int32_t i, const float o[3], const float d[3], float tmax) {
        const size_t k = size_t(i + offset);
        ox[k] = o[0], oy[k] = o[1], oz[k] = o[2];
        dx[k] = d[0], dy[k] = d[1], dz[k] = d[2];
        distance[k] = tmax;
    }
    void Origin(int32_t i, float o[3]) const {
        const size_t k = size_t(i + offset);
        o[0] = ox[k], o[1] = oy[k], o[2] = oz[k];
    }
    void Direction(int32_t i, float d[3]) const {
        const size_t k = size_t(i + offset);
        d[0] = dx[k], d[1] = dy[k], d[2] = dz[k];
    }
    // Element of ray i in layer L (from 0) of an output array.
    size_t At(int32_t i, int32_t layer = 0) const {
        return size_t(offset) + size_t(layer) * size_t(count) + size_t(i);
    }
};

// Directions of a pinhole camera at `eye` looking down -z at the scene box:
// width x height rays through a window that covers the box.
inline void CameraRays(const Scene& s, const float eye[3], int32_t width, int32_t height,
                       RayArrays* r) {
    const BoundBox& b = s.box;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const float tx = b.min[0] + (b.max[0] - b.min[0]) * (float(x) + 0.5f) / float(width);
            const float ty = b.max[1] - (b.max[1] - b.min[1]) * (float(y) + 0.5f) / float(height);
            const float tz = 0.5f * (b.min[2] + b.max[2]);
            const float d[3] = {tx - eye[0], ty - eye[1], tz - eye[2]};
            r->SetRay(y * width + x, eye, d, 1e30f);
        }
}

// An eye point in front of the scene (the meshes face +z).
inline void EyeInFront(const Scene& s, float eye[3]) {
    const BoundBox& b = s.box;
    eye[0] = 0.5f * (b.min[0] + b.max[0]) + 0.1f * (b.max[0] - b.min[0]);
    eye[1] = 0.5f * (b.min[1] + b.max[1]) + 0.05f * (b.max[1] - b.min[1]);
    eye[2] = b.max[2] + 1.5f * (b.max[2] - b.min[2]);
}

}  // namespace lumrtest
