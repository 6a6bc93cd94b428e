// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "check_table.h"
#include "lumr.h"
#include "test_util.h"

namespace {

// Extents or coordinates along x (columns), y (rows) and z (planes).
struct Size3 {
    int32_t x, y, z;
};

// A source holding exactly the voxels the filter documents it reads: planes
// az - kd + 1 .. depth - 1 + az, rows and columns alike, each plane its own
// allocation, so that a read outside shows under the address sanitizer.
struct FilterSource {
    Size3 lo, hi;  // inclusive ranges of the readable voxels
    int32_t cols;
    std::vector<std::vector<int16_t>> storage;
    std::vector<const int16_t*> table;
    const int16_t* const* planes;  // entry z addresses voxel (0, 0, z)

    // A destination voxel x reads source columns x + anchor - kernel + 1 .. x + anchor, and the
    // same holds for rows and planes. For example, dest {4, 3, 2}, kernel {3, 3, 3} and anchor {1,
    // 1, 1} give lo {-1, -1, -1}, hi {4, 3, 2} and cols 6.
    FilterSource(Size3 dest, Size3 kernel, Size3 anchor)
        : lo{anchor.x - kernel.x + 1, anchor.y - kernel.y + 1, anchor.z - kernel.z + 1},
          hi{dest.x - 1 + anchor.x, dest.y - 1 + anchor.y, dest.z - 1 + anchor.z},
          cols(hi.x - lo.x + 1) {
        const int32_t rows = hi.y - lo.y + 1;
        for (int32_t z = lo.z; z <= hi.z; ++z)
            storage.emplace_back(static_cast<size_t>(rows * cols));
        // Each entry is shifted back by lo.y rows and lo.x columns, so indexing it with source
        // coordinates, including negative ones, lands in that plane's storage.
        for (auto& plane : storage) table.push_back(plane.data() - lo.y * cols - lo.x);
        // Offset by lo.z so that planes[z] is valid for z in lo.z .. hi.z, the way the filter
        // indexes its plane array.
        planes = table.data() - lo.z;
    }
    // Maps source coordinates to storage with no bounds check; callers stay within lo .. hi.
    int16_t& at(int32_t x, int32_t y, int32_t z) {
        return storage[z - lo.z][(y - lo.y) * cols + (x - lo.x)];
    }
    // Row step in bytes: two bytes per int16 voxel.
    int32_t rowStep() const { return cols * 2; }
    void Fill(std::mt19937& rng, int lowest, int highest) {
        std::uniform_int_distribution<int> value(lowest, highest);
        for (auto& plane : storage)
            for (int16_t& v : plane) v = static_cast<int16_t>(value(rng));
    }
};

struct FilterCase {
    Size3 dest, kernelSize, anchor;
    std::vector<int32_t> kernel;
    int32_t divisor;
    // Coefficients are stored with x fastest, then y, then z.
    int32_t coefficient(int32_t i, int32_t j, int32_t k) const {
        return kernel[(static_cast<size_t>(k) * kernelSize.y + j) * kernelSize.x + i];
    }
    // Only 3x3x3 and 5x5x5 kernels take the float32 reference path in ReferenceVoxel; 4x4x4 and
    // every non-cubic size count as general.
    bool cube() const {
        return kernelSize.x == kernelSize.y && kernelSize.y == kernelSize.z &&
               (kernelSize.x == 3 || kernelSize.x == 5);
    }
};

// Destination rows carry two padding columns beyond size.x, so a write past the destination width
// changes the padding.
struct Block {
    Size3 size;
    std::vector<int16_t> data;
    std::vector<int16_t*> planes;
    Block(Size3 s, int16_t fill) : size(s), data(static_cast<size_t>(s.x + 2) * s.y * s.z, fill) {
        for (int32_t z = 0; z < s.z; ++z)
            planes.push_back(data.data() + static_cast<size_t>(z) * (s.x + 2) * s.y);
    }
    int16_t at(int32_t x, int32_t y, int32_t z) const { return planes[z][y * (size.x + 2) + x]; }
    int32_t rowStep() const { return (size.x + 2) * 2; }
};

// Runs the filter with a work buffer of exactly the queried size, off a
// 64-byte boundary, followed by a guard that must stay untouched.
Status RunFilter(FilterSource& src, const FilterCase& c, Block& out) {
    // Buffer size for these extents with one channel.
    int32_t size = 0;
    EXPECT_EQ(lumrFilterGetBufSize(c.dest.x, c.dest.y, c.dest.z, c.kernelSize.x, c.kernelSize.y,
                                   c.kernelSize.z, 1, &size),
              StatusOk);
    // Five bytes of offset, then the queried size, then 64 guard bytes; every byte starts as 0xC3,
    // so any change past the size shows.
    std::vector<uint8_t> work(static_cast<size_t>(size) + 5 + 64, 0xC3);
    Status status = lumrFilter_16s_C1PV(src.planes, src.rowStep(), out.planes.data(), out.rowStep(),
                                        c.dest.x, c.dest.y, c.dest.z, c.kernel.data(),
                                        c.kernelSize.x, c.kernelSize.y, c.kernelSize.z, c.anchor.x,
                                        c.anchor.y, c.anchor.z, c.divisor, work.data() + 5);
    // Scans only the guard bytes after the buffer's end.
    for (size_t i = static_cast<size_t>(size) + 5; i < work.size(); ++i)
        if (work[i] != 0xC3) {
            ADD_FAILURE() << "work buffer written past its size";
            break;
        }
    return status;
}

// ---- reference ----------------------------------------------------------------

int32_t Wrap(int64_t v) {
    // Keeps the low 32 bits of v as a signed int32, modelling 32-bit arithmetic that overflows.
    // For example, 140000 * 32767 = 4587380000 wraps to 292412704.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

int16_t Saturate(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Exact rational rounding, halves to even, for the divisors 1 and 2^n.
int64_t RoundHalfEven(int64_t s, int64_t d) {
    // C++ division truncates toward zero; the adjustment turns it into a floor so that r lies in 0
    // .. d - 1. For example, -5 / 2 gives q -2 and r -1, which become q -3 and r 1. The caller
    // passes only positive d.
    int64_t q = s / d, r = s % d;
    if (r < 0) {
        q -= 1;
        r += d;
    }
    // Rounds up when the remainder exceeds half, or equals half with an odd quotient. 5 / 2: q 2
    // and r 1 is a tie with q even, so the result stays 2. -5 / 2: q -3 is odd, so the result is
    // -2.
    if (2 * r > d || (2 * r == d && (q % 2 != 0))) ++q;
    return q;
}

int16_t ReferenceVoxel(FilterSource& src, const FilterCase& c, int32_t x, int32_t y, int32_t z) {
    // True for 1 and every positive power of two; negative divisors and values such as 14 or 1000
    // take the floating-point division below.
    const bool pow2 = c.divisor >= 1 && (c.divisor & (c.divisor - 1)) == 0;
    if (!c.cube()) {
        // General path: the exact 64-bit sum of products, each wrapped to 32 bits, with the source
        // read at the mirrored offset anchor - i.
        int64_t s = 0;
        for (int32_t k = 0; k < c.kernelSize.z; ++k)
            for (int32_t j = 0; j < c.kernelSize.y; ++j)
                for (int32_t i = 0; i < c.kernelSize.x; ++i)
                    s += Wrap(int64_t(c.coefficient(i, j, k)) *
                              src.at(x + c.anchor.x - i, y + c.anchor.y - j, z + c.anchor.z - k));
        if (pow2) return Saturate(RoundHalfEven(s, c.divisor));
        // The divisor is rounded to float32 before the division in double, as in the filter's
        // non-power-of-two path.
        const double q =
            static_cast<double>(s) / static_cast<double>(static_cast<float>(c.divisor));
        // Clamps before converting, so no out-of-range double reaches the int16 cast; nearbyint
        // rounds halves to even in the default rounding mode.
        return q >= 32767 ? 32767 : q < -32768 ? -32768 : static_cast<int16_t>(std::nearbyint(q));
    }
    // Cube kernels: 32-bit row sums added in float32, planes then rows in
    // increasing source order.
    float acc = 0.0f;
    const int32_t n = c.kernelSize.x;
    // The kernel index is mirrored here as well: the source row sy uses kernel row y + anchor.y -
    // sy.
    for (int32_t sz = z + c.anchor.z - n + 1; sz <= z + c.anchor.z; ++sz)
        for (int32_t sy = y + c.anchor.y - n + 1; sy <= y + c.anchor.y; ++sy) {
            int64_t row = 0;
            for (int32_t i = 0; i < n; ++i)
                row += Wrap(int64_t(c.coefficient(i, y + c.anchor.y - sy, z + c.anchor.z - sz)) *
                            src.at(x + c.anchor.x - i, sy, sz));
            // Each row's sum is wrapped to int32 and only then rounded to float32 and accumulated,
            // so the result depends on the order of additions, which must match the filter's.
            acc += static_cast<float>(Wrap(row));
        }
    // Multiplies by a float32 reciprocal instead of dividing. For example, 1771 * (1 / 14.0f) is
    // 126.50000763, which rounds to 127, while the general path gets exactly 126.5 and rounds it
    // to 126.
    const float v = std::clamp(acc * (1.0f / static_cast<float>(c.divisor)), -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::nearbyint(v));
}

// Builds a kernel whose only non-zero coefficient is value, placed at kernel position at.
FilterCase Delta(Size3 dest, Size3 kernelSize, Size3 anchor, Size3 at, int32_t value,
                 int32_t divisor) {
    FilterCase c{dest, kernelSize, anchor, {}, divisor};
    c.kernel.assign(static_cast<size_t>(kernelSize.x) * kernelSize.y * kernelSize.z, 0);
    c.kernel[(static_cast<size_t>(at.z) * kernelSize.y + at.y) * kernelSize.x + at.x] = value;
    return c;
}

// Filters and compares every voxel of the block with expected(x, y, z); the
// block's padding columns stay untouched.
template <class Expected>
void FilterAndCompare(FilterSource& src, const FilterCase& c, Expected expected) {
    // The destination starts at -777 so the padding columns can be checked afterwards.
    Block out(c.dest, int16_t(-777));
    ASSERT_EQ(RunFilter(src, c, out), StatusOk);
    // Only the first three mismatches of a call are reported, but every mismatch is counted.
    int failures = 0;
    for (int32_t z = 0; z < c.dest.z; ++z)
        for (int32_t y = 0; y < c.dest.y; ++y) {
            for (int32_t x = 0; x < c.dest.x; ++x) {
                const int16_t want = expected(x, y, z);
                if (out.at(x, y, z) != want && ++failures <= 3)
                    ADD_FAILURE() << "voxel " << x << "," << y << "," << z << ": "
                                  << out.at(x, y, z) << " instead of " << want << " (kernel "
                                  << c.kernelSize.x << "x" << c.kernelSize.y << "x"
                                  << c.kernelSize.z << ", divisor " << c.divisor << ")";
            }
            // Both padding columns of every row must still hold -777.
            EXPECT_EQ(out.at(c.dest.x, y, z), -777);
            EXPECT_EQ(out.at(c.dest.x + 1, y, z), -777);
        }
}

}  // namespace

// The buffer is 4 bytes per destination column plus 64: width 100 gives 464, whatever the kernel
// size, height or depth.
TEST(FilterBufSize, OneFloatRowWhateverTheKernel) {
    int32_t size = 0;
    for (Size3 k : {Size3{1, 1, 1}, Size3{3, 3, 3}, Size3{9, 2, 5}}) {
        ASSERT_EQ(lumrFilterGetBufSize(100, 7, 3, k.x, k.y, k.z, 1, &size), StatusOk);
        EXPECT_EQ(size, 464);
    }
    // 536870895 * 4 + 64 = 2147483644 still fits in int32, while one more column reaches
    // 2147483648 and must be rejected.
    ASSERT_EQ(lumrFilterGetBufSize(536870895, 1, 1, 1, 1, 1, 1, &size), StatusOk);
    EXPECT_EQ(size, 2147483644);
    // 4 x width + 64 beyond int32 used to wrap to a short buffer.
    size = -9;
    EXPECT_EQ(lumrFilterGetBufSize(536870896, 1, 1, 1, 1, 1, 1, &size), StatusBadSize);
    EXPECT_EQ(lumrFilterGetBufSize(INT32_MAX, 1, 1, 3, 3, 3, 1, &size), StatusBadSize);
    // Neither rejected call writes size.
    EXPECT_EQ(size, -9);
}

TEST(FilterBufSize, ChecksInOrder) {
    int32_t size = -9;
    // A null size pointer wins even though every size argument and the channel count are also bad.
    EXPECT_EQ(lumrFilterGetBufSize(0, 0, 0, 0, 0, 0, 3, nullptr), StatusNullPointer);
    const int32_t good[6] = {4, 4, 4, 3, 3, 3};
    // Each of the six extents, set to 0 or -1 while the others stay good, gives BadSize before the
    // bad channel count of 3 is looked at.
    for (int i = 0; i < 6; ++i) {
        int32_t s[6];
        std::copy(good, good + 6, s);
        s[i] = 0;
        EXPECT_EQ(lumrFilterGetBufSize(s[0], s[1], s[2], s[3], s[4], s[5], 3, &size),
                  StatusBadSize);
        s[i] = -1;
        EXPECT_EQ(lumrFilterGetBufSize(s[0], s[1], s[2], s[3], s[4], s[5], 3, &size),
                  StatusBadSize);
    }
    // Channel counts 3 and 0 are rejected once the sizes are valid; the other calls in this file
    // all pass 1.
    EXPECT_EQ(lumrFilterGetBufSize(4, 4, 4, 3, 3, 3, 3, &size), StatusBadChannels);
    EXPECT_EQ(lumrFilterGetBufSize(4, 4, 4, 3, 3, 3, 0, &size), StatusBadChannels);
    EXPECT_EQ(size, -9);
}

TEST(Filter, ChecksInOrderWriteNothing) {
    FilterSource src({4, 3, 2}, {3, 3, 3}, {1, 1, 1});
    Block out({4, 3, 2}, 5);
    std::vector<int32_t> kernel(27, 1);
    std::vector<uint8_t> work(1024);
    struct Args {
        bool nullSource = false, nullDest = false, nullKernel = false, nullWork = false;
        int32_t dest[3] = {4, 3, 2}, kernelSize[3] = {3, 3, 3};
        int32_t divisor = 27;
    };
    auto call = [&](const Args& a) {
        return lumrFilter_16s_C1PV(
            a.nullSource ? nullptr : src.planes, src.rowStep(),
            a.nullDest ? nullptr : out.planes.data(), out.rowStep(), a.dest[0], a.dest[1],
            a.dest[2], a.nullKernel ? nullptr : kernel.data(), a.kernelSize[0], a.kernelSize[1],
            a.kernelSize[2], 1, 1, 1, a.divisor, a.nullWork ? nullptr : work.data());
    };
    // Each case adds one more bad argument to the one before, so its status shows which check runs
    // first: the source, destination and kernel pointers come before the sizes, and the divisor
    // comes before the null work buffer.
    std::vector<std::pair<Args, Status>> cases;
    Args a;
    a.nullWork = true;  // the cube path needs its work buffer
    cases.push_back({a, StatusNullPointer});
    a.divisor = 0;
    cases.push_back({a, StatusBadSize});
    for (int i = 2; i >= 0; --i) {
        a.kernelSize[i] = 0;
        cases.push_back({a, StatusBadSize});
    }
    for (int i = 2; i >= 0; --i) {
        a.dest[i] = -1;
        cases.push_back({a, StatusBadSize});
    }
    a.nullKernel = true;
    cases.push_back({a, StatusNullPointer});
    a.nullDest = true;
    cases.push_back({a, StatusNullPointer});
    a.nullSource = true;
    cases.push_back({a, StatusNullPointer});
    // Besides the statuses, the destination must still hold 5 everywhere after every case.
    lumrtest::ExpectStatusesWriteNothing(cases, call, out.data, int16_t(5));
    // General kernels do not use the work buffer: null is accepted there.
    Args general;
    general.nullWork = true;
    // A 1x3x3 kernel is not a cube, so it takes the general path, with divisor 9.
    general.kernelSize[0] = 1;
    general.divisor = 9;
    EXPECT_EQ(call(general), StatusOk);
}

TEST(Filter, OneByOneKernelCopies) {
    std::mt19937 rng(1);
    FilterSource src({13, 4, 3}, {1, 1, 1}, {0, 0, 0});
    src.Fill(rng, -32768, 32767);
    // A single coefficient 1 with divisor 1 must reproduce the source across the whole int16
    // range.
    FilterCase c = Delta({13, 4, 3}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, 1, 1);
    FilterAndCompare(src, c, [&](int32_t x, int32_t y, int32_t z) { return src.at(x, y, z); });
}

// Ones over 3x3x3 with divisor 27 and anchor (1, 1, 1): the mean of the 27
// neighbours (never a tie, and the float32 path is far from one).
TEST(Filter, AverageOfTwentySevenNeighbours) {
    std::mt19937 rng(2);
    // A mid-sized block and a tiny one, the second with a single plane.
    for (Size3 dest : {Size3{19, 5, 4}, Size3{3, 2, 1}}) {
        FilterSource src(dest, {3, 3, 3}, {1, 1, 1});
        src.Fill(rng, -32768, 32767);
        FilterCase c{dest, {3, 3, 3}, {1, 1, 1}, std::vector<int32_t>(27, 1), 27};
        FilterAndCompare(src, c, [&](int32_t x, int32_t y, int32_t z) {
            double sum = 0;
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) sum += src.at(x + dx, y + dy, z + dz);
            return static_cast<int16_t>(std::lround(sum / 27));
        });
    }
}

// A single coefficient at kernel position (i, j, k) moves the source by
// (anchor - position): the kernel is applied mirrored. Anchor (0, 0, 0) with
// a 3x3x3 kernel reads planes z - 2 .. z, rows y - 2 .. y, columns x - 2 .. x.
TEST(Filter, AnchorPlacesTheMirroredKernel) {
    std::mt19937 rng(3);
    struct Case {
        Size3 kernel, anchor, position;
    } cases[] = {
        {{3, 3, 3}, {0, 0, 0}, {2, 2, 2}},  {{3, 3, 3}, {0, 0, 0}, {0, 0, 0}},
        {{3, 3, 3}, {1, 1, 1}, {0, 2, 1}},  {{5, 5, 5}, {2, 2, 2}, {4, 0, 3}},
        {{5, 5, 5}, {-1, 6, 0}, {1, 1, 1}}, {{4, 4, 4}, {0, 0, 0}, {3, 1, 2}},
        {{4, 4, 4}, {2, 1, 3}, {0, 3, 0}},  {{2, 3, 1}, {1, 1, 0}, {1, 2, 0}},
        {{9, 1, 2}, {4, 0, 1}, {8, 0, 1}},
    };
    for (const Case& k : cases) {
        const Size3 dest{21, 3, 3};
        FilterSource src(dest, k.kernel, k.anchor);
        src.Fill(rng, -32768, 32767);
        FilterCase c = Delta(dest, k.kernel, k.anchor, k.position, 1, 1);
        FilterAndCompare(src, c, [&](int32_t x, int32_t y, int32_t z) {
            // The single coefficient at position p copies the source voxel at (x, y, z) + anchor -
            // p.
            return src.at(x + k.anchor.x - k.position.x, y + k.anchor.y - k.position.y,
                          z + k.anchor.z - k.position.z);
        });
    }
}

TEST(Filter, RoundingOfBothPaths) {
    struct Case {
        int32_t s, divisor;
        int16_t general, cube;
    } cases[] = {
        {5, 2, 2, 2},
        {7, 2, 4, 4},
        {-5, 2, -2, -2},
        {6, 4, 2, 2},
        {10, 4, 2, 2},
        {-6, 4, -2, -2},
        {7, 3, 2, 2},
        {-5, 2, -2, -2},
        {5, -2, -2, -2},
        {-7, -2, 4, 4},
        {1771, 14, 126, 127},  // 126.5: halves to even in float64; 126.50000763 in float32
        {-32768, -1, 32767, 32767},
        {32767, -1, -32767, -32767},
        {100, 1, 100, 100},
    };
    for (const Case& t : cases) {
        // General path: a 1x1x1 kernel; cube path: a 3x3x3 delta. Source 1.
        for (bool cube : {false, true}) {
            // A 1x1x1 kernel exercises the general path and a 3x3x3 delta exercises the cube path.
            const Size3 k = cube ? Size3{3, 3, 3} : Size3{1, 1, 1};
            // Anchor 0 with the delta at position 0 reads the voxel itself.
            FilterSource src({9, 1, 1}, k, {0, 0, 0});
            for (auto& plane : src.storage)
                for (int16_t& v : plane) v = 1;
            FilterCase c = Delta({9, 1, 1}, k, {0, 0, 0}, {0, 0, 0}, t.s, t.divisor);
            FilterAndCompare(src, c,
                             [&](int32_t, int32_t, int32_t) { return cube ? t.cube : t.general; });
        }
    }
}

// Sums beyond the int16 range: saturated, or exact when divided back.
TEST(Filter, WideSumsSaturateOrDivideBack) {
    for (Size3 k : {Size3{4, 4, 4}, Size3{3, 3, 3}, Size3{5, 5, 5}}) {
        const int32_t taps = k.x * k.y * k.z;
        for (int16_t value : {int16_t(32767), int16_t(-32768), int16_t(30000)}) {
            FilterSource src({10, 2, 2}, k, {1, 1, 1});
            for (auto& plane : src.storage)
                for (int16_t& v : plane) v = value;
            // With divisor 1 every sum, such as 27 * 32767 = 884709, is far outside int16, so the
            // result saturates to the extreme of the value's sign.
            FilterCase saturating{{10, 2, 2}, k, {1, 1, 1}, std::vector<int32_t>(taps, 1), 1};
            FilterAndCompare(src, saturating,
                             [&](int32_t, int32_t, int32_t) { return value > 0 ? 32767 : -32768; });
            // Dividing by the tap count brings the sum exactly back to value on both paths,
            // including 4x4x4, whose divisor 64 is a power of two.
            FilterCase mean{{10, 2, 2}, k, {1, 1, 1}, std::vector<int32_t>(taps, 1), taps};
            FilterAndCompare(src, mean, [&](int32_t, int32_t, int32_t) { return value; });
        }
    }
}

// Random kernels, anchors and divisors against the reference, including
// coefficients whose products wrap in 32 bits.
TEST(Filter, MatchesReference) {
    std::mt19937 rng(4);
    const Size3 kernels[] = {{3, 3, 3}, {5, 5, 5},  {4, 4, 4}, {1, 3, 2}, {7, 1, 1},
                             {9, 2, 1}, {17, 1, 2}, {2, 2, 2}, {3, 3, 1}};
    // Divisors cover 1, powers of two, other positives, negatives and a large power of two.
    const int32_t divisors[] = {1, 2, 8, 14, 27, -1, -3, 1000, 1 << 20};
    // Fewer rounds in the sanitizer and emulated builds.
    const int rounds = lumrtest::kSlowBuild ? 2 : 6;
    for (int round = 0; round < rounds; ++round)
        for (const Size3& k : kernels)
            for (int32_t divisor : divisors) {
                auto uniform = [&](int lo, int hi) {
                    return std::uniform_int_distribution<int>(lo, hi)(rng);
                };
                const Size3 dest{uniform(1, 21), uniform(1, 4), uniform(1, 3)};
                // Anchors range from one before the kernel to one past it on each axis.
                const Size3 anchor{uniform(-1, k.x), uniform(-1, k.y), uniform(-1, k.z)};
                // Small coefficients, the int16 extremes, and coefficients
                // whose products wrap.
                const int32_t extremes[] = {-32768, 32767, -1, 0, 1};
                FilterCase c{dest, k, anchor, {}, divisor};
                // round % 3 picks the coefficient family: small values, the int16 extremes, or
                // values up to 140000 whose products with int16 voxels exceed 32 bits (140000 *
                // 32768 = 4587520000).
                for (int32_t t = 0; t < k.x * k.y * k.z; ++t)
                    c.kernel.push_back(round % 3 == 0   ? uniform(-60, 60)
                                       : round % 3 == 1 ? extremes[uniform(0, 4)]
                                                        : uniform(-140000, 140000));
                // The source is sized from this case's destination, kernel and anchor, so it holds
                // only the voxels the filter may read.
                FilterSource src(dest, k, anchor);
                src.Fill(rng, -32768, 32767);
                FilterAndCompare(src, c, [&](int32_t x, int32_t y, int32_t z) {
                    return ReferenceVoxel(src, c, x, y, z);
                });
            }
}
