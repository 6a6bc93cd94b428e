// SPDX-License-Identifier: Apache-2.0
#include "accel/kdtree_node.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "test_util.h"

using lumr::KdNode;

namespace {

// Collects a leaf's triangle indices in the order ForEachLeafTriangle visits them, so a whole leaf
// can be compared with one vector.
std::vector<int32_t> Triangles(const KdNode& leaf) {
    std::vector<int32_t> t;
    lumr::ForEachLeafTriangle(leaf, [&](int32_t i) { t.push_back(i); });
    return t;
}

}  // namespace

TEST(KdNode, InlineLeavesEncodeAndDecode) {
    KdNode one = KdNode::Inline1(0);
    EXPECT_EQ(one.word0, 0x80000000u);
    EXPECT_EQ(one.word1, 0x80000001u);
    EXPECT_TRUE(one.isLeaf());
    EXPECT_TRUE(one.isInlineLeaf());
    EXPECT_EQ(Triangles(one), std::vector<int32_t>({0}));

    // The largest int32 index and (1 << 29) - 1 must both come back unchanged from a two-triangle
    // inline leaf.
    KdNode two = KdNode::Inline2(0x7FFFFFFF, (1 << 29) - 1);
    EXPECT_EQ(two.word0, 0xFFFFFFFFu);
    EXPECT_EQ(two.word1, 0xFFFFFFFEu);
    EXPECT_EQ(two.triangleCount(), 2);
    EXPECT_EQ(Triangles(two), std::vector<int32_t>({0x7FFFFFFF, (1 << 29) - 1}));

    KdNode three = KdNode::Inline3(5, 7, 9);
    EXPECT_EQ(three.word0, 0x80020002u);
    EXPECT_EQ(three.word1, 0x8000001Fu);
    EXPECT_EQ(Triangles(three), std::vector<int32_t>({5, 7, 9}));

    const int32_t mid = (1 << 29) - 1;
    // Neighbours 32767 below and 65535 above the middle index are the widest spread this test
    // expects three inline indices to round-trip.
    KdNode widest = KdNode::Inline3(mid - 32767, mid, mid + 65535);
    EXPECT_EQ(Triangles(widest), std::vector<int32_t>({mid - 32767, mid, mid + 65535}));
}

TEST(KdNode, InteriorAndListLeafOffsetsAreSelfRelative) {
    // A root with its pair at 16 and a list leaf in the pair with its list
    // after the pair.
    KdNode buffer[7] = {};
    // Offset 16 is counted from buffer[0] itself and lands on buffer[2], the start of its child
    // pair.
    buffer[0] = KdNode::Interior(2, 16, -1.5f);
    buffer[2] = KdNode::Inline1(4);
    // The same offset 16 from buffer[3] reaches buffer[5], where the three-index list is written
    // below.
    buffer[3] = KdNode::ListLeaf(16, 3);
    int32_t* list = reinterpret_cast<int32_t*>(&buffer[5]);
    list[0] = 8;
    list[1] = 1;
    list[2] = 6;
    EXPECT_FALSE(buffer[0].isLeaf());
    EXPECT_EQ(buffer[0].splitAxis(), 2);
    EXPECT_EQ(buffer[0].splitPosition(), -1.5f);
    EXPECT_EQ(buffer[0].childPair(), &buffer[2]);
    EXPECT_EQ(buffer[3].word0, 0xFFFFFFF0u);
    EXPECT_TRUE(buffer[3].isLeaf());
    EXPECT_FALSE(buffer[3].isInlineLeaf());
    EXPECT_EQ(buffer[3].triangleList(), list);
    EXPECT_EQ(Triangles(buffer[0].childPair()[1]), std::vector<int32_t>({8, 1, 6}));
    // A list leaf with a count of zero yields no triangles.
    EXPECT_EQ(Triangles(KdNode::ListLeaf(8, 0)), std::vector<int32_t>());
}
