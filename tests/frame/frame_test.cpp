// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "alloc_monitor.h"
#include "frame/alloc.h"
#include "lumcore.h"
#include "lumr.h"

using namespace lumrtest;

// The record is compared field by field with fixed values, and two calls must return the same
// pointer, so the library hands out one shared record instead of building one per call.
TEST(LibVersion, RecordReadsAsDocumented) {
    const LibVersion* v = lumrGetLibVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, lumrGetLibVersion());
    EXPECT_EQ(v->versionMajor, 8);
    EXPECT_EQ(v->versionMinor, 1);
    EXPECT_EQ(v->versionPatch, 0);
    EXPECT_EQ(v->revision, 41664);
    // memcmp over four bytes also checks the bytes after the tag's text, which must be zero; a
    // string compare would stop at the first terminator.
    EXPECT_EQ(std::memcmp(v->cpuTag, "w7\0\0", 4), 0);
    EXPECT_STREQ(v->nameText, "lumRX SSE2 (w7)");
    EXPECT_STREQ(v->versionText, "8.1.0 (r41664)");
    EXPECT_STREQ(v->dateText, "Jan 15 2014");
}

// Each size, including odd ones and 65, must still give a block on a 64-byte boundary; filling
// every byte shows the whole requested size is writable.
TEST(LumCore, BlocksAreAlignedAndUsable) {
    for (int32_t size : {1, 3, 64, 65, 1000, 1 << 20}) {
        auto* block = static_cast<unsigned char*>(lumMalloc(size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << size;
        std::memset(block, 0xAB, static_cast<size_t>(size));
        lumFree(block);
    }
    // A zero or negative size gives null instead of a block, and lumFree must return normally when
    // given null.
    EXPECT_EQ(lumMalloc(0), nullptr);
    EXPECT_EQ(lumMalloc(-5), nullptr);
    lumFree(nullptr);
}

// Four threads each make 2000 requests of 16 to 315 bytes and free every third at once, so
// allocations and frees from different threads interleave; the test passes when nothing crashes.
TEST(LumCore, ThreadSafe) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            std::vector<void*> blocks;
            for (int i = 0; i < 2000; ++i) {
                blocks.push_back(lumMalloc(16 + i % 300));
                if (i % 3 == 0) {
                    lumFree(blocks.back());
                    blocks.pop_back();
                }
            }
            for (void* b : blocks) lumFree(b);
        });
    }
    for (auto& t : threads) t.join();
    SUCCEED();
}

// The call counter staying at zero shows the three wrappers refuse counts below one themselves,
// before the core allocator is reached.
TEST(AllocationRoutines, CountsBelowOneGiveNullWithoutCallingTheCore) {
    for (int32_t count : {0, -1, INT32_MIN}) {
        ResetAllocMonitor();
        EXPECT_EQ(lumr::MallocBytes(count), nullptr);
        EXPECT_EQ(lumr::Malloc32(count), nullptr);
        EXPECT_EQ(lumr::Malloc64(count), nullptr);
        EXPECT_EQ(GetAllocStats().mallocCalls, 0) << count;
    }
}

// 2^29 four-byte and 2^28 eight-byte elements are each 2^31 bytes, one past INT32_MAX, so a
// request is refused once its byte total leaves the int32 range, again without a core call.
TEST(AllocationRoutines, ByteSizesBeyondInt32GiveNullWithoutCallingTheCore) {
    ResetAllocMonitor();
    EXPECT_EQ(lumr::Malloc32(1 << 29), nullptr);     // 2^31 bytes
    EXPECT_EQ(lumr::Malloc64(1 << 28), nullptr);     // 2^31 bytes
    EXPECT_EQ(lumr::Malloc64(INT32_MAX), nullptr);
    EXPECT_EQ(GetAllocStats().mallocCalls, 0);
}

// The byte sizes are 5, 1000 x 4 = 4000 and 3 x 8 = 24; each memset writes exactly that many
// bytes, and each request makes one core call.
TEST(AllocationRoutines, SizesAreElementCountsTimesElementSize) {
    ResetAllocMonitor();
    void* bytes = lumr::MallocBytes(5);
    void* words = lumr::Malloc32(1000);
    void* quads = lumr::Malloc64(3);
    ASSERT_NE(bytes, nullptr);
    ASSERT_NE(words, nullptr);
    ASSERT_NE(quads, nullptr);
    std::memset(bytes, 0, 5);
    std::memset(words, 0, 4000);
    std::memset(quads, 0, 24);
    EXPECT_EQ(GetAllocStats().mallocCalls, 3);
    lumr::FreeBlock(bytes);
    lumr::FreeBlock(words);
    lumr::FreeBlock(quads);
    EXPECT_EQ(GetAllocStats().liveBlocks, 0);
}

// FreeBlock forwards null instead of filtering it out, so one free call is counted.
TEST(AllocationRoutines, FreeBlockPassesNullToTheCore) {
    ResetAllocMonitor();
    lumr::FreeBlock(nullptr);
    EXPECT_EQ(GetAllocStats().freeCalls, 1);
}

// FailAllocationNumber(2) fails only the second request after the reset; the failed request still
// counts as a call, three in all, but leaves no live block.
TEST(AllocMonitor, FailsTheChosenAllocationOnly) {
    ResetAllocMonitor();
    FailAllocationNumber(2);
    void* first = lumr::MallocBytes(8);
    void* second = lumr::MallocBytes(8);
    void* third = lumr::MallocBytes(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    lumr::FreeBlock(first);
    lumr::FreeBlock(third);
    EXPECT_EQ(GetAllocStats().liveBlocks, 0);
    EXPECT_EQ(GetAllocStats().mallocCalls, 3);
}
