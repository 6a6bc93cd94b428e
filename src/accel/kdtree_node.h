// SPDX-License-Identifier: Apache-2.0
// The 8-byte node of the kd-tree buffer and its encoding. The bit layout lives
// here only: the builder writes nodes with the factory functions, the walk
// reads them with the accessors and never shifts bits itself.
//
// Every reference is relative to the node that holds it, so a byte copy of a
// buffer is an equally valid tree:
//   interior   word0 = byte offset to the child pair | split axis, word1 = split position
//   list leaf  word0 = (node address - list address), word1 = triangle count n
//   inline     bit 31 set in both words; word1 & 3 = 1, 2 or 3 triangles
#pragma once

#include <cstdint>
#include <cstring>

#include "lumr.h"

namespace lumr {

struct KdNode : KDTreeNode {
    static constexpr uint32_t kLeafBit = 0x80000000u;
    // Limits of the inline encodings.
    static constexpr int32_t kInlineIndexLimit = 1 << 29;  // tB of two, mid of three
    static constexpr int32_t kInlineLowSpan = 32768;       // mid - lo of three
    static constexpr int32_t kInlineHighSpan = 65536;      // hi - mid of three

    // ---- reading ----

    bool isLeaf() const { return (word0 & kLeafBit) != 0; }

    // Interior nodes.
    int splitAxis() const { return static_cast<int>(word0 & 3u); }
    float splitPosition() const {
        float f;
        std::memcpy(&f, &word1, sizeof f);
        return f;
    }
    // Child 0 (below the split position) is childPair()[0], child 1 (above)
    // childPair()[1].
    const KdNode* childPair() const {
        return reinterpret_cast<const KdNode*>(reinterpret_cast<const char*>(this) + (word0 & ~7u));
    }

    // Leaves. An inline leaf holds 1 to 3 triangles in the node itself; a list
    // leaf names a list of triangleCount() indices (0 for an empty leaf).
    bool isInlineLeaf() const { return (word1 & kLeafBit) != 0; }
    int32_t triangleCount() const {
        return isInlineLeaf() ? static_cast<int32_t>(word1 & 3u) : static_cast<int32_t>(word1);
    }
    const int32_t* triangleList() const {
        const int32_t back = static_cast<int32_t>(word0 & ~3u);  // negative
        return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(this) - back);
    }
    // Writes the triangles of an inline leaf in visiting order (lo, mid, hi
    // for three) and returns their count.
    int inlineTriangles(int32_t t[3]) const {
        const int n = static_cast<int>(word1 & 3u);
        const int32_t b = static_cast<int32_t>((word1 & 0x7FFFFFFCu) >> 2);
        if (n == 1) {
            t[0] = static_cast<int32_t>(word0 & 0x7FFFFFFFu);
        } else if (n == 2) {
            t[0] = static_cast<int32_t>(word0 & 0x7FFFFFFFu);
            t[1] = b;
        } else {
            t[0] = b - static_cast<int32_t>((word0 & 0x7FFFFFFFu) >> 16);
            t[1] = b;
            t[2] = b + static_cast<int32_t>(word0 & 0xFFFFu);
        }
        return n;
    }

    // ---- writing ----

    // pairOffset: bytes from this node to its child pair, a positive multiple
    // of 8 below 2^31.
    static KdNode Interior(int axis, uint32_t pairOffset, float position) {
        uint32_t bits;
        std::memcpy(&bits, &position, sizeof bits);
        return Make(pairOffset | static_cast<uint32_t>(axis), bits);
    }
    // listOffset: bytes from this node forward to its index list, a positive
    // multiple of 4 below 2^31.
    static KdNode ListLeaf(uint32_t listOffset, int32_t count) {
        return Make(0u - listOffset, static_cast<uint32_t>(count));
    }
    static KdNode Inline1(int32_t t) { return Make(kLeafBit | uint32_t(t), kLeafBit | 1u); }
    // first is stored in word0 (any index), second in word1 (below 2^29).
    static KdNode Inline2(int32_t first, int32_t second) {
        return Make(kLeafBit | uint32_t(first), kLeafBit | 2u | (uint32_t(second) << 2));
    }
    // lo <= mid <= hi within the inline limits.
    static KdNode Inline3(int32_t lo, int32_t mid, int32_t hi) {
        return Make(kLeafBit | (uint32_t(mid - lo) << 16) | uint32_t(hi - mid),
                    kLeafBit | 3u | (uint32_t(mid) << 2));
    }

private:
    static KdNode Make(uint32_t w0, uint32_t w1) {
        KdNode n;
        n.word0 = w0;
        n.word1 = w1;
        return n;
    }
};

static_assert(sizeof(KdNode) == 8, "kd-tree nodes are 8 bytes");

inline const KdNode* AsKdNode(const KDTreeNode* node) { return static_cast<const KdNode*>(node); }

// Calls f(triangle) for every triangle of a leaf, in the documented order.
template <class F>
inline void ForEachLeafTriangle(const KdNode& leaf, F&& f) {
    if (leaf.isInlineLeaf()) {
        int32_t t[3];
        const int n = leaf.inlineTriangles(t);
        for (int i = 0; i < n; ++i) f(t[i]);
    } else {
        const int32_t* list = leaf.triangleList();
        const int32_t n = leaf.triangleCount();
        for (int32_t i = 0; i < n; ++i) f(list[i]);
    }
}

}  // namespace lumr
