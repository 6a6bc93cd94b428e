// SPDX-License-Identifier: Apache-2.0
// The polygons of the SAH build: the pieces of the triangles that lie in a
// node's cell, their vertex arrays (reused through free lists) and their
// cutting by a split plane or by the clip box. Cut vertices are computed in
// double from the edge's ends and rounded once.
#pragma once

#include <cstdint>

#include "accel/kdtree_memory.h"
#include "accel/kdtree_sort.h"
#include "frame/records.h"
#include "lumr.h"

namespace lumr {
namespace sah {

// A polygon's vertex count and extreme-vertex positions take 5 bits each.
// Exact pieces of a triangle have at most 9 vertices; rounding of cut
// vertices can add a few, and more than this is reported as an internal error.
constexpr int kVertexCountBits = 5;
constexpr int kMaxPolygonVertices = (1 << kVertexCountBits) - 1;  // 31

// One entry of a polygon's vertex array; free arrays are chained through
// their first entry.
union VertexRef {
    const Point3D* point;
    VertexRef* nextFree;
};

// A piece of a triangle inside the node being processed (12 bytes on a
// 32-bit target).
struct Polygon {
    uint32_t triangleAndCount;  // triangle index << kVertexCountBits | vertex count
    // For each axis a: bits 5a.. position of a highest vertex, bits 15+5a..
    // position of a lowest one.
    uint32_t extremes;
    VertexRef* vertices;

    int32_t triangle() const { return static_cast<int32_t>(triangleAndCount >> kVertexCountBits); }
    int count() const { return static_cast<int>(triangleAndCount & kMaxPolygonVertices); }
    float lo(int a) const {
        return Coordinate(*vertices[(extremes >> (15 + 5 * a)) & 31u].point, a);
    }
    float hi(int a) const { return Coordinate(*vertices[(extremes >> (5 * a)) & 31u].point, a); }
};

// The order keys of a polygon's lowest and highest coordinate on each axis.
struct PolygonBounds {
    uint32_t lo[3];
    uint32_t hi[3];
};

PolygonBounds BoundsOf(const Polygon& p);

// The cut vertices and the vertex arrays of the build's polygons, charged
// to its budget.
class PolygonPieces {
public:
    explicit PolygonPieces(Budget* budget) : budget_(*budget) {}
    ~PolygonPieces() { Release(); }

    void UseLargePages() { vertexArrays_.UseLargePages(); }
    // Room for `capacity` cut vertices.
    bool Allocate(int64_t capacity, bool largePages) {
        return vertices_.Allocate(capacity, largePages);
    }
    void Release();

    // The cut vertices are a stack: those made after vertexTop() are
    // dropped by ResetVertexTop.
    int64_t vertexTop() const { return vertices_.top(); }
    void ResetVertexTop(int64_t top) { vertices_.ResetTop(top); }

    // Stores a polygon of n vertex pointers into *p with a new vertex array.
    Status MakePolygon(int32_t triangle, const VertexRef* v, int n, Polygon* p);
    // Gives p's vertex array back for reuse.
    void ReleaseVertexArray(const Polygon& p) {
        p.vertices[0].nextFree = freeArrays_[p.count()];
        freeArrays_[p.count()] = p.vertices;
    }
    // Cuts the polygon v[0 .. n) down to the box, axis x, y, z in turn, each
    // against both planes in one pass; n < 3 means it was dropped.
    Status ClipToBox(const BoundBox& box, VertexRef* v, int* n);
    // Cuts polygon p at x on axis into a lower and an upper piece: vertices
    // below x go to the lower piece, above to the upper, on x to both, and
    // the points where edges cross x to both.
    Status Cut(const Polygon& p, int axis, float x, Polygon* lowerPiece, Polygon* upperPiece);

private:
    Status TakeVertexArray(int n, VertexRef** out);
    Status CutVertex(const Point3D* a, const Point3D* b, int axis, float plane,
                     const Point3D** out);

    Budget& budget_;
    Arena<Point3D> vertices_;
    ChunkPool<VertexRef, 4> vertexArrays_;
    VertexRef* freeArrays_[kMaxPolygonVertices + 1] = {};
};

}  // namespace sah
}  // namespace lumr
