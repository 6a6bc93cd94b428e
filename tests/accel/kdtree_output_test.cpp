// SPDX-License-Identifier: Apache-2.0
// The tree writer on hand-made node records: pre-order pair layout, list
// placement and the inline encodings at their limits, including indices that
// no buildable mesh reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "accel/kdtree_build.h"
#include "frame/alloc.h"
#include "test_util.h"

using lumr::BuildNode;
using lumrtest::Bits;

namespace {

BuildNode Leaf(const std::vector<int32_t>& t) {
    BuildNode n;
    n.kind = BuildNode::kLeaf;
    n.count = static_cast<int32_t>(t.size());
    n.list = t.empty() ? nullptr : t.data();
    return n;
}

BuildNode Interior(int axis, float split, BuildNode* children) {
    BuildNode n;
    n.kind = axis;
    n.split = split;
    n.children = children;
    return n;
}

std::vector<uint32_t> Written(const BuildNode& root) {
    KDTreeNode* tree = nullptr;
    int32_t size = 0;
    EXPECT_EQ(lumr::WriteTree(root, &tree, &size), StatusOk);
    std::vector<uint32_t> w(static_cast<size_t>(size) / 4);
    std::memcpy(w.data(), tree, w.size() * 4);
    lumr::FreeBlock(tree);
    return w;
}

}  // namespace

TEST(KDTreeWriter, TwoTriangleLeaves) {
    const int32_t big = 1 << 29;
    struct Case {
        std::vector<int32_t> t;
        std::vector<uint32_t> words;
    } cases[] = {
        {{7, 3}, {0x80000003u, 0x80000002u | 7u << 2, 0, 0}},  // word1 takes the first
        {{big, 3}, {0x80000000u | uint32_t(big), 0x80000002u | 3u << 2, 0, 0}},  // else the second
        {{3, big}, {0x80000000u | uint32_t(big), 0x80000002u | 3u << 2, 0, 0}},
        {{big + 1, big}, {0xFFFFFFF0u, 2, 0, 0, uint32_t(big + 1), uint32_t(big)}},
        {{0x7FFFFFFF, big - 1}, {0xFFFFFFFFu, 0xFFFFFFFEu, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(Written(Leaf(c.t)), c.words);
}

TEST(KDTreeWriter, ThreeTriangleLeavesAreSortedWhenInline) {
    const int32_t big = 1 << 29;
    EXPECT_EQ(Written(Leaf({9, 5, 7})), std::vector<uint32_t>({0x80020002u, 0x8000001Fu, 0, 0}));
    EXPECT_EQ(Written(Leaf({big + 1, big - 1, big})),  // mid = 2^29
              std::vector<uint32_t>(
                  {0xFFFFFFF0u, 3, 0, 0, uint32_t(big + 1), uint32_t(big - 1), uint32_t(big)}));
    const int32_t mid = big - 1;
    EXPECT_EQ(Written(Leaf({mid + 65535, mid - 32767, mid})),
              std::vector<uint32_t>(
                  {0x80000000u | 32767u << 16 | 65535u, 0x80000003u | uint32_t(mid) << 2, 0, 0}));
}

// root(x) -> [A(y) -> [leaf {0,1,2,3}, empty], leaf {4..8}]: A's pair follows
// the root's pair, and the lists follow the last pair in pre-order (the empty
// leaf's list address is where the next list begins).
TEST(KDTreeWriter, PreOrderLayout) {
    const std::vector<int32_t> first = {0, 1, 2, 3}, empty, second = {4, 5, 6, 7, 8};
    BuildNode inner[2] = {Leaf(first), Leaf(empty)};
    BuildNode top[2] = {Interior(1, -2.0f, inner), Leaf(second)};
    const BuildNode root = Interior(0, 0.5f, top);
    EXPECT_EQ(Written(root), std::vector<uint32_t>({
                                 16,
                                 Bits(0.5f),
                                 0,
                                 0,  // [0] root, pair at 16
                                 16 | 1,
                                 Bits(-2.0f),  // [16] A, pair at 32
                                 uint32_t(24 - 64),
                                 5,  // [24] list of 5 at 64
                                 uint32_t(32 - 48),
                                 4,  // [32] list of 4 at 48
                                 uint32_t(40 - 64),
                                 0,  // [40] empty, at 64
                                 0,
                                 1,
                                 2,
                                 3,  // [48]
                                 4,
                                 5,
                                 6,
                                 7,
                                 8,  // [64]
                             }));
}
