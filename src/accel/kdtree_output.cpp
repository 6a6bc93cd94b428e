// SPDX-License-Identifier: Apache-2.0
// The compact tree buffer: the root at 0, a zero word pair at 8, child pairs
// from 16 in depth-first pre-order, then the index lists of the list leaves in
// the same order. Leaves of 1 to 3 triangles are stored inside the node when
// their indices fit the inline encodings.
#include <algorithm>
#include <cstring>

#include "accel/kdtree_build.h"
#include "accel/kdtree_node.h"
#include "frame/alloc.h"

namespace lumr {
namespace {

// The inline form of a leaf, when it has one.
bool InlineLeaf(const BuildNode& leaf, KdNode* out) {
    const int32_t* t = leaf.list;
    switch (leaf.count) {
        case 1:
            *out = KdNode::Inline1(t[0]);
            return true;
        case 2:
            // word1 takes the first index when it fits, else the second.
            if (t[0] < KdNode::kInlineIndexLimit) {
                *out = KdNode::Inline2(t[1], t[0]);
                return true;
            }
            if (t[1] < KdNode::kInlineIndexLimit) {
                *out = KdNode::Inline2(t[0], t[1]);
                return true;
            }
            return false;
        case 3: {
            int32_t s[3] = {t[0], t[1], t[2]};
            std::sort(s, s + 3);
            if (s[1] < KdNode::kInlineIndexLimit && s[1] - s[0] < KdNode::kInlineLowSpan &&
                s[2] - s[1] < KdNode::kInlineHighSpan) {
                *out = KdNode::Inline3(s[0], s[1], s[2]);
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

// Nodes below the root and entries of list leaves under node.
void Count(const BuildNode& node, int64_t* nodes, int64_t* listEntries) {
    if (node.kind != BuildNode::kLeaf) {
        *nodes += 2;
        Count(node.children[0], nodes, listEntries);
        Count(node.children[1], nodes, listEntries);
        return;
    }
    KdNode unused;
    if (!InlineLeaf(node, &unused)) *listEntries += node.count;
}

class Writer {
public:
    Writer(char* base, int64_t firstList) : base_(base), nextPair_(16), nextList_(firstList) {}

    void Write(const BuildNode& node, int64_t at) {
        KdNode out;
        if (node.kind != BuildNode::kLeaf) {
            const int64_t pair = nextPair_;
            nextPair_ += 16;
            out = KdNode::Interior(node.kind, static_cast<uint32_t>(pair - at), node.split);
            Store(out, at);
            Write(node.children[0], pair);
            Write(node.children[1], pair + 8);
            return;
        }
        if (!InlineLeaf(node, &out)) {
            out = KdNode::ListLeaf(static_cast<uint32_t>(nextList_ - at), node.count);
            if (node.count > 0) {
                std::memcpy(base_ + nextList_, node.list, 4 * static_cast<size_t>(node.count));
                nextList_ += 4 * int64_t(node.count);
            }
        }
        Store(out, at);
    }

private:
    void Store(const KdNode& node, int64_t at) { std::memcpy(base_ + at, &node, sizeof node); }

    char* base_;
    int64_t nextPair_;
    int64_t nextList_;
};

}  // namespace

Status WriteTree(const BuildNode& root, KDTreeNode** tree, int32_t* treeSize) {
    int64_t nodes = 0, listEntries = 0;
    Count(root, &nodes, &listEntries);
    const int64_t firstList = 16 + 8 * nodes;
    const int64_t size = firstList + 4 * listEntries;
    if (size > INT32_MAX) return StatusOutOfMemory;
    const int32_t blocks = static_cast<int32_t>((size >> 3) + 1);
    char* base = static_cast<char*>(Malloc64(blocks));
    if (!base) return StatusOutOfMemory;
    AdviseLargePages(base, int64_t(blocks) * 8);
    // The writer fills every byte of the buffer but the zero word pair at 8
    // and the block's tail past size; only those are cleared.
    std::memset(base + 8, 0, 8);
    std::memset(base + size, 0, static_cast<size_t>(int64_t(blocks) * 8 - size));
    Writer(base, firstList).Write(root, 0);
    *tree = reinterpret_cast<KDTreeNode*>(base);
    *treeSize = static_cast<int32_t>(size);
    return StatusOk;
}

}  // namespace lumr
