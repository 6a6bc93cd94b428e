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

#include "accel/kdtree_build.h"
#include "accel/kdtree_kept_events.h"
#include "accel/kdtree_memory.h"
#include "accel/kdtree_polygons.h"
#include "accel/kdtree_sort.h"
#include "accel/kdtree_split_search.h"
#include "frame/alloc.h"
#include "frame/records.h"

namespace lumr {
namespace {

using namespace sah;

constexpr int kMaxPending = 50;  // one per level of the deepest tree
// Triangle numbers share a 32-bit word with the vertex count of their
// polygons (kVertexCountBits), so a build numbers at most 2^27 triangles.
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

struct NodePair {
    BuildNode child[2];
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
            kept_.UseLargePages();
            nodePairs_.UseLargePages();
            indexLists_.UseLargePages();
            pieces_.UseLargePages();
        }
        budget_.ChargeFixed(kEventArrays * kEventBytes * t);
        // The arrays of the two other axes only where nodes make their
        // events from bounds (see events_).
        const int axes = t > kKeptEventsMaxPolygons ? 3 : 1;
        for (int a = 0; a < axes; ++a) {
            for (uint32_t*& events : events_[a]) {
                events = AllocateArray<uint32_t>(t);
                if (!events) return StatusOutOfMemory;
            }
        }
        eventScratch_ = AllocateArray<uint32_t>(t);
        if (!eventScratch_) return StatusOutOfMemory;
        const int64_t polygonBytes =
            ((kPolygonArenaBytesPerTriangle * t) & ~(kChunkBytes - 1)) + kChunkBytes;
        budget_.ChargeFixed(polygonBytes);
        if (!polygons_.Allocate(polygonBytes / kPolygonRecordBytes, largePages))
            return StatusOutOfMemory;
        const int64_t vertexBytes =
            ((kVertexArenaBytesPerVertex * v) & ~(kChunkBytes - 1)) + kChunkBytes;
        budget_.ChargeFixed(vertexBytes);
        if (!pieces_.Allocate(vertexBytes / kVertexBytes, largePages)) return StatusOutOfMemory;
        return StatusOk;
    }

    void ReleaseWorkingMemory() {
        kept_.Release();
        bounds_.Release();
        for (auto& axis : events_) {
            for (uint32_t*& events : axis) {
                FreeBlock(events);
                events = nullptr;
            }
        }
        FreeBlock(eventScratch_);
        eventScratch_ = nullptr;
        polygons_.Release();
        pieces_.Release();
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
            const int64_t vertexTop = pieces_.vertexTop();
            if (clipBox_) {
                Status st = pieces_.ClipToBox(*clipBox_, v, &n);
                if (st != StatusOk) return st;
                if (n < 3) {
                    pieces_.ResetVertexTop(vertexTop);  // the triangle is dropped
                    continue;
                }
            }
            Polygon* p = polygons_.Push(1);
            if (!p) return StatusAllocFailed;
            Status st = pieces_.MakePolygon(t, v, n, p);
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

    // ---- node processing ----

    Status ProcessNodes(Work current) {
        for (;;) {
            if (current.depth < maxDepth_ && !current.events.kept() &&
                current.count <= kKeptEventsMaxPolygons) {
                // A child of a large node has its polygons' bounds at hand.
                Status st = kept_.Keep(polygons_.at(current.first),
                                       current.bounded ? bounds_.at(current.first) : nullptr,
                                       current.count, &current.events);
                if (st != StatusOk) return st;
            }
            int axis;
            SplitChoice choice;
            const bool split = ChooseSplit(current, &axis, &choice);
            sameEvents_ = false;
            if (!split) {
                Status st = MakeLeaf(current);
                if (st != StatusOk) return st;
                if (pendingCount_ == 0) return StatusOk;
                const Pending& next = pending_[--pendingCount_];
                polygons_.ResetTop(next.work.first + next.work.count);
                pieces_.ResetVertexTop(next.vertexTop);
                kept_.ResetTop(next.eventTop);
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
                // Its cell lies in the node's, so it searches no axis the
                // node did not.
                sameEvents_ = true;
                continue;
            }
            st = current.events.kept() ? SplitKeepingEvents(current, axis, choice, &below, &above)
                                       : Distribute(current, axis, choice, &below, &above);
            if (st != StatusOk) return st;
            pending_[pendingCount_++] = Pending{below, pieces_.vertexTop(), kept_.top()};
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
            const CostCutoff cutoff = Cutoff(a, cost, parentCost);
            found[a] =
                w.events.kept()
                    ? SearchSplit(kept_.Lists(w.events, a), w.min[a], w.max[a], ea, eb, cutoff)
                    : SearchSplit(CollectEvents(w, a), w.min[a], w.max[a], ea, eb, cutoff);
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

    // What a candidate on axis a must cost less than to be chosen: the
    // node's cost (no split as dear as a leaf is made), and no more than the
    // cost of each lower axis, searched already, as a wins ties with those
    // (see ChooseSplit). Only exact for a finite node cost; a search under
    // the cutoff finds the same choice whenever it is the node's, and a
    // dearer one or none otherwise, which then loses as before.
    static CostCutoff Cutoff(int a, const double cost[3], double parentCost) {
        CostCutoff cutoff;
        if (!(parentCost - parentCost == 0.0)) return cutoff;
        cutoff.limit = parentCost;
        cutoff.excludesLimit = true;
        for (int b = 0; b < a; ++b) {
            if (cost[b] < cutoff.limit) {
                cutoff.limit = cost[b];
                cutoff.excludesLimit = false;
            }
        }
        return cutoff;
    }

    // Events of the node's polygons on axis: a start and an end for a polygon
    // with extent on it, a planar event otherwise; each list sorted.
    // Made from the kept bounds of w's polygons, unless they are those of
    // the node before (see sameEvents_).
    SplitEvents<uint32_t> CollectEvents(const Work& w, int axis) {
        uint32_t** list = events_[axis];
        int32_t& ns = eventCounts_[axis][0];
        int32_t& np = eventCounts_[axis][1];
        if (sameEvents_) return SplitEvents<uint32_t>{list[0], list[1], ns, list[2], np};
        uint32_t* starts = list[0];
        uint32_t* ends = list[1];
        uint32_t* planar = list[2];
        ns = 0;
        np = 0;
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
        SortKeys(&list[0], &eventScratch_, ns);
        SortKeys(&list[1], &eventScratch_, ns);
        SortKeys(&list[2], &eventScratch_, np);
        return SplitEvents<uint32_t>{list[0], list[1], ns, list[2], np};
    }

    // Split of a node with kept events: the polygons are distributed, then
    // the children's events are made from the node's.
    Status SplitKeepingEvents(const Work& w, int axis, const SplitChoice& choice, Work* below,
                              Work* above) {
        PolygonSides* sides = kept_.SidesRoom(w.count, choice.below, choice.above);
        if (!sides) return StatusOutOfMemory;
        const AxisExtents extents = kept_.Extents(w.events, axis, w.count);
        Status st = Distribute(w, axis, choice, below, above, sides, &extents);
        if (st != StatusOk) return st;
        const Polygon* const child[2] = {polygons_.at(below->first), polygons_.at(above->first)};
        NodeEvents* events[2] = {&below->events, &above->events};
        kept_.HandDown(w.events, w.count, choice.below, child, events);
        return StatusOk;
    }

    // Sends every polygon of w, in order, to the side(s) of the split. The
    // children's lists take the place of w's, child 0 first, and the arena's
    // top ends just above them. w's list is the top one, so the list of child
    // 0 can be written over it as it is read (polygon i adds at most one
    // record to it, which never passes the one being read); the list of child
    // 1 is built above and moved down after it.
    // When w's events are kept, its polygons' extents on the axis are read
    // from extents and sides receives the PolygonSides of each polygon.
    // Otherwise its polygons' bounds are read from and kept for the children
    // (in the same places as their polygons).
    Status Distribute(const Work& w, int axis, const SplitChoice& choice, Work* below, Work* above,
                      PolygonSides* sides = nullptr, const AxisExtents* extents = nullptr) {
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
            const float lo = FromOrderKey(bounded ? b.lo[axis] : extents->lo[i]);
            const float hi = FromOrderKey(bounded ? b.hi[axis] : extents->hi[i]);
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
                Status st = pieces_.Cut(p, axis, x, &lower[nb], &upper[na]);
                if (st != StatusOk) return st;
                pieces_.ReleaseVertexArray(p);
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
            pieces_.ReleaseVertexArray(poly[i]);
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

    // For nodes whose events are not kept: the start, end and planar events
    // of each axis searched, and the sort's scratch; the sort exchanges the
    // pointers. Those of axis 0 and the scratch are the charged event arrays;
    // the other axes' are not, and let a node that keeps its parent's whole
    // list when empty space is cut off take its parent's sorted events as
    // they are. Axes 1 and 2 have arrays only when such nodes may be.
    uint32_t* events_[3][3] = {};
    uint32_t* eventScratch_ = nullptr;
    int32_t eventCounts_[3][2] = {};  // starts and planar events of each axis
    // The current node has the polygons and bounds of the node before, whose
    // events are in events_ for every axis it can search.
    bool sameEvents_ = false;
    // In large pages for a small build (see AllocateWorkingMemory).
    KeptEvents kept_;
    // The bounds of the polygons in the record arena, at the same places,
    // for the lists of nodes whose events are not kept: made with the
    // polygons and moved with them, so that the polygons themselves (whose
    // vertices lie two pointers away) are read once only.
    GrowingStack<PolygonBounds> bounds_;
    Arena<Polygon> polygons_;
    PolygonPieces pieces_{&budget_};
    ChunkPool<NodePair, kNodePairBytes> nodePairs_;
    ChunkPool<int32_t, 4> indexLists_;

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
