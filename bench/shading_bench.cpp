// Masked arithmetic throughput, elements per second, on the four-wide path
// (aligned arrays, count a multiple of 4) and on the element-wise path
// (arrays one element off alignment).
#include <benchmark/benchmark.h>

#include <random>

#include "lumr.h"
#include "test_util.h"

using lumrtest::AlignedVector;

namespace {

constexpr int kCount = 1 << 16;

struct Arrays {
    AlignedVector<float> a, b, x, y, z, ax, ay, az;
    AlignedVector<int32_t> mask;
    explicit Arrays(int n) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> value(0.5f, 2.0f);
        for (auto* v : {&a, &b, &x, &y, &z, &ax, &ay, &az}) {
            v->resize(static_cast<size_t>(n) + 1);
            for (float& f : *v) f = value(rng);
        }
        mask.resize(static_cast<size_t>(n) + 1);
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = (i % 5 == 0) ? -1 : 1;
    }
};

// state.range(0): element offset 0 (aligned) or 1 (misaligned).
void BM_Mul_C1IM(benchmark::State& state) {
    Arrays d(kCount);
    int o = static_cast<int>(state.range(0));
    for (auto _ : state) {
        lumrMul_32f_C1IM(d.a.data() + o, d.mask.data() + o, d.b.data() + o, kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Div_C1IM(benchmark::State& state) {
    Arrays d(kCount);
    for (auto _ : state) {
        lumrDiv_32f_C1IM(d.a.data(), d.mask.data(), d.b.data(), kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Mul_C1P3IM(benchmark::State& state) {
    Arrays d(kCount);
    int o = static_cast<int>(state.range(0));
    Vec3Planes v = {d.x.data() + o, d.y.data() + o, d.z.data() + o};
    for (auto _ : state) {
        lumrMul_32f_C1P3IM(d.a.data() + o, d.mask.data() + o, &v, kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_AddMulMul_AC1P3IM(benchmark::State& state) {
    Arrays d(kCount);
    int o = static_cast<int>(state.range(0));
    const float k[3] = {0.5f, 0.25f, 0.125f};
    Vec3Planes t = {d.x.data() + o, d.y.data() + o, d.z.data() + o};
    Vec3Planes acc = {d.ax.data() + o, d.ay.data() + o, d.az.data() + o};
    for (auto _ : state) {
        lumrAddMulMul_32f_AC1P3IM(k, d.a.data() + o, &t, d.mask.data() + o, &acc, kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(BM_Mul_C1IM)->Arg(0)->Arg(1);
BENCHMARK(BM_Div_C1IM);
BENCHMARK(BM_Mul_C1P3IM)->Arg(0)->Arg(1);
BENCHMARK(BM_AddMulMul_AC1P3IM)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
