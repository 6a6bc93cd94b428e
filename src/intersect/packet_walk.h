// SPDX-License-Identifier: Apache-2.0
// The packet intersection machinery: rows of rays that share the signs of
// their direction components walk the kd-tree together. The kernels are
// templates over the lane type: vfloat4 (a row of four rays), vfloat8 (two
// quads) or vfloat16 (four quads). Tolerances differ from the single-ray
// walk: reciprocal estimates refined by one Newton step, no split tolerance,
// no parallel threshold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "intersect/ray_walk.h"
#include "lumr.h"
#include "simd/simd.h"

namespace lumr {

// A direction component at most kDirEpsilon in magnitude is replaced by this
// before its reciprocal is taken (the reciprocal is about 83886.08).
constexpr float kPacketSubstitute = 0x1.9p-17f;  // 1.1920929e-5, 0x37480000

// The rays of one packet row (four, eight or sixteen lanes):
// origins, directions and inverse directions by axis.
template <class V>
struct RayLanesOf {
    V o[3];
    V d[3];
    V inv[3];
};
using RayLanes = RayLanesOf<vfloat4>;

template <class V>
V PacketInverse(V d) {
    return rcp(select(abs(d) <= V(kDirEpsilon), V(kPacketSubstitute), d));
}

// Sign class of each lane: bit 0 for x < 0, bit 1 for y < 0, bit 2 for z < 0.
// A component of magnitude at most 2^-23 walks with the positive substitute
// inverse, so it counts as not negative: classed by its own sign, the walk
// would take the children in the wrong order and miss.
inline vint4 SignClass(vfloat4 dx, vfloat4 dy, vfloat4 dz) {
    const vfloat4 negative(-kDirEpsilon);
    const vint4 x = select(dx < negative, vint4(1), vint4(0));
    const vint4 y = select(dy < negative, vint4(2), vint4(0));
    const vint4 z = select(dz < negative, vint4(4), vint4(0));
    return x | y | z;
}

// The packet form of the ray/triangle test on the lanes of `lanes`: dn and tn
// are summed in another order than on the single-ray path and divisions
// become a refined reciprocal. A lane is inside unless a product of the
// inside test is negative (NaN products pass). t and the reciprocal are
// formed whether or not a lane is inside: that is as unpredictable as the
// rays, and a mispredicted branch costs more than the operations it would
// skip. Every lane's values depend on that lane alone, whatever the width.
template <class V>
struct PacketHitOf {
    typename V::Bool inside;
    V t, b, g, rdn;
};
using PacketHit = PacketHitOf<vfloat4>;

template <class V>
inline void PacketTriangle(const TriangleAccel& r, const RayLanesOf<V>& ray, typename V::Bool lanes,
                           PacketHitOf<V>* h) {
    const RecordAxes ax(r.axisCode);
    const V ru(r.normalU), rw(r.normalW), zero = V::zero();
    const V dn = (ru * ray.d[ax.u] + ray.d[ax.k]) + rw * ray.d[ax.w];
    const V au = V(r.originU) - ray.o[ax.u];
    const V aw = V(r.originW) - ray.o[ax.w];
    const V tn = (ru * au + (V(r.originK) - ray.o[ax.k])) + rw * aw;
    const V hu = ray.d[ax.u] * tn - au * dn;
    const V hw = (zero - aw * dn) + ray.d[ax.w] * tn;
    const V b = V(r.edge1W) * hu - V(r.edge1U) * hw;
    const V g = V(r.edge0U) * hw - V(r.edge0W) * hu;
    const V a = (dn - b) - g;
    h->inside = lanes & !((a * b < zero) | (b * g < zero) | (a * g < zero));
    h->rdn = rcp(dn);
    h->t = tn * h->rdn;
    h->b = b;
    h->g = g;
}

// Asks for both cache lines a record may span, so that the records of a leaf
// load at once rather than one after the other.
inline void PrefetchRecord(const TriangleAccel* r) {
    __builtin_prefetch(r);
    __builtin_prefetch(reinterpret_cast<const char*>(r) + sizeof(TriangleAccel) - 1);
}

// Rows row[0..K-1] of a leaf policy, as the policy of a walk of those rows.
template <class Leaf, int K>
struct LeafRows {
    Leaf& leaf;
    int row[K];
    template <int N, class B>
    void Test(int32_t triangle, int firstRow, const B* active) {
        for (int k = 0; k < N; ++k) leaf.template Test<1>(triangle, row[firstRow + k], active + k);
    }
    void Prefetch(int32_t triangle) const { leaf.Prefetch(triangle); }
    auto Searching(int g) const { return leaf.Searching(row[g]); }
    auto Limit(int g) const { return leaf.Limit(row[g]); }
};

// Front-to-back walk of a packet of G rows of rays sharing the sign class
// `signClass`. tnear/tfar are the cell intervals per lane and active the
// lanes that take part. The leaf policy provides:
//   template <int N> void Test(int32_t triangle, int firstRow, const V::Bool* active)
//                                   tests the rows firstRow .. firstRow + N - 1
//   void Prefetch(int32_t triangle) const  asks for the triangle's record
//   V::Bool Searching(int g) const  lanes still looking for a hit
//   V Limit(int g) const            per-lane limit (nearest hit so far)
// The walk ends when the stack is empty or no searching lane has a leaf exit
// below its limit.
//
// With kGroup > 0 every group of kGroup lanes of a row (4, or 8 on the
// eight- and sixteen-wide types) walks exactly as it would as a packet of its own: where one
// group enters the near child and another does not, the other's lanes go to
// the far child after the near one ("direct" entry: taken without the limit
// test, as a group alone takes it at once), and a far child is kept for a
// group only when one of its lanes reaches it. So walking groups side by side
// never changes a ray's result. With kGroup = 0 all lanes form one packet.
//
// Packets of four rows and more narrow as they spread apart: at a node where
// only one or two rows have active lanes, those rows walk its subtree as a
// packet of their own, with steps that cost a fraction of the full packet's.
// Rows without active lanes are left as the subtree's steps would leave
// them, so results do not change.
//
// The walk is a small state machine stepping one node or one leaf at a time
// (PacketWalk), one loop with one exit instead of nested loops.
template <int G, int kGroup, class V, class Leaf>
class PacketWalk {
    using B = typename V::Bool;

public:
    // rays, tnear, tfar and active hold G rows. The stack holds at most
    // `capacity` cells.
    PacketWalk(const KdNode* node, const RayLanesOf<V>* rays, int signClass, V* tnear, V* tfar,
               B* active, Leaf& leaf, int capacity = kWalkStackSize)
        : rays_(rays),
          signClass_(signClass),
          tnear_(tnear),
          tfar_(tfar),
          active_(active),
          leaf_(leaf),
          capacity_(capacity),
          node_(node) {}

    // One step: the split of an interior node, the subtree of a node that one
    // or two rows walk alone, or a leaf; after the last two, the return to
    // the next far cell. False once the walk has ended.
    bool Step() {
        if (node_->isLeaf()) {
            VisitLeaf();
            return Pop();
        }
        if constexpr (G >= 4) {
            const unsigned rows = ActiveRows();
            const int count = __builtin_popcount(rows);
            if (count == 1) {
                WalkSubtreeAlone(__builtin_ctz(rows));
                return Pop();
            }
            if (count == 2) {
                WalkSubtreeByTwo(rows);
                return Pop();
            }
        }
        Split();
        return true;
    }

private:
    struct Entry {
        const KdNode* node;
        bool hasDirect;
        V tfar[G];
        B active[G];
        B direct[G];
    };

    void Split() {
        V* tnear = tnear_;
        V* tfar = tfar_;
        B* active = active_;
        const KdNode* node = node_;
        const int a = node->splitAxis();
        const V s(node->splitPosition());
        const KdNode* pair = node->childPair();
        const int nearIndex = (signClass_ >> a) & 1;
        V ts[G];
        B wantsNear[G], keepsFar[G];
        bool enterNear = false, pushFar = false;
        for (int g = 0; g < G; ++g) {
            ts[g] = (s - rays_[g].o[a]) * rays_[g].inv[a];
            wantsNear[g] = active[g] & (tnear[g] <= ts[g]);
            keepsFar[g] = active[g] & (ts[g] <= tfar[g]);
            enterNear = enterNear || any(wantsNear[g]);
            pushFar = pushFar || any(keepsFar[g]);
        }
        if (!enterNear) {
            node_ = pair + (1 - nearIndex);
            return;
        }
        B kept[G], direct[G];
        bool anyDirect = false;
        if constexpr (kGroup > 0) {
            pushFar = false;
            for (int g = 0; g < G; ++g) {
                const B groupNear = groupAny<kGroup>(wantsNear[g]);
                direct[g] = active[g] & !groupNear;
                kept[g] = (active[g] & groupNear & groupAny<kGroup>(keepsFar[g])) | direct[g];
                anyDirect = anyDirect || any(direct[g]);
                pushFar = pushFar || any(kept[g]);
            }
        } else {
            for (int g = 0; g < G; ++g) kept[g] = active[g];
        }
        if (pushFar) {
            // A tree deeper than the builder makes loses far cells rather
            // than overrunning the stack.
            if (depth_ < capacity_) {
                Entry& e = stack_[depth_++];
                e.node = pair + (1 - nearIndex);
                e.hasDirect = anyDirect;
                directEntries_ += anyDirect;
                for (int g = 0; g < G; ++g) {
                    e.tfar[g] = tfar[g];
                    e.active[g] = kept[g];
                    if constexpr (kGroup > 0) e.direct[g] = direct[g];
                }
            }
            for (int g = 0; g < G; ++g) {
                const V m = min(tfar[g], ts[g]);
                tfar[g] = select(active[g], max(tnear[g], m), tfar[g]);
                active[g] = active[g] & !(tnear[g] > m);
            }
        }
        node_ = pair + nearIndex;
    }

    // Bit g set for each row g with an active lane.
    unsigned ActiveRows() const {
        unsigned rows = 0;
        for (int g = 0; g < G; ++g) rows |= unsigned(any(active_[g])) << g;
        return rows;
    }

    // The subtree at node_ walked by row g alone, in place of the whole
    // packet: the other rows have no active lane in it, so each of its
    // steps would leave them as they are, and the cells it pushes hold
    // lanes of row g only. A step for one row costs a fraction of one for G.
    void WalkSubtreeAlone(int g) {
        const int row[1] = {g};
        WalkSubtree(rays_ + g, tnear_ + g, tfar_ + g, active_ + g, row);
    }

    // The subtree at node_ walked by the two rows set in `rows` alone, as
    // above; their state is copied into a packet of two rows and back.
    void WalkSubtreeByTwo(unsigned rows) {
        const int at[2] = {__builtin_ctz(rows), __builtin_ctz(rows & (rows - 1))};
        const RayLanesOf<V> rays[2] = {rays_[at[0]], rays_[at[1]]};
        V tnear[2] = {tnear_[at[0]], tnear_[at[1]]};
        V tfar[2] = {tfar_[at[0]], tfar_[at[1]]};
        B active[2] = {active_[at[0]], active_[at[1]]};
        WalkSubtree(rays, tnear, tfar, active, at);
        for (int k = 0; k < 2; ++k) {
            tnear_[at[k]] = tnear[k];
            tfar_[at[k]] = tfar[k];
            active_[at[k]] = active[k];
        }
    }

    // The subtree at node_ walked by the K rows of the arguments, rows
    // rows[0..K-1] of this packet, on the stack room left. That walk may end
    // before its last cells: then no searching lane of its rows has a cell
    // exit below its limit, and the cells left, further along, would not
    // open for any of them either.
    template <int K>
    void WalkSubtree(const RayLanesOf<V>* rays, V* tnear, V* tfar, B* active,
                     const int (&rows)[K]) {
        LeafRows<Leaf, K> leaf{leaf_, {}};
        for (int k = 0; k < K; ++k) leaf.row[k] = rows[k];
        PacketWalk<K, kGroup, V, LeafRows<Leaf, K>> part(node_, rays, signClass_, tnear, tfar,
                                                         active, leaf, capacity_ - depth_);
        while (part.Step()) {
        }
    }

    // Tests the leaf's triangles.
    void VisitLeaf() {
        int32_t inlined[3];
        const int32_t* list;
        const int32_t count = LeafTriangles(*node_, inlined, &list);
        for (int32_t i = 0; i < count; ++i) leaf_.Prefetch(list[i]);
        for (int32_t i = 0; i < count; ++i) leaf_.template Test<G>(list[i], 0, active_);
    }

    // Takes the next far cell where a lane is active. A cell with no active
    // lane is passed over as the walk would pass it: down to a leaf that
    // tests nothing. The walk also ends once no lane searches (then nothing
    // it could still do counts).
    bool Pop() {
        for (;;) {
            if (depth_ == 0) return false;
            bool searching = false, goOn = false;
            for (int g = 0; g < G; ++g) {
                searching = searching || any(leaf_.Searching(g));
                goOn = goOn || any(leaf_.Searching(g) & (tfar_[g] < leaf_.Limit(g)));
            }
            if (!searching || !(goOn || directEntries_ > 0)) return false;
            --depth_;
            const Entry& e = stack_[depth_];
            node_ = e.node;
            directEntries_ -= e.hasDirect;
            bool anyActive = false;
            for (int g = 0; g < G; ++g) {
                tnear_[g] = tfar_[g];
                tfar_[g] = e.tfar[g];
                B open = leaf_.Searching(g) & (tnear_[g] < leaf_.Limit(g));
                if constexpr (kGroup > 0) open = open | e.direct[g];
                active_[g] = e.active[g] & open;
                anyActive = anyActive || any(active_[g]);
            }
            if (anyActive) return true;
        }
    }

    const RayLanesOf<V>* rays_;
    const int signClass_;
    V* tnear_;
    V* tfar_;
    B* active_;
    Leaf& leaf_;
    const int capacity_;
    const KdNode* node_;
    int depth_ = 0;
    int directEntries_ = 0;  // entries holding direct lanes
    Entry stack_[kWalkStackSize];
};

template <int G, int kGroup = 0, class V, class Leaf>
void WalkPacket(const KDTreeNode* root, const RayLanesOf<V> (&rays)[G], int signClass,
                V (&tnear)[G], V (&tfar)[G], typename V::Bool (&active)[G], Leaf& leaf) {
    PacketWalk<G, kGroup, V, Leaf> walk(AsKdNode(root), rays, signClass, tnear, tfar, active, leaf);
    while (walk.Step()) {
    }
}

}  // namespace lumr
