// SPDX-License-Identifier: Apache-2.0
// Reads a kd-tree buffer by the documented reading rules alone (no library
// code), checking its layout on the way: offsets inside the buffer and
// multiples of 8, child pairs in depth-first pre-order, index lists after the
// last pair in the same order, the size formula, split positions inside their
// cells, and every leaf that fits an inline encoding stored inline.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lumr.h"

namespace lumrtest {

// One leaf as read: its cell is the root box cut by every split on the path down, and depth counts
// the interior nodes above it, so a leaf root has depth 0.
struct TreeLeaf {
    std::vector<int32_t> triangles;  // in visiting order
    float min[3];
    float max[3];
    int depth;
};

struct TreeLayout {
    std::vector<TreeLeaf> leaves;  // in pre-order
    int64_t nodes = 0;             // nodes other than the root
    int64_t listEntries = 0;
    int maxDepth = 0;
    std::string error;  // empty when the layout is valid
};

// Keeps a pointer to the caller's buffer, not a copy, so the buffer must outlive every Read call.
class TreeReader {
public:
    TreeReader(const KDTreeNode* tree, int32_t size)
        : base_(reinterpret_cast<const uint8_t*>(tree)), size_(size) {}

    // Resets all state first, so one reader can Read more than once. For the PreOrderLayout tree,
    // visiting ends with nextPair_ = 48, which gives 4 nodes. The lists are recorded as (48,4),
    // (64,0), (64,5), so expected runs 48, 64, 64, 84, and 84 = 16 + 8*4 + 4*9.
    TreeLayout Read(const float rootMin[3], const float rootMax[3]) {
        layout_ = TreeLayout();
        // The root takes bytes 0..15, its two words plus two zero words, so the first child pair
        // can only start at 16.
        nextPair_ = 16;
        lists_.clear();
        if (size_ < 16) return Fail("size below 16");
        if (Word(8) != 0 || Word(12) != 0) return Fail("words 2 and 3 are not zero");
        Visit(0, rootMin, rootMax, 0);
        if (!layout_.error.empty()) return layout_;
        // Each pair adds 16 bytes and two nodes, hence the division by 8.
        layout_.nodes = (nextPair_ - 16) / 8;
        int64_t expected = nextPair_;
        // Lists are checked in the order their leaves were visited, which is pre-order.
        for (const auto& list : lists_) {
            if (list.first != expected)
                return Fail("index lists are not contiguous after the pairs");
            expected += 4 * list.second;
            layout_.listEntries += list.second;
        }
        if (expected != size_) return Fail("lists do not end at the buffer size");
        if (size_ != 16 + 8 * layout_.nodes + 4 * layout_.listEntries) return Fail("size formula");
        return layout_;
    }

private:
    // No bounds check here; callers test the offset against size_ first.
    uint32_t Word(int64_t offset) const {
        uint32_t w;
        std::memcpy(&w, base_ + offset, 4);
        return w;
    }

    // Keeps only the first message, so a later check never hides the first cause.
    TreeLayout Fail(const std::string& what) {
        if (layout_.error.empty()) layout_.error = what;
        return layout_;
    }

    // An interior word0 holds the axis in bits 0-1, a zero bit 2 and the byte offset from this
    // node to its child pair; word1 holds the split as float bits. Leaves set bit 31 of word0.
    void Visit(int64_t at, const float lo[3], const float hi[3], int depth) {
        if (!layout_.error.empty()) return;
        std::ostringstream where;
        where << " (node at " << at << ")";
        if (at % 8 != 0 || at + 8 > size_)
            return void(Fail("node outside the buffer" + where.str()));
        if (depth > 50) return void(Fail("deeper than 50" + where.str()));
        layout_.maxDepth = std::max(layout_.maxDepth, depth);
        const uint32_t w0 = Word(at), w1 = Word(at + 4);
        if (!(w0 & 0x80000000u)) {
            const int axis = static_cast<int>(w0 & 3u);
            if (axis == 3 || (w0 & 4u)) return void(Fail("bad interior word0" + where.str()));
            const int64_t pair = at + (w0 & ~7u);
            if (pair <= at) return void(Fail("child pair not after the node" + where.str()));
            // The child pair must be the next unclaimed slot. Claiming it before descending makes
            // the first child's subtree take the slots after it, which is what pre-order layout
            // requires.
            if (pair != nextPair_) return void(Fail("pairs not in pre-order" + where.str()));
            nextPair_ += 16;
            if (pair + 16 > size_) return void(Fail("pair outside the buffer" + where.str()));
            float split;
            std::memcpy(&split, &w1, 4);
            // Written as a negated conjunction so that a NaN split, which fails every comparison,
            // is rejected.
            if (!(lo[axis] <= split && split <= hi[axis]))
                return void(Fail("split outside its cell" + where.str()));
            float loAbove[3], hiBelow[3];
            std::copy(lo, lo + 3, loAbove);
            std::copy(hi, hi + 3, hiBelow);
            hiBelow[axis] = split;
            loAbove[axis] = split;
            // The first node of a pair is the half below the split, the second the half above.
            Visit(pair, lo, hiBelow, depth + 1);
            Visit(pair + 8, loAbove, hi, depth + 1);
            return;
        }
        TreeLeaf leaf;
        std::copy(lo, lo + 3, leaf.min);
        std::copy(hi, hi + 3, leaf.max);
        leaf.depth = depth;
        // Inline leaf: count in bits 0-1 of word1 and a 29-bit value b in bits 2-30. Three
        // triangles store b as the middle index and two gaps in word0. For example, word0
        // 0x80020002 and word1 0x8000001F give b = 7 and gaps 2 and 2, so the triangles are 5, 7
        // and 9.
        if (w1 & 0x80000000u) {
            const uint32_t n = w1 & 3u;
            const int32_t b = static_cast<int32_t>((w1 & 0x7FFFFFFCu) >> 2);
            if (n == 0) return void(Fail("inline leaf of 0 triangles" + where.str()));
            if (n == 1) leaf.triangles = {static_cast<int32_t>(w0 & 0x7FFFFFFFu)};
            if (n == 2) leaf.triangles = {static_cast<int32_t>(w0 & 0x7FFFFFFFu), b};
            if (n == 3)
                leaf.triangles = {b - static_cast<int32_t>((w0 & 0x7FFFFFFFu) >> 16), b,
                                  b + static_cast<int32_t>(w0 & 0xFFFFu)};
        } else {
            if (w0 & 3u) return void(Fail("list offset not a multiple of 4" + where.str()));
            // The list offset is stored negated. A node at 24 whose word0 is uint32(24 - 64) gives
            // 24 + 40 = 64.
            const int64_t list = at - static_cast<int32_t>(w0);
            const int64_t n = w1;
            if (list <= at || list + 4 * n > size_)
                return void(Fail("list outside the buffer" + where.str()));
            lists_.push_back({list, n});
            for (int64_t i = 0; i < n; ++i)
                leaf.triangles.push_back(static_cast<int32_t>(Word(list + 4 * i)));
            // A leaf must use the inline form whenever it fits, so a list here is a layout error.
            if (FitsInline(leaf.triangles))
                return void(Fail("list leaf that fits inline" + where.str()));
        }
        layout_.leaves.push_back(leaf);
    }

    // Takes a copy because it sorts. The limits follow the field widths: b has 29 bits, the lower
    // gap 15 and the upper gap 16. An empty list never fits, so empty leaves always use a list.
    static bool FitsInline(std::vector<int32_t> t) {
        const int32_t limit = 1 << 29;
        if (t.size() == 1) return true;
        if (t.size() == 2) return t[0] < limit || t[1] < limit;
        if (t.size() != 3) return false;
        std::sort(t.begin(), t.end());
        return t[1] < limit && t[1] - t[0] < 32768 && t[2] - t[1] < 65536;
    }

    const uint8_t* base_;
    // Held as 64-bit so that sums such as at + 8 or list + 4 * n cannot overflow.
    int64_t size_;
    // Offset where the next child pair must begin.
    int64_t nextPair_ = 16;
    // Offset and count of each list leaf, in visiting order.
    std::vector<std::pair<int64_t, int64_t>> lists_;
    TreeLayout layout_;
};

}  // namespace lumrtest
