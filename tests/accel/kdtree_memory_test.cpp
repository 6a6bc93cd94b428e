// SPDX-License-Identifier: Apache-2.0
// The build's chunk pools and arenas against their budget.
#include "accel/kdtree_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "alloc_monitor.h"

using namespace lumr;

TEST(KDTreeMemory, ChunksAreChargedWithTheirHeader) {
    lumrtest::ResetAllocMonitor();
    {
        Budget budget(2 * kChunkCharge - 1);
        ChunkPool<int32_t, 4> pool;
        int32_t* a = nullptr;
        int32_t* b = nullptr;
        ASSERT_EQ(pool.Take(3, budget, &a), StatusOk);
        ASSERT_EQ(pool.Take(ChunkPool<int32_t, 4>::kPerChunk - 3, budget, &b), StatusOk);
        EXPECT_EQ(b, a + 3);  // the same chunk
        EXPECT_EQ(pool.Take(1, budget, &b), StatusAllocFailed);
        EXPECT_EQ(lumrtest::GetAllocStats().mallocCalls, 1);
    }
    EXPECT_EQ(lumrtest::GetAllocStats().liveBlocks, 0);
}

// A run longer than a chunk gets a block of its own, charged at its
// documented size plus the header, instead of failing.
TEST(KDTreeMemory, RunLongerThanAChunkGetsItsOwnBlock) {
    const int64_t count = ChunkPool<int32_t, 4>::kPerChunk + 1;
    const int64_t charge = 4 * count + 20;
    for (int64_t budgetBytes : {charge - 1, charge}) {
        Budget budget(budgetBytes);
        ChunkPool<int32_t, 4> pool;
        int32_t* run = nullptr;
        Status st = pool.Take(count, budget, &run);
        EXPECT_EQ(st, budgetBytes == charge ? StatusOk : StatusAllocFailed);
        if (st == StatusOk) {
            run[0] = 1;
            run[count - 1] = 2;
            EXPECT_EQ(budget.Charge(1), false);  // all of it was charged
        }
    }
}

// Fixed charges larger than the limit leave a negative budget, never a
// large one: no chunk can be taken afterwards.
TEST(KDTreeMemory, BudgetDoesNotWrap) {
    Budget budget(100);
    budget.ChargeFixed(int64_t(3) << 32);
    EXPECT_FALSE(budget.Charge(kChunkCharge));
    EXPECT_FALSE(budget.Charge(0));
}

TEST(KDTreeMemory, ArenaIsAStack) {
    Arena<int32_t> arena;
    ASSERT_TRUE(arena.Allocate(10, false));
    int32_t* a = arena.Push(6);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(arena.Push(5), nullptr);  // does not fit
    const int64_t top = arena.top();
    EXPECT_EQ(arena.Push(4), a + 6);
    arena.ResetTop(top);
    EXPECT_EQ(arena.Push(4), a + 6);
    EXPECT_FALSE(
        Arena<int32_t>().Allocate(int64_t(1) << 40, false));  // beyond the allocator's count
}

// The stacks keep their elements, in place order, across every growth; the
// large-page form also starts them on a 2 MiB boundary and frees its block.
template <bool kLargePages>
void CheckGrowingStack() {
    lumrtest::ResetAllocMonitor();
    {
        GrowingStack<uint64_t> stack;
        if (kLargePages) stack.UseLargePages();
        int64_t pushed = 0;
        for (int64_t count : {int64_t(5), int64_t(1000), int64_t(300000), int64_t(7)}) {
            ASSERT_TRUE(stack.Reserve(count));
            for (int64_t i = 0; i < count; ++i) *stack.at(pushed + i) = uint64_t(pushed + i) * 977;
            pushed += count;
            stack.ResetTop(pushed);
            if (kLargePages) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(stack.at(0)) % (uintptr_t(1) << 21), 0u);
            }
        }
        for (int64_t i = 0; i < pushed; ++i) ASSERT_EQ(*stack.at(i), uint64_t(i) * 977) << i;
    }
    EXPECT_EQ(lumrtest::GetAllocStats().liveBlocks, 0);
}

TEST(KDTreeMemory, GrowingStackKeepsItsElements) { CheckGrowingStack<false>(); }
TEST(KDTreeMemory, LargePageStackKeepsItsElements) { CheckGrowingStack<true>(); }

// In large pages the arena's elements and a chunk's runs start at a 2 MiB
// boundary (a chunk's after its header), are usable throughout, and every
// block is freed.
TEST(KDTreeMemory, LargePageArenaAndChunksStartOnALargePage) {
    constexpr uintptr_t kLargePage = uintptr_t(1) << 21;
    lumrtest::ResetAllocMonitor();
    {
        Arena<int32_t> arena;
        ASSERT_TRUE(arena.Allocate(1000, true));
        int32_t* all = arena.Push(1000);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(all) % kLargePage, 0u);
        for (int32_t i = 0; i < 1000; ++i) all[i] = i;
        EXPECT_EQ(arena.Push(1), nullptr);

        Budget budget(4 * kChunkCharge);
        ChunkPool<int32_t, 4> pool;
        pool.UseLargePages();
        int32_t* run = nullptr;
        ASSERT_EQ(pool.Take(ChunkPool<int32_t, 4>::kPerChunk, budget, &run), StatusOk);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(run) % kLargePage, 16u);
        run[0] = 1;
        run[ChunkPool<int32_t, 4>::kPerChunk - 1] = 2;
        ASSERT_EQ(pool.Take(1, budget, &run), StatusOk);  // a second chunk
        EXPECT_EQ(reinterpret_cast<uintptr_t>(run) % kLargePage, 16u);
    }
    EXPECT_EQ(lumrtest::GetAllocStats().liveBlocks, 0);
}
