// SPDX-License-Identifier: Apache-2.0
// The four-wide intersection machinery: packets of one or two rows of four
// rays that share the signs of their direction components walk the kd-tree
// together. Tolerances differ from the single-ray walk: reciprocal estimates
// refined by one Newton step, no split tolerance, no parallel threshold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/simd.h"
#include "intersect/ray_walk.h"
#include "lumr.h"

namespace lumr {

// A direction component at most kDirEpsilon in magnitude is replaced by this
// before its reciprocal is taken (the reciprocal is about 83886.08).
constexpr float kPacketSubstitute = 0x1.9p-17f;  // 1.1920929e-5, 0x37480000

// Four rays: origins, directions and inverse directions by axis.
struct RayLanes {
    vfloat4 o[3];
    vfloat4 d[3];
    vfloat4 inv[3];
};

inline vfloat4 PacketInverse(vfloat4 d) {
    return rcp(select(abs(d) <= vfloat4(kDirEpsilon), vfloat4(kPacketSubstitute), d));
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
// inside test is negative (NaN products pass). When no lane is inside, the
// reciprocal and t are not formed.
struct PacketHit {
    vbool4 inside;
    vfloat4 t, b, g, rdn;
};

inline bool PacketTriangle(const TriangleAccel& r, const RayLanes& ray, vbool4 lanes,
                           PacketHit* h) {
    const RecordAxes ax(r.axisCode);
    const vfloat4 ru(r.normalU), rw(r.normalW), zero = vfloat4::zero();
    const vfloat4 dn = (ru * ray.d[ax.u] + ray.d[ax.k]) + rw * ray.d[ax.w];
    const vfloat4 au = vfloat4(r.originU) - ray.o[ax.u];
    const vfloat4 aw = vfloat4(r.originW) - ray.o[ax.w];
    const vfloat4 tn = (ru * au + (vfloat4(r.originK) - ray.o[ax.k])) + rw * aw;
    const vfloat4 hu = ray.d[ax.u] * tn - au * dn;
    const vfloat4 hw = (zero - aw * dn) + ray.d[ax.w] * tn;
    const vfloat4 b = vfloat4(r.edge1W) * hu - vfloat4(r.edge1U) * hw;
    const vfloat4 g = vfloat4(r.edge0U) * hw - vfloat4(r.edge0W) * hu;
    const vfloat4 a = (dn - b) - g;
    h->inside = lanes & !((a * b < zero) | (b * g < zero) | (a * g < zero));
    if (none(h->inside)) return false;
    h->rdn = rcp(dn);
    h->t = tn * h->rdn;
    h->b = b;
    h->g = g;
    return true;
}

// Front-to-back walk of a packet of G rows of four rays sharing the sign
// class `signClass`. tnear/tfar are the cell intervals per lane and active
// the lanes that take part. The leaf policy provides:
//   void operator()(int32_t triangle, const vbool4 (&active)[G])
//   vbool4 Searching(int g) const  lanes still looking for a hit
//   vfloat4 Limit(int g) const     per-lane limit (nearest hit so far)
// The walk ends when the stack is empty or no searching lane has a leaf exit
// below its limit.
template <int G, class Leaf>
void WalkPacket(const KDTreeNode* root, const RayLanes (&rays)[G], int signClass,
                vfloat4 (&tnear)[G], vfloat4 (&tfar)[G], vbool4 (&active)[G], Leaf& leaf) {
    struct Entry {
        const KdNode* node;
        vfloat4 tfar[G];
        vbool4 active[G];
    } stack[kWalkStackSize];
    int depth = 0;
    const KdNode* node = AsKdNode(root);
    for (;;) {
        while (!node->isLeaf()) {
            const int a = node->splitAxis();
            const vfloat4 s(node->splitPosition());
            const KdNode* pair = node->childPair();
            const int nearIndex = (signClass >> a) & 1;
            vfloat4 ts[G];
            bool enterNear = false, pushFar = false;
            for (int g = 0; g < G; ++g) {
                ts[g] = (s - rays[g].o[a]) * rays[g].inv[a];
                enterNear = enterNear || any(active[g] & (tnear[g] <= ts[g]));
                pushFar = pushFar || any(active[g] & (ts[g] <= tfar[g]));
            }
            if (!enterNear) {
                node = pair + (1 - nearIndex);
                continue;
            }
            if (pushFar) {
                // A tree deeper than the builder makes loses far cells
                // rather than overrunning the stack.
                if (depth < kWalkStackSize) {
                    Entry& e = stack[depth++];
                    e.node = pair + (1 - nearIndex);
                    for (int g = 0; g < G; ++g) {
                        e.tfar[g] = tfar[g];
                        e.active[g] = active[g];
                    }
                }
                for (int g = 0; g < G; ++g) {
                    const vfloat4 m = min(tfar[g], ts[g]);
                    tfar[g] = select(active[g], max(tnear[g], m), tfar[g]);
                    active[g] = active[g] & !(tnear[g] > m);
                }
            }
            node = pair + nearIndex;
        }
        int32_t inlined[3];
        const int32_t* list;
        const int32_t count = LeafTriangles(*node, inlined, &list);
        for (int32_t i = 0; i < count; ++i) leaf(list[i], active);
        if (depth == 0) return;
        bool goOn = false;
        for (int g = 0; g < G; ++g)
            goOn = goOn || any(leaf.Searching(g) & (tfar[g] < leaf.Limit(g)));
        if (!goOn) return;
        --depth;
        node = stack[depth].node;
        for (int g = 0; g < G; ++g) {
            tnear[g] = tfar[g];
            tfar[g] = stack[depth].tfar[g];
            active[g] = stack[depth].active[g] & leaf.Searching(g) & (tnear[g] < leaf.Limit(g));
        }
    }
}

// Packet arrangement of one 4 x 4 tile whose rows start at rowStart[0..3].
// When all sixteen rays share one sign class and twoRowPackets is set, the
// tile goes as two packets of two rows; otherwise, for each class present and
// each row holding rays of it, the row goes as one packet with the lanes of
// other classes masked off. walk(rows, firstRow, signClass, laneMask) is
// called with rows an integral constant 1 or 2 and laneMask one vbool4 per
// row.
template <class Walk>
void ForEachTilePacket(const float* const dir[3], const size_t (&rowStart)[4], bool twoRowPackets,
                       Walk&& walk) {
    vint4 cls[4];
    for (int r = 0; r < 4; ++r)
        cls[r] = SignClass(vfloat4::load(dir[0] + rowStart[r]), vfloat4::load(dir[1] + rowStart[r]),
                           vfloat4::load(dir[2] + rowStart[r]));
    const vint4 first(cls[0][0]);
    bool uniform = true;
    for (int r = 0; r < 4; ++r) uniform = uniform && all(cls[r] == first);
    if (uniform && twoRowPackets) {
        const vbool4 full = vint4(0) == vint4(0);
        const vbool4 masks[2] = {full, full};
        walk(std::integral_constant<int, 2>(), 0, cls[0][0], masks);
        walk(std::integral_constant<int, 2>(), 2, cls[0][0], masks);
        return;
    }
    int present[4];
    for (int r = 0; r < 4; ++r) {
        present[r] = 0;
        for (int lane = 0; lane < 4; ++lane) present[r] |= 1 << cls[r][lane];
    }
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 4; ++r) {
            if (!(present[r] & (1 << c))) continue;
            const vbool4 masks[1] = {cls[r] == vint4(c)};
            walk(std::integral_constant<int, 1>(), r, c, masks);
        }
    }
}

}  // namespace lumr
