// SPDX-License-Identifier: Apache-2.0
// Volume filter throughput, destination voxels per second: 3x3x3 and 5x5x5
// kernels (the float32 row path) and a general 4x4x4 kernel (exact 64-bit
// sums), over a 256^3 int16 block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lumr.h"
#include "test_util.h"

using lumrtest::AlignedVector;

namespace {

constexpr int32_t kSize = 256;
constexpr int32_t kMargin = 4;  // covers every kernel reach below
// 256 + 2 * 4 = 264 voxels per source side.
constexpr int32_t kSide = kSize + 2 * kMargin;

// The source is a 264^3 int16 cube of random values in [-2000, 2000]; each entry of sourcePlanes
// is offset by kMargin rows and kMargin columns, so it points at the first interior voxel of its
// plane, while destPlanes points at each of the 256 dense destination planes.
struct Volumes {
    AlignedVector<int16_t> source, dest;
    std::vector<const int16_t*> sourcePlanes;
    std::vector<int16_t*> destPlanes;
    Volumes()
        : source(static_cast<size_t>(kSide) * kSide * kSide),
          dest(static_cast<size_t>(kSize) * kSize * kSize) {
        std::mt19937 rng(9);
        std::uniform_int_distribution<int> value(-2000, 2000);
        for (int16_t& v : source) v = static_cast<int16_t>(value(rng));
        const size_t plane = static_cast<size_t>(kSide) * kSide;
        for (int32_t z = 0; z < kSide; ++z)
            sourcePlanes.push_back(source.data() + z * plane + kMargin * kSide + kMargin);
        for (int32_t z = 0; z < kSize; ++z)
            destPlanes.push_back(dest.data() + static_cast<size_t>(z) * kSize * kSize);
    }
};

// state.range(0): kernel side; range(1): divisor.
void BM_Filter(benchmark::State& state) {
    // Static, so the 264^3 source and 256^3 destination are built once and shared by all four
    // argument sets, outside any timed loop.
    static Volumes volumes;
    const int32_t n = static_cast<int32_t>(state.range(0));
    const int32_t divisor = static_cast<int32_t>(state.range(1));
    std::vector<int32_t> kernel(static_cast<size_t>(n) * n * n);
    // Weights cycle 1, 2, 3; for the 3x3x3 kernel the 27 weights are nine of each and sum to 54,
    // the divisor registered for it.
    for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = 1 + static_cast<int32_t>(i % 3);
    int32_t size = 0;
    lumrFilterGetBufSize(kSize, kSize, kSize, n, n, n, 1, &size);
    AlignedVector<uint8_t> work(static_cast<size_t>(size));
    // The anchor n / 2 is 1 for a side of 3, 2 for a side of 5, and 2 for a side of 4.
    const int32_t anchor = n / 2;
    for (auto _ : state) {
        // Starting the plane list kMargin planes in leaves the margin planes before it readable;
        // the steps are in bytes, two per int16 voxel.
        Status s = lumrFilter_16s_C1PV(volumes.sourcePlanes.data() + kMargin, kSide * 2,
                                       volumes.destPlanes.data(), kSize * 2, kSize, kSize, kSize,
                                       kernel.data(), n, n, n, anchor, anchor, anchor, divisor,
                                       work.data());
        if (s != StatusOk) {
            state.SkipWithError("filter failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    // Each iteration counts all 256^3 = 16,777,216 destination voxels.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSize) * kSize * kSize);
}

}  // namespace

// Times are shown in milliseconds, and each argument set runs for at least one second.
BENCHMARK(BM_Filter)
    ->ArgNames({"kernel", "divisor"})
    ->Args({3, 54})
    ->Args({5, 250})
    ->Args({4, 128})
    ->Args({4, 125})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK_MAIN();
