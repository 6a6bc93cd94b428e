// SPDX-License-Identifier: Apache-2.0
// Spherical harmonics: basis evaluations (directions per second) by order
// and method, and forward and inverse transforms (directions per second) at
// order 8 for one and three channels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "lumr.h"
#include "test_util.h"

using lumrtest::AlignedVector;

namespace {

// Every benchmark in this file reports iterations times kCount items, so each rate is in
// directions per second.
constexpr int kCount = 1024;

// Normalising three independent standard normal samples spreads the directions uniformly over the
// unit sphere; the fixed seed gives every benchmark and every run the same set, stored as three
// separate planes.
struct Directions {
    AlignedVector<float> x, y, z;
    explicit Directions(int n) : x(n), y(n), z(n) {
        std::mt19937 rng(1);
        std::normal_distribution<float> gauss;
        for (int i = 0; i < n; ++i) {
            float a = gauss(rng), b = gauss(rng), c = gauss(rng);
            float r = std::sqrt(a * a + b * b + c * c);
            x[i] = a / r;
            y[i] = b / r;
            z[i] = c / r;
        }
    }
};

// The library's state lives in a byte buffer: its size is queried first, the buffer is resized to
// it, and only then is the state initialised in place, so this order must be kept.
struct State {
    AlignedVector<unsigned char> bytes;
    State(uint32_t order, uint32_t type) {
        int32_t size = 0;
        lumrSHGetSize_32f(order, static_cast<int32_t>(type), &size);
        bytes.resize(static_cast<size_t>(size));
        lumrSHInit_32f(get(), order, type);
    }
    // The pointer stays valid only while bytes is not resized or reallocated.
    SHState* get() { return reinterpret_cast<SHState*>(bytes.data()); }
};

// The number of basis functions up to the given order: order 3 gives 16, order 8 gives 81, order
// 15 gives 256.
int Count(uint32_t order) { return static_cast<int>((order + 1) * (order + 1)); }

// range(0): order; range(1): state type (0 closed forms, 1 recurrence).
void BM_SH(benchmark::State& st) {
    const uint32_t order = static_cast<uint32_t>(st.range(0));
    State state(order, static_cast<uint32_t>(st.range(1)));
    Directions d(kCount);
    // Room for Count(order) values for each direction, for example 81 * 1024 floats at order 8.
    AlignedVector<float> basis(static_cast<size_t>(Count(order)) * kCount);
    for (auto _ : st) {
        lumrSH_32f(d.x.data(), d.y.data(), d.z.data(), kCount, basis.data(), order, state.get());
        // Makes the writes to basis count as observable, so the timed call cannot be removed as
        // dead work.
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}

// Evaluates a single band of 2 * band + 1 functions per direction: 7 at band 3, 17 at band 8, 31
// at band 15.
void BM_SHBand(benchmark::State& st) {
    const uint32_t band = static_cast<uint32_t>(st.range(0));
    Directions d(kCount);
    AlignedVector<float> basis(static_cast<size_t>(2 * band + 1) * kCount);
    for (auto _ : st) {
        lumrSHBand_32f(d.x.data(), d.y.data(), d.z.data(), kCount, basis.data(), band);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}

// Order 8 has (8 + 1)^2 = 81 coefficients per channel, which fits in the 256 floats that Transform
// reserves per coefficient plane.
constexpr uint32_t kTransformOrder = 8;

// The buffers shared by the transform benchmarks: samples, all 0.25, serves as one plane, three
// planes or three interleaved channels, and coeffs holds three planes of 256 floats; the pointer
// arrays point into this object's own vectors, so a copy would still point at the original's
// buffers.
struct Transform {
    Directions d{kCount};
    AlignedVector<float> samples = AlignedVector<float>(3 * kCount, 0.25f);
    AlignedVector<float> coeffs = AlignedVector<float>(3 * 256, 0.0f);
    float* planes[3] = {samples.data(), samples.data() + kCount, samples.data() + 2 * kCount};
    float* coeffPlanes[3] = {coeffs.data(), coeffs.data() + 256, coeffs.data() + 512};
};

// range(0): state type.
void BM_SHTFwd_C1I(benchmark::State& st) {
    // Each benchmark builds its own State and Transform, so results written by one benchmark never
    // feed another.
    State state(kTransformOrder, static_cast<uint32_t>(st.range(0)));
    Transform t;
    for (auto _ : st) {
        lumrSHTFwd_32f_C1I(t.d.x.data(), t.d.y.data(), t.d.z.data(), t.samples.data(), kCount,
                           t.coeffs.data(), kTransformOrder, state.get());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}

void BM_SHTFwd_C3P3I(benchmark::State& st) {
    State state(kTransformOrder, static_cast<uint32_t>(st.range(0)));
    Transform t;
    for (auto _ : st) {
        // Reads samples as three interleaved channels (3 * kCount floats) and writes one
        // coefficient plane per channel.
        lumrSHTFwd_32f_C3P3I(t.d.x.data(), t.d.y.data(), t.d.z.data(), t.samples.data(), kCount,
                             t.coeffPlanes, kTransformOrder, state.get());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}

void BM_SHTFwd_P3I(benchmark::State& st) {
    State state(kTransformOrder, static_cast<uint32_t>(st.range(0)));
    Transform t;
    // A const view of the three sample planes, in the form this entry point takes as input.
    const float* values[3] = {t.planes[0], t.planes[1], t.planes[2]};
    for (auto _ : st) {
        lumrSHTFwd_32f_P3I(t.d.x.data(), t.d.y.data(), t.d.z.data(), values, kCount,
                           t.coeffPlanes, kTransformOrder, state.get());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}

void BM_SHTInv_C1(benchmark::State& st) {
    State state(kTransformOrder, static_cast<uint32_t>(st.range(0)));
    Transform t;
    for (auto _ : st) {
        // The inverse reads coeffs and overwrites samples in every iteration.
        lumrSHTInv_32f_C1(t.coeffs.data(), kTransformOrder, t.d.x.data(), t.d.y.data(),
                          t.d.z.data(), t.samples.data(), kCount, state.get());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}

void BM_SHTInv_P3(benchmark::State& st) {
    State state(kTransformOrder, static_cast<uint32_t>(st.range(0)));
    Transform t;
    const float* coeffs[3] = {t.coeffPlanes[0], t.coeffPlanes[1], t.coeffPlanes[2]};
    for (auto _ : st) {
        lumrSHTInv_32f_P3(coeffs, kTransformOrder, t.d.x.data(), t.d.y.data(), t.d.z.data(),
                          t.planes, kCount, state.get());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}

void BM_SHTInv_P3C3(benchmark::State& st) {
    State state(kTransformOrder, static_cast<uint32_t>(st.range(0)));
    Transform t;
    const float* coeffs[3] = {t.coeffPlanes[0], t.coeffPlanes[1], t.coeffPlanes[2]};
    for (auto _ : st) {
        // Three coefficient planes in, with the result written as three interleaved channels into
        // the single samples buffer.
        lumrSHTInv_32f_P3C3(coeffs, kTransformOrder, t.d.x.data(), t.d.y.data(), t.d.z.data(),
                            t.samples.data(), kCount, state.get());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}

}  // namespace

// ArgsProduct runs each of orders 3, 8 and 15 with both state types: six runs.
BENCHMARK(BM_SH)->ArgNames({"order", "recurrence"})->ArgsProduct({{3, 8, 15}, {0, 1}});
BENCHMARK(BM_SHBand)->ArgName("band")->Arg(3)->Arg(8)->Arg(15);
// Each transform runs once with state type 0 and once with type 1.
BENCHMARK(BM_SHTFwd_C1I)->ArgName("recurrence")->Arg(0)->Arg(1);
BENCHMARK(BM_SHTFwd_C3P3I)->ArgName("recurrence")->Arg(0)->Arg(1);
BENCHMARK(BM_SHTFwd_P3I)->ArgName("recurrence")->Arg(0)->Arg(1);
BENCHMARK(BM_SHTInv_C1)->ArgName("recurrence")->Arg(0)->Arg(1);
BENCHMARK(BM_SHTInv_P3)->ArgName("recurrence")->Arg(0)->Arg(1);
BENCHMARK(BM_SHTInv_P3C3)->ArgName("recurrence")->Arg(0)->Arg(1);

BENCHMARK_MAIN();
