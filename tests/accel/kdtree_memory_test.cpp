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
    ASSERT_TRUE(arena.Allocate(10));
    int32_t* a = arena.Push(6);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(arena.Push(5), nullptr);  // does not fit
    const int64_t top = arena.top();
    EXPECT_EQ(arena.Push(4), a + 6);
    arena.ResetTop(top);
    EXPECT_EQ(arena.Push(4), a + 6);
    EXPECT_FALSE(Arena<int32_t>().Allocate(int64_t(1) << 40));  // beyond the allocator's count
}
