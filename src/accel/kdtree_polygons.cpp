// SPDX-License-Identifier: Apache-2.0
#include "accel/kdtree_polygons.h"

#include <cstring>
#include <utility>

namespace lumr {
namespace sah {
namespace {

// For each axis, finds the position of a highest and a lowest vertex and packs them 5 bits each:
// highest at bit 5a, lowest at bit 15+5a. Strict comparisons keep the earliest vertex on ties.
// Example: axis-0 coordinates 2, 5, 1 give highest 1 and lowest 2, so bits 0..4 hold 1 and bits
// 15..19 hold 2.
uint32_t ExtremeWord(const VertexRef* v, int n) {
    uint32_t word = 0;
    for (int a = 0; a < 3; ++a) {
        int highest = 0, lowest = 0;
        for (int i = 1; i < n; ++i) {
            const float c = Coordinate(*v[i].point, a);
            if (c > Coordinate(*v[highest].point, a)) highest = i;
            if (c < Coordinate(*v[lowest].point, a)) lowest = i;
        }
        word |= uint32_t(highest) << (5 * a) | uint32_t(lowest) << (15 + 5 * a);
    }
    return word;
}

// Strict on both sides, so an end lying on the plane is not a crossing and gets no duplicate cut
// vertex; a NaN coordinate never crosses.
bool Crosses(float a, float b, float plane) {
    return (a < plane && b > plane) || (a > plane && b < plane);
}

}  // namespace

PolygonBounds BoundsOf(const Polygon& p) {
    PolygonBounds b;
    for (int a = 0; a < 3; ++a) {
        b.lo[a] = OrderKey(p.lo(a));
        b.hi[a] = OrderKey(p.hi(a));
    }
    return b;
}

// The free-list heads point into the released pool, so they are cleared with it.
void PolygonPieces::Release() {
    vertices_.Release();
    vertexArrays_.Release();
    for (VertexRef*& list : freeArrays_) list = nullptr;
}

// Reuses a freed array of exactly n entries, popped through its first entry's nextFree; otherwise
// a new one comes from the pool, charged to the budget.
Status PolygonPieces::TakeVertexArray(int n, VertexRef** out) {
    if (VertexRef* a = freeArrays_[n]) {
        freeArrays_[n] = a->nextFree;
        *out = a;
        return StatusOk;
    }
    return vertexArrays_.Take(n, budget_, out);
}

// The point where edge a -> b (a being the earlier vertex in the polygon's
// cyclic order) meets the plane at value plane on axis: computed in
// double from a, rounded once, with the plane coordinate exact.
Status PolygonPieces::CutVertex(const Point3D* a, const Point3D* b, int axis, float plane,
                                const Point3D** out) {
    Point3D* v = vertices_.Push(1);
    if (!v) return StatusAllocFailed;
    const double ca = Coordinate(*a, axis);
    // Callers only cut edges that cross the plane, so the ends differ on axis and the denominator
    // is nonzero.
    const double t =
        (static_cast<double>(plane) - ca) / (static_cast<double>(Coordinate(*b, axis)) - ca);
    float c[3];
    for (int k = 0; k < 3; ++k) {
        const double ak = Coordinate(*a, k);
        c[k] = static_cast<float>(ak + (static_cast<double>(Coordinate(*b, k)) - ak) * t);
    }
    // Overwriting the rounded coordinate keeps the vertex exactly on the plane, so a later Cut at
    // the same x sends it to both pieces.
    c[axis] = plane;
    *v = Point3D{c[0], c[1], c[2]};
    *out = v;
    return StatusOk;
}

Status PolygonPieces::MakePolygon(int32_t triangle, const VertexRef* v, int n, Polygon* p) {
    // The count must fit the kVertexCountBits low bits of triangleAndCount.
    if (n > kMaxPolygonVertices) return StatusInternalError;
    VertexRef* array;
    Status st = TakeVertexArray(n, &array);
    if (st != StatusOk) return st;
    std::memcpy(array, v, sizeof(VertexRef) * static_cast<size_t>(n));
    // Example: triangle 7 with 4 vertices gives 7 << 5 | 4 = 228.
    p->triangleAndCount =
        static_cast<uint32_t>(triangle) << kVertexCountBits | static_cast<uint32_t>(n);
    p->extremes = ExtremeWord(array, n);
    p->vertices = array;
    return StatusOk;
}

Status PolygonPieces::ClipToBox(const BoundBox& box, VertexRef* v, int* n) {
    // Stops early once fewer than 3 vertices remain: the polygon is dropped.
    for (int axis = 0; axis < 3 && *n >= 3; ++axis) {
        const float lower = box.min[axis], upper = box.max[axis];
        // Each edge adds at most its start vertex and two crossings.
        VertexRef out[3 * kMaxPolygonVertices];
        int m = 0;
        for (int i = 0; i < *n; ++i) {
            const Point3D* a = v[i].point;
            const Point3D* b = v[i + 1 < *n ? i + 1 : 0].point;
            const float ca = Coordinate(*a, axis), cb = Coordinate(*b, axis);
            if (lower <= ca && ca <= upper) out[m++].point = a;
            // Crossings in their order along the edge from a to b.
            float planes[2] = {lower, upper};
            // When the edge runs downward the upper plane is met first; ca = 5, cb = -5 against
            // [0, 1] gives the cut at 1, then at 0.
            if (cb < ca) std::swap(planes[0], planes[1]);
            for (float plane : planes) {
                if (!Crosses(ca, cb, plane)) continue;
                Status st = CutVertex(a, b, axis, plane, &out[m++].point);
                if (st != StatusOk) return st;
            }
        }
        if (m > kMaxPolygonVertices) return StatusInternalError;
        std::memcpy(v, out, sizeof(VertexRef) * static_cast<size_t>(m));
        *n = m;
    }
    return StatusOk;
}

Status PolygonPieces::Cut(const Polygon& p, int axis, float x, Polygon* lowerPiece,
                          Polygon* upperPiece) {
    // Each edge adds its start vertex and at most one crossing.
    VertexRef lower[2 * kMaxPolygonVertices], upper[2 * kMaxPolygonVertices];
    int nl = 0, nu = 0;
    const int n = p.count();
    for (int i = 0; i < n; ++i) {
        const Point3D* a = p.vertices[i].point;
        const Point3D* b = p.vertices[i + 1 < n ? i + 1 : 0].point;
        const float ca = Coordinate(*a, axis), cb = Coordinate(*b, axis);
        // The negated tests send a vertex on x to both pieces, and a NaN coordinate too.
        if (!(ca > x)) lower[nl++].point = a;
        if (!(ca < x)) upper[nu++].point = a;
        if (Crosses(ca, cb, x)) {
            const Point3D* v;
            Status st = CutVertex(a, b, axis, x, &v);
            if (st != StatusOk) return st;
            lower[nl++].point = v;
            upper[nu++].point = v;
        }
    }
    Status st = MakePolygon(p.triangle(), lower, nl, lowerPiece);
    if (st != StatusOk) return st;
    return MakePolygon(p.triangle(), upper, nu, upperPiece);
}

}  // namespace sah
}  // namespace lumr
