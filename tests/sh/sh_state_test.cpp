// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lumr.h"
#include "sh_reference.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

// Pointer width picks the layout constants below, because the header and the start of the tables
// differ between 32-bit and 64-bit targets.
constexpr bool kWidePointers = sizeof(void*) == 8;
// Header bytes and the offset of T1 from the buffer's start on this target.
constexpr int kHeader = kWidePointers ? 24 : 16;
// On 64-bit targets the tables start at 32, the first multiple of 16 at or past the 24-byte
// header; on 32-bit targets header and tables meet at 16.
constexpr int kTablesOffset = kWidePointers ? 32 : 16;

// One table entry per (l, k) with 0 <= k <= l <= order, so order 2 gives 6 entries and order 15
// gives 136.
int TriangleCount(int order) { return (order + 1) * (order + 2) / 2; }

// Rounds a long double reference to float so it can be compared bit for bit with what the library
// stored.
float Float(long double v) { return static_cast<float>(v); }

}  // namespace

// Type 0 is the header alone whatever the order; type 1 adds two tables to the table offset, each
// 4 * max(TriangleCount, 3) bytes rounded up to 16. On a 32-bit target, order 3 gives 10 entries,
// 40 bytes rounded to 48, and 16 + 48 + 48 = 112; order 1 gives 3 entries, 12 bytes rounded to 16,
// and 48.
TEST(SHStateSize, ReportedSizes) {
    const int extra = kTablesOffset - 16;  // 16 more bytes for type 1 with 8-byte pointers
    struct Case {
        uint32_t order;
        int32_t type;
        int32_t size;
    } cases[] = {
        {0, 0, kHeader},
        {15, 0, kHeader},
        {0, 1, 48 + extra},
        {1, 1, 48 + extra},
        {2, 1, 80 + extra},
        {3, 1, 112 + extra},
        {15, 1, 1104 + extra},
        {16, 1, 1264 + extra},
        {16383, 1, 1073807376 + extra},
        // The largest order whose size fits the int32 result.
        {23168, 1, 2147302960 + extra},
    };
    // Order 23168 on a 32-bit target gives 268412865 entries and 1073651460 bytes, rounded to
    // 1073651472; twice that plus 16 is 2147302960, still below the int32 maximum, while order
    // 23169 goes past it.
    for (const Case& c : cases) {
        int32_t size = -1;
        EXPECT_EQ(lumrSHGetSize_32f(c.order, c.type, &size), StatusOk) << c.order;
        EXPECT_EQ(size, c.size) << "order " << c.order << " type " << c.type;
    }
}

// The cases show the order of checks: a null size pointer is reported before a bad order or type,
// the type comes next (2, -1 and 3 fail whatever the order), and the order limit comes last, 15
// for type 0 and for type 1 the largest order whose size fits an int32.
TEST(SHStateSize, ChecksInOrderAndNothingStoredOnFailure) {
    struct Case {
        uint32_t order;
        int32_t type;
        bool nullSize;
        Status expected;
    } cases[] = {
        {99, 7, true, StatusNullPointer},
        {16, 0, false, StatusBadSize},
        {16, 2, false, StatusOutOfRange},
        {3, 2, false, StatusOutOfRange},
        {3, -1, false, StatusOutOfRange},
        // Sizes that would overflow the int32 result (and wrap in 32 bits).
        {23169, 1, false, StatusBadSize},
        {0xFFFFFFFFu, 1, false, StatusBadSize},
        {0xFFFFFFFFu, 3, false, StatusOutOfRange},
    };
    for (const Case& c : cases) {
        // Preloaded marker; it must still read 12345 after each failing call, so nothing is stored
        // on error.
        int32_t size = 12345;
        EXPECT_EQ(lumrSHGetSize_32f(c.order, c.type, c.nullSize ? nullptr : &size), c.expected)
            << "order " << c.order << " type " << c.type;
        EXPECT_EQ(size, 12345);
    }
}

TEST(SHStateInit, ChecksInOrderAndBufferUntouchedOnFailure) {
    // The 0xCD fill marks untouched bytes; the whole buffer must keep it after every failing call,
    // so every check must run before any byte is written.
    AlignedVector<unsigned char> buffer(2048, 0xCD);
    SHState* state = reinterpret_cast<SHState*>(buffer.data());
    // Four bytes past an aligned start; paired with order 2 and type 1, which pass every other
    // check, it isolates the alignment check.
    SHState* misaligned = reinterpret_cast<SHState*>(buffer.data() + 4);
    struct Case {
        SHState* state;
        uint32_t order;
        uint32_t type;
        Status expected;
    } cases[] = {
        {nullptr, 99, 7, StatusNullPointer},
        {state, 16, 0, StatusBadSize},
        {state, 16, 2, StatusOutOfRange},
        {state, 1, 0xFFFFFFFFu, StatusOutOfRange},
        {state, 23169, 1, StatusBadSize},
        {state, 0xFFFFFFFFu, 1, StatusBadSize},
        // A recurrence state off a 16-byte boundary would outgrow its size.
        {misaligned, 2, 1, StatusBadArgument},
    };
    for (const Case& c : cases) {
        // The type parameter is uint32_t here, so 0xFFFFFFFF is the same bit pattern that the size
        // query rejects as -1.
        EXPECT_EQ(lumrSHInit_32f(c.state, c.order, c.type), c.expected) << c.order << " " << c.type;
        for (unsigned char b : buffer) ASSERT_EQ(b, 0xCD);
    }
}

TEST(SHStateInit, DirectStateIsItsHeaderOnly) {
    for (int offset : {0, 8}) {  // the closed forms need no alignment
        AlignedVector<unsigned char> buffer(64, 0xCD);
        // Offset 8 leaves the state off the 16-byte boundary, which type 0 accepts here while type
        // 1 is rejected off its boundary in the previous test.
        SHState* state = reinterpret_cast<SHState*>(buffer.data() + offset);
        ASSERT_EQ(lumrSHInit_32f(state, 15, 0), StatusOk);
        EXPECT_EQ(state->maxOrder, 15u);
        EXPECT_EQ(state->type, 0u);
        // Bytes from 8 up to the end of the header must be zero; the first eight are left to the
        // field checks above.
        for (int i = 8; i < kHeader; ++i) EXPECT_EQ(buffer[offset + i], 0) << i;
        // A type 0 state is no larger than kHeader, so every byte after the header and before the
        // state must keep the fill.
        for (size_t i = offset + kHeader; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xCD) << i;
        for (int i = 0; i < offset; ++i) EXPECT_EQ(buffer[i], 0xCD);
    }
}

// Every byte of a recurrence state: header, the two tables where they belong,
// zeros everywhere else within the size, nothing written behind it.
TEST(SHStateInit, RecurrenceStateBytes) {
    // Order 0 has a single triangle entry and still receives the three seeds, which the byte scan
    // below allows for; 40 exercises tables far larger than the degree limit.
    for (int order : {0, 1, 2, 3, 4, 5, 15, 16, 40}) {
        const int slack = 48;
        shref::StateBuffer buffer(static_cast<uint32_t>(order), 1, slack);
        ASSERT_TRUE(buffer.ok()) << order;
        const unsigned char* base = buffer.bytes.data();
        const SHState* state = buffer.state();
        const int tn = TriangleCount(order);
        const int t1Offset = kTablesOffset;
        // T2 starts at the first 16-byte boundary after T1's entries; order 2 on a 32-bit target
        // gives 16 + 24 = 40, rounded up to 48.
        const int t2Offset = (t1Offset + 4 * tn + 15) & ~15;
        EXPECT_EQ(state->maxOrder, static_cast<uint32_t>(order));
        EXPECT_EQ(state->type, 1u);
        ASSERT_EQ(reinterpret_cast<const unsigned char*>(state->table1), base + t1Offset);
        ASSERT_EQ(reinterpret_cast<const unsigned char*>(state->table2), base + t2Offset);
        EXPECT_LE(t2Offset + 4 * tn, buffer.size);

        const float* t1 = state->table1;
        const float* t2 = state->table2;
        // The seeds are compared as bit patterns; the third differs from the second only in the
        // sign bit.
        EXPECT_EQ(Bits(t1[0]), 0x3E906EBBu);
        EXPECT_EQ(Bits(t1[1]), 0x3EFA2A1Du);
        EXPECT_EQ(Bits(t1[2]), 0xBEFA2A1Du);
        // Table entries against their formulas in long double.
        for (int l = 2; l <= order; ++l) {
            const long double dl = l;
            // Degree l's entries follow the l(l+1)/2 entries of the lower degrees, so degree 2
            // starts at index 3.
            const float* a = t1 + l * (l + 1) / 2;
            const float* b = t2 + l * (l + 1) / 2;
            for (int k = 0; k <= l; ++k) {
                const long double dk = k;
                // For l = 2 and k = 1 the off-diagonal formula gives sqrt(15 / 3) = 2.2360680; on
                // the diagonal, l = 2 gives -sqrt(5 / 4).
                long double ea = k == l ? -std::sqrt((2 * dl + 1) / (2 * dl))
                                        : std::sqrt((4 * dl * dl - 1) / (dl * dl - dk * dk));
                // b is zero for k = l - 1 and k = l; for l = 2, k = 0 it is -sqrt(5 * 1 / (1 * 4))
                // = -1.1180340.
                long double eb = k >= l - 1
                                     ? 0.0L
                                     : -std::sqrt((2 * dl + 1) * ((dl - 1) * (dl - 1) - dk * dk) /
                                                  ((2 * dl - 3) * (dl * dl - dk * dk)));
                // Bit equality requires the library to round each value to the same float as the
                // long double formula.
                EXPECT_EQ(Bits(a[k]), Bits(Float(ea))) << "a(" << l << ", " << k << ")";
                EXPECT_EQ(Bits(b[k]), Bits(Float(eb))) << "b(" << l << ", " << k << ")";
            }
        }
        // Bytes outside the header and the tables' used entries: zero up to
        // the size (T2 of degrees 0 and 1 among them), untouched behind it.
        // The three seeds are written whatever the order.
        for (int i = kHeader; i < buffer.size + slack; ++i) {
            // T1's range always spans at least three entries, since the seeds are written even
            // when order 0 has one triangle entry.
            const bool inT1 = i >= t1Offset && i < t1Offset + 4 * std::max(tn, 3);
            // The first three T2 entries (degrees 0 and 1) are left out of the exemption, so they
            // must read zero.
            const bool inT2 = i >= t2Offset + 12 && i < t2Offset + 4 * tn;
            if (inT1 || inT2) continue;
            // Within the reported size every other byte must be zero; the slack behind it must
            // keep StateBuffer's 0xCD fill.
            if (i < buffer.size)
                ASSERT_EQ(base[i], 0) << "order " << order << " byte " << i;
            else
                ASSERT_EQ(base[i], 0xCD) << "order " << order << " byte " << i;
        }
    }
}

TEST(SHStateInit, WorkedTablesOfOrderTwo) {
    shref::StateBuffer buffer(2, 1);
    ASSERT_TRUE(buffer.ok());
    const float* t1 = buffer.state()->table1;
    const float* t2 = buffer.state()->table2;
    const float expected1[6] = {0.28209481f, 0.48860255f, -0.48860255f,
                                1.9364917f,  2.2360680f,  -1.1180340f};
    const float expected2[6] = {0, 0, 0, -1.1180340f, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Bits(t1[i]), Bits(expected1[i])) << i;
        EXPECT_EQ(Bits(t2[i]), Bits(expected2[i])) << i;
    }
}

// Initialising again rebuilds the state for the new order and type, and the
// zeroing stops at the new size.
TEST(SHStateInit, ReinitialisingRebuildsTheState) {
    AlignedVector<unsigned char> buffer(2048, 0xCD);
    SHState* state = reinterpret_cast<SHState*>(buffer.data());
    // An order-15 recurrence state fills table bytes far beyond what the smaller states set up
    // below cover.
    ASSERT_EQ(lumrSHInit_32f(state, 15, 1), StatusOk);
    ASSERT_EQ(lumrSHInit_32f(state, 3, 0), StatusOk);
    EXPECT_EQ(state->maxOrder, 3u);
    EXPECT_EQ(state->type, 0u);
    // Moving to type 0 clears both table pointers rather than keeping the old tables.
    EXPECT_EQ(state->table1, nullptr);
    EXPECT_EQ(state->table2, nullptr);
    ASSERT_EQ(lumrSHInit_32f(state, 1, 1), StatusOk);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(state->table1), buffer.data() + kTablesOffset);
    int32_t size = 0;
    ASSERT_EQ(lumrSHGetSize_32f(1, 1, &size), StatusOk);
    // From T1's fourth entry up to the order-1 size, the stale order-15 data must be zero again;
    // bytes past that size are not checked.
    for (int i = kTablesOffset + 12; i < size; ++i) EXPECT_EQ(buffer[i], 0) << i;
}
