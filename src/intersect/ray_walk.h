// SPDX-License-Identifier: Apache-2.0
// The single-ray intersection machinery shared by every intersection
// operation: the ray/triangle test over TriangleAccel records and the
// front-to-back kd-tree walk. The walk is written once; what differs between
// nearest hits, layered hits and occlusion is the leaf policy it is given.
#pragma once

#include <cmath>
#include <cstdint>

#include "accel/kdtree_node.h"
#include "lumr.h"

namespace lumr {

// Direction components at most this small count as zero for the box cut.
constexpr float kDirEpsilon = 0x1p-23f;  // 1.1920929e-7
// Inverse used for a zero-like direction component.
constexpr float kSubstituteInverse = 0x1.47ae14p+16f;  // 83886.078125, bits 0x47A3D70A
// Added to the box exit so that hits on the far box face are kept.
constexpr float kExitPad = 0x1.a36e2ep-14f;  // 1e-4, bits 0x38D1B717
// Split tolerance of the walk.
constexpr float kSplitEpsilon = 0x1.4f8b58p-17f;  // 1e-5, bits 0x3727C5AC
// Below this |dn| a ray runs parallel to the triangle's plane.
constexpr float kParallelEpsilon = 0x1.4p-20f;  // 1.1920929e-6
// Margin by which a later hit must be nearer to replace the current one.
constexpr float kHitMargin = 0x1.4f8b58p-17f;  // 1e-5, bits 0x3727C5AC
// Depth limit of the builder: a walk pushes at most one entry per level.
constexpr int kWalkStackSize = 50;

// SSE rules: the second operand when either is NaN.
inline float MinF(float a, float b) { return a < b ? a : b; }
inline float MaxF(float a, float b) { return a > b ? a : b; }

// A ray as the walk and the triangle test see it.
struct Ray {
    float o[3];
    float d[3];
    float inv[3];
    bool negative[3];
};

// Numerators of the hit: t = tn / dn, and the weights of corners 0 and 1 are
// b / dn and g / dn.
struct PlaneHit {
    float tn, dn, b, g;
};

// Axes of a record: projection axis k and the two others, u < w.
struct RecordAxes {
    int k, u, w;
    explicit RecordAxes(uint32_t code)
        : k(static_cast<int>((code >> 4) & 3u)),
          u(static_cast<int>((code >> 2) & 3u)),
          w(static_cast<int>(code & 3u)) {}
};

// Plane and edge tests of one ray against one record, in a fixed order
// of operations. Points on an edge or a corner are inside; a NaN product is
// outside. With kParallelTest, |dn| below kParallelEpsilon is no hit.
template <bool kParallelTest>
inline bool RayTriangle(const TriangleAccel& r, const float o[3], const float d[3], PlaneHit* hit) {
    const RecordAxes ax(r.axisCode);
    const float dn = (r.normalU * d[ax.u] + r.normalW * d[ax.w]) + d[ax.k];
    if (kParallelTest && std::fabs(dn) < kParallelEpsilon) return false;
    const float au = r.originU - o[ax.u];
    const float aw = r.originW - o[ax.w];
    const float tn = ((r.originK + r.normalU * au) + r.normalW * aw) - o[ax.k];
    const float hu = d[ax.u] * tn - au * dn;
    const float hw = (0.0f - aw * dn) + d[ax.w] * tn;
    const float b = r.edge1W * hu - r.edge1U * hw;
    const float g = r.edge0U * hw - r.edge0W * hu;
    const float a = (dn - b) - g;
    if (!(a * b >= 0.0f) || !(b * g >= 0.0f) || !(a * g >= 0.0f)) return false;
    *hit = {tn, dn, b, g};
    return true;
}

// The triangles of a leaf in visiting order: inline ones are unpacked into
// `inlined`, a list leaf points into the tree's index lists.
inline int32_t LeafTriangles(const KdNode& leaf, int32_t (&inlined)[3], const int32_t** list) {
    if (leaf.isInlineLeaf()) {
        *list = inlined;
        return leaf.inlineTriangles(inlined);
    }
    *list = leaf.triangleList();
    return leaf.triangleCount();
}

// Calls visit(t) for every triangle of a leaf in list order until it returns
// true; returns whether it did.
template <class Visit>
inline bool VisitLeaf(const KdNode& leaf, Visit&& visit) {
    int32_t inlined[3];
    const int32_t* list;
    const int32_t count = LeafTriangles(leaf, inlined, &list);
    for (int32_t i = 0; i < count; ++i)
        if (visit(list[i])) return true;
    return false;
}

// Front-to-back walk of one ray over the cell interval [tnear, tfar].
// The leaf policy provides:
//   bool operator()(int32_t triangle)  tests one triangle; true ends the walk
//   float Limit() const                the walk ends after a leaf whose exit
//                                      is not below this (the nearest hit)
template <class Leaf>
void WalkRay(const KDTreeNode* root, const Ray& ray, float tnear, float tfar, float splitEpsilon,
             Leaf& leaf) {
    struct Entry {
        const KdNode* node;
        float tfar;
    } stack[kWalkStackSize];
    int depth = 0;
    const KdNode* node = AsKdNode(root);
    for (;;) {
        while (!node->isLeaf()) {
            const int a = node->splitAxis();
            const float ts = (node->splitPosition() - ray.o[a]) * ray.inv[a];
            const KdNode* pair = node->childPair();
            const KdNode* nearChild = pair + (ray.negative[a] ? 1 : 0);
            const KdNode* farChild = pair + (ray.negative[a] ? 0 : 1);
            if (tnear - ts > splitEpsilon) {
                node = farChild;
            } else if (ts - tfar > splitEpsilon) {
                node = nearChild;
            } else {
                // A tree deeper than the builder makes loses far cells
                // rather than overrunning the stack.
                if (depth < kWalkStackSize) stack[depth++] = {farChild, tfar};
                tfar = MaxF(tnear, MinF(ts, tfar));
                node = nearChild;
            }
        }
        if (VisitLeaf(*node, leaf)) return;
        if (depth == 0 || tfar >= leaf.Limit()) return;
        tnear = tfar;
        --depth;
        node = stack[depth].node;
        tfar = stack[depth].tfar;
    }
}

}  // namespace lumr
