// SPDX-License-Identifier: Apache-2.0
// Volume resize throughput, destination voxels per second, per element type
// and interpolation code: upscaling 128^3 to 256^3 and downscaling 256^3 to
// 128^3 (layout V, whole volumes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lumr.h"
#include "test_util.h"

using lumrtest::AlignedVector;

namespace {

// A dense n^3 cube whose steps are in bytes: for float at n = 256, the row step is 1024 and the
// plane step is 262144.
template <class T>
struct Volume {
    int32_t size;
    AlignedVector<T> data;
    explicit Volume(int32_t n) : size(n), data(static_cast<size_t>(n) * n * n) {}
    int32_t rowStep() const { return static_cast<int32_t>(size * sizeof(T)); }
    int32_t planeStep() const { return rowStep() * size; }
};

// A smooth field with noise, so that no path sees a constant.
template <class T>
const Volume<T>& Source(int32_t n) {
    // One cached source per type and size: slot 0 for 128 and slot 1 for any other size, here 256;
    // each is allocated on first use, before the timed loop, and kept for the whole process.
    static Volume<T>* volumes[2] = {nullptr, nullptr};
    Volume<T>*& v = volumes[n == 128 ? 0 : 1];
    if (!v) {
        v = new Volume<T>(n);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> noise(0, 15);
        size_t i = 0;
        for (int32_t z = 0; z < n; ++z)
            for (int32_t y = 0; y < n; ++y)
                for (int32_t x = 0; x < n; ++x)
                    v->data[i++] = T((x + 2 * y + 3 * z) % 200 + noise(rng));
    }
    return *v;
}

template <class T>
Status Resize(const Volume<T>& src, Volume<T>& dst, double scale, int32_t interp, void* work);
// Each specialisation passes the whole volume as the region on both sides, with origin 0, the same
// scale on all three axes and zero shifts.
#define LUMR_BENCH_RESIZE(T, op)                                                                \
    template <>                                                                                 \
    Status Resize<T>(const Volume<T>& s, Volume<T>& d, double scale, int32_t interp, void* w) { \
        return op(s.data.data(), s.size, s.size, s.size, s.rowStep(), s.planeStep(), 0, 0, 0,   \
                  s.size, s.size, s.size, d.data.data(), d.rowStep(), d.planeStep(), 0, 0, 0,   \
                  d.size, d.size, d.size, scale, scale, scale, 0, 0, 0, interp, w);             \
    }
LUMR_BENCH_RESIZE(uint8_t, lumrResize_8u_C1V)
LUMR_BENCH_RESIZE(uint16_t, lumrResize_16u_C1V)
LUMR_BENCH_RESIZE(float, lumrResize_32f_C1V)

// state.range(0): interpolation code; range(1): 1 upscales, 0 downscales.
template <class T>
void BM_Resize(benchmark::State& state) {
    const int32_t interp = static_cast<int32_t>(state.range(0));
    const bool up = state.range(1) != 0;
    // An upscale reads 128^3 and writes 256^3; a downscale does the reverse.
    const int32_t from = up ? 128 : 256, to = up ? 256 : 128;
    const Volume<T>& src = Source<T>(from);
    Volume<T> dst(to);
    int32_t size = 0;
    // The work buffer is sized for this exact conversion and interpolation code before timing
    // starts.
    lumrResizeGetBufSize(0, 0, 0, from, from, from, 0, 0, 0, to, to, to, 1, interp, &size);
    AlignedVector<uint8_t> work(static_cast<size_t>(size));
    for (auto _ : state) {
        // A scale of 2.0 maps 128 to 256 and 0.5 maps 256 to 128; on failure the run is flagged
        // and the loop stops.
        if (Resize(src, dst, up ? 2.0 : 0.5, interp, work.data()) != StatusOk) {
            state.SkipWithError("resize failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    // Items are destination voxels, 256^3 when upscaling and 128^3 when downscaling, so the two
    // rates count eight times different volumes per call.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(to) * to * to);
    state.SetLabel(up ? "128^3 to 256^3" : "256^3 to 128^3");
}

// Registers every interpolation code for upscaling first and then for downscaling, giving two runs
// per code and element type.
void Codes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"interp", "up"});
    for (int up : {1, 0})
        for (int code : lumrtest::kInterpolationCodes) b->Args({code, up});
    b->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Resize, uint8_t)->Apply(Codes);
BENCHMARK_TEMPLATE(BM_Resize, uint16_t)->Apply(Codes);
BENCHMARK_TEMPLATE(BM_Resize, float)->Apply(Codes);
BENCHMARK_MAIN();
