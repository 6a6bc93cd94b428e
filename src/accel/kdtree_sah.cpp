// SPDX-License-Identifier: Apache-2.0
// Surface-area-heuristic kd-tree build.
//
// Nodes are processed depth-first. For each node the split search sorts the
// extents of its polygons on each axis into start, end and planar events and
// sweeps them once, carrying the counts of polygons below and above along;
// the cheapest candidate is taken when it beats the cost of a leaf. Polygons
// that straddle the chosen plane are cut there exactly, so every node holds
// the pieces of its triangles that lie in its cell.
//
// Memory: polygon records and cut vertices live in two arenas used as stacks;
// node records, leaf index lists and polygon vertex arrays come from pools of
// 16 MiB chunks. All of it is charged against the caller's limit at the
// documented record sizes. The record arena holds only live lists: those of
// the pending nodes, bottom to top in the order they were set aside, and the
// current node's on top. A split writes its children's lists over its own,
// a leaf's list is dropped with it. Cut vertices are referenced from pieces
// in any of those lists, so the vertex arena is taken back only when a
// pending node is resumed: everything made after it was set aside belongs to
// its finished sibling's subtree.
//
// Two stacks speed the work up and are not charged (a failure to allocate
// them is StatusOutOfMemory): the sorted events that nodes of up to
// kKeptEventsMaxPolygons polygons hand down to their children, and, for the
// larger nodes above them, their polygons' bounds beside the record arena.
// Nor is the room a small build's blocks take in addition to start on large
// pages (see AllocateWorkingMemory).
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "accel/kdtree_build.h"
#include "accel/kdtree_memory.h"
#include "accel/kdtree_sort.h"
#include "accel/kdtree_split_search.h"
#include "frame/alloc.h"
#include "frame/records.h"

namespace lumr {
namespace {

constexpr int kMaxPending = 50;  // one per level of the deepest tree
// A polygon's vertex count and extreme-vertex positions take 5 bits each.
// Exact pieces of a triangle have at most 9 vertices; rounding of cut
// vertices can add a few, and more than this is reported as an internal error.
constexpr int kVertexCountBits = 5;
constexpr int kMaxPolygonVertices = (1 << kVertexCountBits) - 1;  // 31
// Triangle numbers share a 32-bit word with the vertex count of their
// polygons, so a build numbers at most 2^27 triangles.
constexpr int64_t kMaxSahTriangles = int64_t(1) << (32 - kVertexCountBits);

// Documented sizes of the build's records, on which the memory budget is
// counted whatever their native size.
constexpr int kPolygonRecordBytes = 12;
constexpr int kVertexBytes = 12;
constexpr int kNodePairBytes = 24;
constexpr int kEventBytes = 4;
// Start, end and planar events and the sort's scratch: four arrays of one
// event per triangle.
constexpr int kEventArrays = 4;
// The arenas are sized for three polygon records per triangle and four cut
// vertices per vertex, rounded down to whole chunks, plus one chunk.
constexpr int64_t kPolygonArenaBytesPerTriangle = 3 * kPolygonRecordBytes;  // 36
constexpr int64_t kVertexArenaBytesPerVertex = 4 * kVertexBytes;            // 48
// The smallest limit a build accepts: the caller's vertices once more, the
// event arrays and the polygon arena per triangle, and 32 MiB + 244 bytes of
// fixed working memory.
constexpr int64_t kMinimumBytesPerVertex = kVertexBytes;  // 12
constexpr int64_t kMinimumBytesPerTriangle =
    kEventArrays * kEventBytes + kPolygonArenaBytesPerTriangle;  // 52
constexpr int64_t kMinimumFixedBytes = (int64_t(32) << 20) + 244;
// Bookkeeping of a build (its state and the pending-node stack), charged
// once before the arrays.
constexpr int64_t kBookkeepingCharge = 204;

// Nodes of at most this many polygons keep their sorted events from one
// node to its children (see NodeEvents); larger ones sort theirs afresh on
// each axis. The bound keeps the kept events of the pending nodes small.
constexpr int64_t kKeptEventsMaxPolygons = 16384;
// Builds of up to this many triangles start their stacks and chunks on large
// pages (see AllocateWorkingMemory).
constexpr int64_t kLargePageMaxTriangles = int64_t(1) << 18;

constexpr float kMinExtent = 1e-5f;
constexpr double kLeafCostFloor = 9.999999747378752e-6;
constexpr double kTraversalScale = 0.5057569742202759;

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

// The order keys of a polygon's lowest and highest coordinate on each axis.
struct PolygonBounds {
    uint32_t lo[3];
    uint32_t hi[3];
};

PolygonBounds BoundsOf(const Polygon& p) {
    PolygonBounds b;
    for (int a = 0; a < 3; ++a) {
        b.lo[a] = OrderKey(p.lo(a));
        b.hi[a] = OrderKey(p.hi(a));
    }
    return b;
}

struct NodePair {
    BuildNode child[2];
};

// The events of a node on all three axes, sorted, tagged with the place of
// their polygon in the node's list, and kept in the event stack: for each
// axis its starts, ends and planar events, one list after the other. A split
// hands them down to the children: the events of polygons that go whole to
// a side stay in order, only those of the cut pieces are new and sorted.
struct NodeEvents {
    int64_t base = -1;  // first event in the event stack; -1: none kept
    int32_t starts[3] = {};
    int32_t planar[3] = {};

    bool kept() const { return base >= 0; }
    int64_t size() const {
        int64_t n = 0;
        for (int a = 0; a < 3; ++a) n += 2 * int64_t(starts[a]) + planar[a];
        return n;
    }
    // The lists of axis, in stack places: starts at [0], ends at [1],
    // planar events at [2].
    void Lists(int axis, int64_t place[3]) const {
        int64_t p = base;
        for (int a = 0; a < axis; ++a) p += 2 * int64_t(starts[a]) + planar[a];
        place[0] = p;
        place[1] = p + starts[axis];
        place[2] = p + 2 * int64_t(starts[axis]);
    }
};

// A node to process: its record, cell, depth, polygon list in the arena and
// kept events, if any.
struct Work {
    BuildNode* node;
    float min[3];
    float max[3];
    int32_t depth;
    int64_t first;
    int64_t count;
    NodeEvents events;
    bool bounded;  // the bounds of its polygons are kept (see SahBuilder::bounds_)
};

// A node set aside, and the tops of the vertex arena and of the event stack
// when it was. Its list is the highest one below the current node's, so
// resuming it frees every record above its list; its events likewise.
struct Pending {
    Work work;
    int64_t vertexTop;
    int64_t eventTop;
};

// The sides a polygon of a node goes to when the node is split: its place in
// the list of child 0 (high word) and of child 1 (low word), each plus one,
// 0 for a side it does not go to. A cut polygon goes to both.
using PolygonSides = uint64_t;
constexpr uint32_t kNoSide = 0;
inline uint32_t SideOf(PolygonSides s, int child) {
    return child == 0 ? static_cast<uint32_t>(s >> 32) : static_cast<uint32_t>(s);
}

// Merges the sorted runs a[0 .. na) and b[0 .. nb) into out, where b lies at
// out + na: no element of b is overwritten before it has been read.
void MergeInto(const TaggedEvent* a, int64_t na, TaggedEvent* out, int64_t nb) {
    const TaggedEvent* b = out + na;
    int64_t i = 0, j = 0, w = 0;
    // Without a branch on which run gives the next event: the order of the
    // keys is data, which a branch predictor cannot learn.
    while (i < na && j < nb) {
        const TaggedEvent x = a[i], y = b[j];
        const bool fromB = EventKey(y) < EventKey(x);
        out[w++] = fromB ? y : x;
        j += fromB;
        i += !fromB;
    }
    while (i < na) out[w++] = a[i++];
}

bool Crosses(float a, float b, float plane) {
    return (a < plane && b > plane) || (a > plane && b < plane);
}

class SahBuilder {
public:
    SahBuilder(const Point3D* vertex, const int32_t* triangleVertex, int32_t vertexCount,
               int32_t triangleCount, const SahParams& params)
        : vertex_(vertex),
          triangleVertex_(triangleVertex),
          vertexCount_(vertexCount),
          triangleCount_(triangleCount),
          maxDepth_(params.maxDepth),
          clipBox_(params.clipBox),
          budget_(params.memoryLimit - kBookkeepingCharge) {
        // (10 - 9p) x 0.5057569742202759 in double, rounded once.
        traversalFactor_ = static_cast<float>(
            (10.0 - 9.0 * static_cast<double>(params.subdivisionFactor)) * kTraversalScale);
    }

    ~SahBuilder() { ReleaseWorkingMemory(); }

    Status Build(KDTreeNode** tree, int32_t* treeSize) {
        Status st = Run();
        if (st != StatusOk) return st;
        ReleaseWorkingMemory();
        return WriteTree(root_, tree, treeSize);
    }

private:
    Status Run() {
        root_.kind = BuildNode::kLeaf;
        root_.count = 0;
        root_.list = nullptr;
        // Without vertices no triangle can be named: the tree is one empty leaf.
        if (triangleCount_ == 0 || vertexCount_ == 0) return StatusOk;
        Status st = AllocateWorkingMemory();
        if (st != StatusOk) return st;
        Work root;
        st = MakeRootPolygons(&root);
        if (st != StatusOk || root.count == 0) return st;
        return ProcessNodes(root);
    }

    Status AllocateWorkingMemory() {
        const int64_t t = triangleCount_, v = vertexCount_;
        // A small build fills only the front of its stacks and chunks, and
        // its event stack throughout, again on every growth: there a page
        // fault costs more than the work done in the page. Large pages save
        // most faults for up to 2 MiB more per block (six blocks). Large
        // builds spend little on them and do not pay the extra memory.
        const bool largePages = t <= kLargePageMaxTriangles;
        if (largePages) {
            keptEvents_.UseLargePages();
            nodePairs_.UseLargePages();
            indexLists_.UseLargePages();
            vertexArrays_.UseLargePages();
        }
        budget_.ChargeFixed(kEventArrays * kEventBytes * t);
        for (uint32_t*& events : events_) {
            events = AllocateArray<uint32_t>(t);
            if (!events) return StatusOutOfMemory;
        }
        const int64_t polygonBytes =
            ((kPolygonArenaBytesPerTriangle * t) & ~(kChunkBytes - 1)) + kChunkBytes;
        budget_.ChargeFixed(polygonBytes);
        if (!polygons_.Allocate(polygonBytes / kPolygonRecordBytes, largePages))
            return StatusOutOfMemory;
        const int64_t vertexBytes =
            ((kVertexArenaBytesPerVertex * v) & ~(kChunkBytes - 1)) + kChunkBytes;
        budget_.ChargeFixed(vertexBytes);
        if (!vertices_.Allocate(vertexBytes / kVertexBytes, largePages)) return StatusOutOfMemory;
        return StatusOk;
    }

    void ReleaseWorkingMemory() {
        keptEvents_.Release();
        bounds_.Release();
        for (uint32_t*& events : events_) {
            FreeBlock(events);
            events = nullptr;
        }
        polygons_.Release();
        vertices_.Release();
        vertexArrays_.Release();
        for (VertexRef*& list : freeArrays_) list = nullptr;
    }

    // ---- vertex arrays and cut vertices ----

    Status TakeVertexArray(int n, VertexRef** out) {
        if (VertexRef* a = freeArrays_[n]) {
            freeArrays_[n] = a->nextFree;
            *out = a;
            return StatusOk;
        }
        return vertexArrays_.Take(n, budget_, out);
    }

    void ReleaseVertexArray(const Polygon& p) {
        p.vertices[0].nextFree = freeArrays_[p.count()];
        freeArrays_[p.count()] = p.vertices;
    }

    // The point where edge a -> b (a being the earlier vertex in the polygon's
    // cyclic order) meets the plane at value plane on axis: computed in
    // double from a, rounded once, with the plane coordinate exact.
    Status CutVertex(const Point3D* a, const Point3D* b, int axis, float plane,
                     const Point3D** out) {
        Point3D* v = vertices_.Push(1);
        if (!v) return StatusAllocFailed;
        const double ca = Coordinate(*a, axis);
        const double t =
            (static_cast<double>(plane) - ca) / (static_cast<double>(Coordinate(*b, axis)) - ca);
        float c[3];
        for (int k = 0; k < 3; ++k) {
            const double ak = Coordinate(*a, k);
            c[k] = static_cast<float>(ak + (static_cast<double>(Coordinate(*b, k)) - ak) * t);
        }
        c[axis] = plane;
        *v = Point3D{c[0], c[1], c[2]};
        *out = v;
        return StatusOk;
    }

    // Stores a polygon of n vertex pointers into *p with a new vertex array.
    Status MakePolygon(int32_t triangle, const VertexRef* v, int n, Polygon* p) {
        if (n > kMaxPolygonVertices) return StatusInternalError;
        VertexRef* array;
        Status st = TakeVertexArray(n, &array);
        if (st != StatusOk) return st;
        std::memcpy(array, v, sizeof(VertexRef) * static_cast<size_t>(n));
        p->triangleAndCount =
            static_cast<uint32_t>(triangle) << kVertexCountBits | static_cast<uint32_t>(n);
        p->extremes = ExtremeWord(array, n);
        p->vertices = array;
        return StatusOk;
    }

    // ---- root ----

    Status MakeRootPolygons(Work* root) {
        root->node = &root_;
        root->depth = 0;
        root->first = polygons_.top();
        // The bounds are kept from the start when the root may be too large
        // to keep its events.
        root->bounded = triangleCount_ > kKeptEventsMaxPolygons;
        if (root->bounded && !bounds_.Reserve(triangleCount_)) return StatusOutOfMemory;
        if (clipBox_) {
            for (int a = 0; a < 3; ++a) {
                root->min[a] = clipBox_->min[a];
                root->max[a] = clipBox_->max[a];
            }
        } else {
            RootRange(root->min, root->max);
        }
        for (int32_t t = 0; t < triangleCount_; ++t) {
            const int32_t* corner = triangleVertex_ + kTriangleStride * t;
            VertexRef v[3 * kMaxPolygonVertices];
            for (int k = 0; k < 3; ++k) v[k].point = &vertex_[corner[k]];
            int n = 3;
            const int64_t vertexTop = vertices_.top();
            if (clipBox_) {
                Status st = ClipToBox(v, &n);
                if (st != StatusOk) return st;
                if (n < 3) {
                    vertices_.ResetTop(vertexTop);  // the triangle is dropped
                    continue;
                }
            }
            Polygon* p = polygons_.Push(1);
            if (!p) return StatusAllocFailed;
            Status st = MakePolygon(t, v, n, p);
            if (st != StatusOk) return st;
            if (root->bounded) *bounds_.at(polygons_.top() - 1) = BoundsOf(*p);
        }
        root->count = polygons_.top() - root->first;
        return StatusOk;
    }

    // The root cell: componentwise minimum and maximum over all vertices,
    // starting from the first vertex; a NaN bound is replaced by the next
    // coordinate, so NaNs are skipped unless every coordinate is NaN. (The
    // scene box's range starts from the largest float instead.)
    void RootRange(float lo[3], float hi[3]) const {
        for (int a = 0; a < 3; ++a) {
            lo[a] = Coordinate(vertex_[0], a);
            hi[a] = lo[a];
        }
        for (int32_t i = 1; i < vertexCount_; ++i) {
            for (int a = 0; a < 3; ++a) {
                const float c = Coordinate(vertex_[i], a);
                if (c < lo[a] || lo[a] != lo[a]) lo[a] = c;
                if (c > hi[a] || hi[a] != hi[a]) hi[a] = c;
            }
        }
    }

    // Cuts the polygon v[0 .. n) down to the clip box, axis x, y, z in turn,
    // each against both planes in one pass; n < 3 means it was dropped.
    Status ClipToBox(VertexRef* v, int* n) {
        for (int axis = 0; axis < 3 && *n >= 3; ++axis) {
            const float lower = clipBox_->min[axis], upper = clipBox_->max[axis];
            VertexRef out[3 * kMaxPolygonVertices];
            int m = 0;
            for (int i = 0; i < *n; ++i) {
                const Point3D* a = v[i].point;
                const Point3D* b = v[i + 1 < *n ? i + 1 : 0].point;
                const float ca = Coordinate(*a, axis), cb = Coordinate(*b, axis);
                if (lower <= ca && ca <= upper) out[m++].point = a;
                // Crossings in their order along the edge from a to b.
                float planes[2] = {lower, upper};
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

    // ---- node processing ----

    Status ProcessNodes(Work current) {
        for (;;) {
            if (current.depth < maxDepth_ && !current.events.kept() &&
                current.count <= kKeptEventsMaxPolygons) {
                Status st = KeepEvents(&current);
                if (st != StatusOk) return st;
            }
            int axis;
            SplitChoice choice;
            if (!ChooseSplit(current, &axis, &choice)) {
                Status st = MakeLeaf(current);
                if (st != StatusOk) return st;
                if (pendingCount_ == 0) return StatusOk;
                const Pending& next = pending_[--pendingCount_];
                polygons_.ResetTop(next.work.first + next.work.count);
                vertices_.ResetTop(next.vertexTop);
                keptEvents_.ResetTop(next.eventTop);
                current = next.work;
                continue;
            }
            NodePair* pair;
            Status st = nodePairs_.Take(1, budget_, &pair);
            if (st != StatusOk) return st;
            BuildNode& node = *current.node;
            node.kind = axis;
            node.split = choice.position;
            node.children = pair->child;

            Work below = current, above = current;
            below.node = &pair->child[0];
            above.node = &pair->child[1];
            below.max[axis] = choice.position;
            above.min[axis] = choice.position;
            below.depth = above.depth = current.depth + 1;
            if (choice.below == 0 || choice.above == 0) {
                // One side is empty; the other keeps the whole list.
                Work& empty = choice.below == 0 ? below : above;
                empty.node->kind = BuildNode::kLeaf;
                empty.node->count = 0;
                empty.node->list = nullptr;
                current = choice.below == 0 ? above : below;
                continue;
            }
            st = current.events.kept() ? SplitKeepingEvents(current, axis, choice, &below, &above)
                                       : Distribute(current, axis, choice, &below, &above, nullptr);
            if (st != StatusOk) return st;
            pending_[pendingCount_++] = Pending{below, vertices_.top(), keptEvents_.top()};
            current = above;
        }
    }

    // Leaf or split: fills axis and choice and returns true for a split.
    bool ChooseSplit(const Work& w, int* axis, SplitChoice* choice) {
        if (w.depth >= maxDepth_) return false;
        float extent[3];
        for (int a = 0; a < 3; ++a) extent[a] = w.max[a] - w.min[a];
        const double n = static_cast<double>(w.count);
        const double halfArea =
            static_cast<double>(extent[0]) * (static_cast<double>(extent[1]) + extent[2]) +
            static_cast<double>(extent[1]) * extent[2];
        const double parentCost = n * halfArea;
        const double scaled = static_cast<double>(traversalFactor_) * parentCost;
        const double threshold = scaled > kLeafCostFloor ? scaled : kLeafCostFloor;

        double cost[3] = {parentCost, parentCost, parentCost};
        SplitChoice found[3];
        for (int a = 0; a < 3; ++a) {
            if (extent[a] <= kMinExtent) continue;
            if (extent[(a + 1) % 3] <= kMinExtent && extent[(a + 2) % 3] <= kMinExtent) continue;
            const float ea = extent[(a + 1) % 3], eb = extent[(a + 2) % 3];
            found[a] = w.events.kept()
                           ? SearchSplit(KeptEvents(w.events, a), w.min[a], w.max[a], ea, eb)
                           : SearchSplit(CollectEvents(w, a), w.min[a], w.max[a], ea, eb);
            if (found[a].found) cost[a] = found[a].cost;
        }
        // Ties go to the higher axis.
        int best;
        if (cost[1] > cost[0])
            best = cost[0] < cost[2] ? 0 : 2;
        else
            best = cost[1] < cost[2] ? 1 : 2;
        if (!found[best].found || !(n * (parentCost - cost[best]) > threshold)) return false;
        *axis = best;
        *choice = found[best];
        return true;
    }

    // Events of the node's polygons on axis: a start and an end for a polygon
    // with extent on it, a planar event otherwise; each list sorted.
    // Made from the kept bounds of w's polygons.
    SplitEvents<uint32_t> CollectEvents(const Work& w, int axis) {
        uint32_t* starts = events_[0];
        uint32_t* ends = events_[1];
        uint32_t* planar = events_[2];
        int32_t ns = 0, np = 0;
        const PolygonBounds* bounds = bounds_.at(w.first);
        for (int64_t i = 0; i < w.count; ++i) {
            const uint32_t lo = bounds[i].lo[axis], hi = bounds[i].hi[axis];
            if (FromOrderKey(lo) < FromOrderKey(hi)) {
                starts[ns] = lo;
                ends[ns++] = hi;
            } else {
                planar[np++] = lo;
            }
        }
        // The sort may exchange an event array with the scratch array.
        SortKeys(&events_[0], &events_[3], ns);
        SortKeys(&events_[1], &events_[3], ns);
        SortKeys(&events_[2], &events_[3], np);
        return SplitEvents<uint32_t>{events_[0], events_[1], ns, events_[2], np};
    }

    SplitEvents<TaggedEvent> KeptEvents(const NodeEvents& e, int axis) const {
        int64_t place[3];
        e.Lists(axis, place);
        return SplitEvents<TaggedEvent>{keptEvents_.at(place[0]), keptEvents_.at(place[1]),
                                        e.starts[axis], keptEvents_.at(place[2]), e.planar[axis]};
    }

    // The events of a polygon on axis, tagged with place: a start and an end
    // when it has extent on the axis, else a planar event.
    static void PolygonEvents(const Polygon& p, int axis, uint32_t place, TaggedEvent* starts,
                              TaggedEvent* ends, TaggedEvent* planar, int32_t* ns, int32_t* np) {
        PolygonEvents(p.lo(axis), p.hi(axis), place, starts, ends, planar, ns, np);
    }
    static void PolygonEvents(float lo, float hi, uint32_t place, TaggedEvent* starts,
                              TaggedEvent* ends, TaggedEvent* planar, int32_t* ns, int32_t* np) {
        if (lo < hi) {
            starts[*ns] = MakeTaggedEvent(OrderKey(lo), place);
            ends[(*ns)++] = MakeTaggedEvent(OrderKey(hi), place);
        } else {
            planar[(*np)++] = MakeTaggedEvent(OrderKey(lo), place);
        }
    }

    // Sorts the three lists of one axis; the sort may exchange a list with
    // the scratch array.
    static void SortLists(TaggedEvent* list[3], TaggedEvent** scratch, int32_t ns, int32_t np) {
        SortKeys(&list[0], scratch, ns);
        SortKeys(&list[1], scratch, ns);
        SortKeys(&list[2], scratch, np);
    }

    // Collects and sorts the events of w's polygons on every axis and keeps
    // them on top of the event stack.
    Status KeepEvents(Work* w) {
        const int64_t n = w->count;
        // The kept lists (at most 2n per axis), then three lists and a
        // scratch array of n to sort in.
        if (!keptEvents_.Reserve(10 * n)) return StatusOutOfMemory;
        NodeEvents& e = w->events;
        e.base = keptEvents_.top();
        TaggedEvent* kept = keptEvents_.at(e.base);
        TaggedEvent* work = kept + 6 * n;
        const Polygon* poly = polygons_.at(w->first);
        // A child of a large node has its polygons' bounds at hand.
        const PolygonBounds* bounds = w->bounded ? bounds_.at(w->first) : nullptr;
        for (int a = 0; a < 3; ++a) {
            TaggedEvent* list[3] = {work, work + n, work + 2 * n};
            TaggedEvent* scratch = work + 3 * n;
            int32_t ns = 0, np = 0;
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t place = static_cast<uint32_t>(i);
                if (bounds)
                    PolygonEvents(FromOrderKey(bounds[i].lo[a]), FromOrderKey(bounds[i].hi[a]),
                                  place, list[0], list[1], list[2], &ns, &np);
                else
                    PolygonEvents(poly[i], a, place, list[0], list[1], list[2], &ns, &np);
            }
            SortLists(list, &scratch, ns, np);
            e.starts[a] = ns;
            e.planar[a] = np;
            for (int k = 0; k < 3; ++k) {
                const int32_t count = k < 2 ? ns : np;
                std::memcpy(kept, list[k], sizeof(TaggedEvent) * static_cast<size_t>(count));
                kept += count;
            }
        }
        keptEvents_.ResetTop(e.base + e.size());
        return StatusOk;
    }

    // Split of a node with kept events: the polygons are distributed, then
    // the children's events are made from the node's. They take the place of
    // the node's events, child 0's first.
    Status SplitKeepingEvents(const Work& w, int axis, const SplitChoice& choice, Work* below,
                              Work* above) {
        const int64_t n = w.count, nb = choice.below, na = choice.above;
        // Above the node's events: the sides of its polygons, the cut ones,
        // the new events of their pieces (three lists and a scratch array
        // per child), then the two children's events (at most 6 per polygon).
        // HandDown may write one event past each child's lists: a slot of
        // slack follows each.
        if (!keptEvents_.Reserve(2 * n + 8 * n + 6 * (nb + na) + 2)) return StatusOutOfMemory;
        const int64_t top = keptEvents_.top();
        PolygonSides* sides = keptEvents_.at(top);
        Status st = Distribute(w, axis, choice, below, above, sides);
        if (st != StatusOk) return st;
        PolygonSides* cuts = sides + n;
        int64_t nc = 0;
        for (int64_t i = 0; i < n; ++i)
            if (SideOf(sides[i], 0) != kNoSide && SideOf(sides[i], 1) != kNoSide)
                cuts[nc++] = sides[i];
        TaggedEvent* pieceRoom = cuts + nc;
        const int64_t childPlace[2] = {top + 10 * n, top + 10 * n + 6 * nb + 1};
        Work* child[2] = {below, above};
        int64_t written[2] = {0, 0};
        for (int a = 0; a < 3; ++a) {
            EventLists pieces[2];
            for (int c = 0; c < 2; ++c)
                pieces[c] = SortedPieceEvents(cuts, nc, *child[c], c, a, pieceRoom + 4 * nc * c);
            int64_t place[3];
            w.events.Lists(a, place);
            const int64_t count[3] = {w.events.starts[a], w.events.starts[a], w.events.planar[a]};
            for (int k = 0; k < 3; ++k) {
                TaggedEvent* out[2] = {keptEvents_.at(childPlace[0] + written[0]),
                                       keptEvents_.at(childPlace[1] + written[1])};
                int64_t total[2];
                HandDown(keptEvents_.at(place[k]), count[k], sides, pieces, k, out, total);
                for (int c = 0; c < 2; ++c) {
                    if (k == 0) child[c]->events.starts[a] = static_cast<int32_t>(total[c]);
                    if (k == 2) child[c]->events.planar[a] = static_cast<int32_t>(total[c]);
                    written[c] += total[c];
                }
            }
        }
        // The children's events take the place of the node's.
        const int64_t base = w.events.base;
        std::memmove(keptEvents_.at(base), keptEvents_.at(childPlace[0]),
                     sizeof(TaggedEvent) * static_cast<size_t>(written[0]));
        std::memmove(keptEvents_.at(base + written[0]), keptEvents_.at(childPlace[1]),
                     sizeof(TaggedEvent) * static_cast<size_t>(written[1]));
        below->events.base = base;
        above->events.base = base + written[0];
        keptEvents_.ResetTop(base + written[0] + written[1]);
        return StatusOk;
    }

    // Sorted event lists of one axis: starts, ends and planar events.
    struct EventLists {
        TaggedEvent* list[3];
        int32_t count[3];
    };

    // The events on axis of the pieces that child c (its Work in child) got
    // from the nc cut polygons, sorted, in room (4 nc events).
    EventLists SortedPieceEvents(const PolygonSides* cuts, int64_t nc, const Work& child, int c,
                                 int axis, TaggedEvent* room) const {
        EventLists e = {{room, room + nc, room + 2 * nc}, {}};
        TaggedEvent* scratch = room + 3 * nc;
        const Polygon* poly = polygons_.at(child.first);
        int32_t ns = 0, np = 0;
        for (int64_t j = 0; j < nc; ++j) {
            const uint32_t place = SideOf(cuts[j], c) - 1;
            PolygonEvents(poly[place], axis, place, e.list[0], e.list[1], e.list[2], &ns, &np);
        }
        SortLists(e.list, &scratch, ns, np);
        e.count[0] = e.count[1] = ns;
        e.count[2] = np;
        return e;
    }

    // Hands list k of a node's events (count events) down to both children:
    // the events of polygons that go whole to one side keep their order and
    // take the polygon's place in that side's list; the events of the pieces
    // are merged in. Child c's list goes to out[c], total[c] events long.
    static void HandDown(const TaggedEvent* events, int64_t count, const PolygonSides* sides,
                         const EventLists pieces[2], int k, TaggedEvent* out[2], int64_t total[2]) {
        // The whole polygons' events are gathered behind room for the pieces'.
        // Each event is written to both sides and kept on the side its
        // polygon goes to whole, if any, without a branch (the sides follow
        // no pattern the branch predictor could learn); the slot after each
        // side's list must therefore be writable.
        TaggedEvent* whole[2] = {out[0] + pieces[0].count[k], out[1] + pieces[1].count[k]};
        int64_t wholeCount[2] = {0, 0};
        for (int64_t i = 0; i < count; ++i) {
            const PolygonSides s = sides[EventPolygon(events[i])];
            const uint32_t lower = SideOf(s, 0), upper = SideOf(s, 1);
            const uint32_t key = EventKey(events[i]);
            whole[0][wholeCount[0]] = MakeTaggedEvent(key, lower - 1);
            whole[1][wholeCount[1]] = MakeTaggedEvent(key, upper - 1);
            // Every polygon goes to at least one side.
            wholeCount[0] += upper == kNoSide;
            wholeCount[1] += lower == kNoSide;
        }
        for (int c = 0; c < 2; ++c) {
            MergeInto(pieces[c].list[k], pieces[c].count[k], out[c], wholeCount[c]);
            total[c] = pieces[c].count[k] + wholeCount[c];
        }
    }

    // Sends every polygon of w, in order, to the side(s) of the split. The
    // children's lists take the place of w's, child 0 first, and the arena's
    // top ends just above them. w's list is the top one, so the list of child
    // 0 can be written over it as it is read (polygon i adds at most one
    // record to it, which never passes the one being read); the list of child
    // 1 is built above and moved down after it.
    // When sides is given, it receives the PolygonSides of each polygon of w.
    // When w's events are not kept, its polygons' bounds are read from and
    // kept for the children (in the same places as their polygons).
    Status Distribute(const Work& w, int axis, const SplitChoice& choice, Work* below, Work* above,
                      PolygonSides* sides) {
        const float x = choice.position;
        Polygon* lower = polygons_.at(w.first);
        Polygon* upper = polygons_.Push(choice.above);
        if (!upper) return StatusAllocFailed;
        const bool bounded = !w.events.kept();
        if (bounded) {
            // The places up to w's list are live: a growth keeps them.
            bounds_.ResetTop(w.first + w.count);
            if (!bounds_.Reserve(choice.above)) return StatusOutOfMemory;
        }
        PolygonBounds* lowerBounds = bounded ? bounds_.at(w.first) : nullptr;
        PolygonBounds* upperBounds = bounded ? bounds_.at(w.first + w.count) : nullptr;
        int64_t nb = 0, na = 0;
        for (int64_t i = 0; i < w.count; ++i) {
            const Polygon p = lower[i];
            const PolygonBounds b = bounded ? lowerBounds[i] : PolygonBounds{};
            const float lo = bounded ? FromOrderKey(b.lo[axis]) : p.lo(axis);
            const float hi = bounded ? FromOrderKey(b.hi[axis]) : p.hi(axis);
            bool toLower, toUpper;
            if (!(lo < hi)) {
                toLower = lo < x || (!(lo > x) && choice.planarBelow);
                toUpper = !toLower;
            } else {
                toLower = lo < x;
                toUpper = hi > x;
            }
            if ((toLower && nb == choice.below) || (toUpper && na == choice.above))
                return StatusInternalError;
            if (sides)
                sides[i] = PolygonSides(toLower ? nb + 1 : kNoSide) << 32 |
                           (toUpper ? static_cast<uint32_t>(na + 1) : kNoSide);
            if (toLower && toUpper) {
                Status st = Cut(p, axis, x, &lower[nb], &upper[na]);
                if (st != StatusOk) return st;
                ReleaseVertexArray(p);
                if (bounded) {
                    lowerBounds[nb] = BoundsOf(lower[nb]);
                    upperBounds[na] = BoundsOf(upper[na]);
                }
                ++nb;
                ++na;
            } else if (toLower) {
                if (bounded) lowerBounds[nb] = b;
                lower[nb++] = p;
            } else if (toUpper) {
                if (bounded) upperBounds[na] = b;
                upper[na++] = p;
            }
        }
        if (nb != choice.below || na != choice.above) return StatusInternalError;
        std::memmove(lower + nb, upper, sizeof(Polygon) * static_cast<size_t>(na));
        if (bounded)
            std::memmove(lowerBounds + nb, upperBounds,
                         sizeof(PolygonBounds) * static_cast<size_t>(na));
        polygons_.ResetTop(w.first + nb + na);
        below->first = w.first;
        below->count = nb;
        above->first = w.first + nb;
        above->count = na;
        below->bounded = above->bounded = bounded;
        return StatusOk;
    }

    // Cuts polygon p at x on axis into a lower and an upper piece: vertices
    // below x go to the lower piece, above to the upper, on x to both, and the
    // points where edges cross x to both.
    Status Cut(const Polygon& p, int axis, float x, Polygon* lowerPiece, Polygon* upperPiece) {
        VertexRef lower[2 * kMaxPolygonVertices], upper[2 * kMaxPolygonVertices];
        int nl = 0, nu = 0;
        const int n = p.count();
        for (int i = 0; i < n; ++i) {
            const Point3D* a = p.vertices[i].point;
            const Point3D* b = p.vertices[i + 1 < n ? i + 1 : 0].point;
            const float ca = Coordinate(*a, axis), cb = Coordinate(*b, axis);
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

    // The node keeps its polygons' triangle indices, in list order, and gives
    // their vertex arrays back for reuse.
    Status MakeLeaf(const Work& w) {
        BuildNode& node = *w.node;
        node.kind = BuildNode::kLeaf;
        node.count = static_cast<int32_t>(w.count);
        node.list = nullptr;
        if (w.count == 0) return StatusOk;
        int32_t* list;
        Status st = indexLists_.Take(w.count, budget_, &list);
        if (st != StatusOk) return st;
        const Polygon* poly = polygons_.at(w.first);
        for (int64_t i = 0; i < w.count; ++i) {
            list[i] = poly[i].triangle();
            ReleaseVertexArray(poly[i]);
        }
        node.list = list;
        return StatusOk;
    }

    const Point3D* vertex_;
    const int32_t* triangleVertex_;
    int32_t vertexCount_;
    int32_t triangleCount_;
    int32_t maxDepth_;
    const BoundBox* clipBox_;
    float traversalFactor_;
    Budget budget_;

    // Start, end and planar events and the sort's scratch; the sort exchanges
    // the pointers.
    uint32_t* events_[4] = {};
    // In large pages for a small build (see AllocateWorkingMemory).
    GrowingStack<TaggedEvent> keptEvents_;
    // The bounds of the polygons in the record arena, at the same places,
    // for the lists of nodes whose events are not kept: made with the
    // polygons and moved with them, so that the polygons themselves (whose
    // vertices lie two pointers away) are read once only.
    GrowingStack<PolygonBounds> bounds_;
    Arena<Polygon> polygons_;
    Arena<Point3D> vertices_;
    ChunkPool<NodePair, kNodePairBytes> nodePairs_;
    ChunkPool<int32_t, 4> indexLists_;
    ChunkPool<VertexRef, 4> vertexArrays_;
    VertexRef* freeArrays_[kMaxPolygonVertices + 1] = {};

    BuildNode root_;
    Pending pending_[kMaxPending];
    int pendingCount_ = 0;
};

}  // namespace

Status BuildSahTree(const Point3D* vertex, const int32_t* triangleVertex, int32_t vertexCount,
                    int32_t triangleCount, const SahParams& params, KDTreeNode** tree,
                    int32_t* treeSize) {
    const int64_t minimum = kMinimumBytesPerVertex * vertexCount +
                            kMinimumBytesPerTriangle * triangleCount + kMinimumFixedBytes;
    if (minimum > params.memoryLimit) return StatusOutOfMemory;
    // Beyond this the triangle numbers of the polygon records would wrap.
    if (triangleCount > kMaxSahTriangles) return StatusBadSize;
    void* block = AllocateArray<char>(sizeof(SahBuilder));
    if (!block) return StatusOutOfMemory;
    SahBuilder* builder =
        new (block) SahBuilder(vertex, triangleVertex, vertexCount, triangleCount, params);
    Status st = builder->Build(tree, treeSize);
    builder->~SahBuilder();
    FreeBlock(block);
    return st;
}

}  // namespace lumr
