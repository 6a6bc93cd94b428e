// SPDX-License-Identifier: Apache-2.0
// Remap and affine warp throughput, destination voxels per second, on 256^3
// volumes for every element type and interpolation code: the remap through
// dense maps of a rotated and rippled grid, the warp by a rotation about the
// volume's centre. A few iterations each keep the suite to a couple of minutes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "lumr.h"
#include "test_util.h"

namespace {

constexpr int kSize = 256;
// 256^3 = 16,777,216 voxels per volume.
constexpr size_t kVoxels = size_t(kSize) * kSize * kSize;

// Dense z-major storage with one pointer per plane into data, which is the planar layout the remap
// and warp entry points take.
template <class T>
struct Volume {
    std::vector<T> data;
    std::vector<T*> planes;
    Volume() : data(kVoxels) {
        for (int z = 0; z < kSize; ++z) planes.push_back(data.data() + size_t(z) * kSize * kSize);
    }
};

template <class T>
Volume<T>& Source() {
    static Volume<T> volume = [] {
        Volume<T> v;
        // A fixed integer hash of the index taken modulo 251, so every value lies in 0..250 and
        // fits each element type.
        for (size_t i = 0; i < kVoxels; ++i) v.data[i] = T((i * 2654435761u >> 7) % 251);
        return v;
    }();
    return volume;
}

// The rotation (0.3 rad about z, 0.2 about x) about the volume's centre:
// source point to destination point, row-major 3x4.
const double* Rotation() {
    // Built once on first use and kept for the process.
    static const std::vector<double> m = [] {
        const double c = (kSize - 1) / 2.0;
        const double cz = std::cos(0.3), sz = std::sin(0.3), cx = std::cos(0.2), sx = std::sin(0.2);
        // The row-major product of a rotation by 0.3 about z and a rotation by 0.2 about x, with
        // the x rotation applied first.
        double l[9] = {cz, -sz * cx, sz * sx, sz, cz * cx, -cz * sx, 0, sx, cx};
        std::vector<double> r(12);
        for (int row = 0; row < 3; ++row) {
            // The translation column is c minus the rotated (c, c, c), so the matrix maps p to L(p
            // - c) + c and the centre 127.5 stays fixed.
            double shift = c;
            for (int col = 0; col < 3; ++col) {
                r[4 * row + col] = l[3 * row + col];
                shift -= l[3 * row + col] * c;
            }
            r[4 * row + 3] = shift;
        }
        return r;
    }();
    return m.data();
}

struct Maps {
    Volume<float> x, y, z;
    Maps() {
        const double* m = Rotation();
        for (int k = 0; k < kSize; ++k)
            for (int j = 0; j < kSize; ++j)
                for (int i = 0; i < kSize; ++i) {
                    // The flat index in z, then y, then x order, matching the plane layout of
                    // Volume.
                    size_t at = (size_t(k) * kSize + j) * kSize + i;
                    // A ripple of up to 1.5 voxels that varies with i and k is added to the x map
                    // and subtracted from the z map, so the remap does more than a pure rotation.
                    double ripple = 1.5 * std::sin(i * 0.05 + k * 0.03);
                    x.data[at] = float(m[0] * i + m[1] * j + m[2] * k + m[3] + ripple);
                    y.data[at] = float(m[4] * i + m[5] * j + m[6] * k + m[7]);
                    z.data[at] = float(m[8] * i + m[9] * j + m[10] * k + m[11] - ripple);
                }
    }
};

// Static, so the three 256^3 float maps are built once and shared by every remap run.
Maps& DenseMaps() {
    static Maps maps;
    return maps;
}

template <class T>
Status Remap(const T* const* s, const Maps& m, T* const* d, int32_t code);
template <class T>
Status Warp(const T* const* s, T* const* d, int32_t code);

// Both calls pass the whole 256^3 volume as the region with origin 0 and steps in bytes; Remap
// uses the float row step for the maps, and Warp passes the rotation matrix and a null final
// argument.
#define LUMR_BENCH_CALLS(T, remap, warp)                                                          \
    template <>                                                                                   \
    Status Remap<T>(const T* const* s, const Maps& m, T* const* d, int32_t code) {                \
        const int32_t step = kSize * sizeof(T), mapStep = kSize * sizeof(float);                  \
        return remap(s, kSize, kSize, kSize, step, 0, 0, 0, kSize, kSize, kSize,                  \
                     m.x.planes.data(), m.y.planes.data(), m.z.planes.data(), mapStep, d, step,   \
                     kSize, kSize, kSize, code);                                                  \
    }                                                                                             \
    template <>                                                                                   \
    Status Warp<T>(const T* const* s, T* const* d, int32_t code) {                                \
        const int32_t step = kSize * sizeof(T);                                                   \
        return warp(s, kSize, kSize, kSize, step, 0, 0, 0, kSize, kSize, kSize, d, step, 0, 0, 0, \
                    kSize, kSize, kSize, Rotation(), code, nullptr);                              \
    }

LUMR_BENCH_CALLS(uint8_t, lumrRemap_8u_C1PV, lumrWarpAffine_8u_C1PV)
LUMR_BENCH_CALLS(uint16_t, lumrRemap_16u_C1PV, lumrWarpAffine_16u_C1PV)
LUMR_BENCH_CALLS(float, lumrRemap_32f_C1PV, lumrWarpAffine_32f_C1PV)

// state.range(0): interpolation code.
template <class T>
void BM_Remap(benchmark::State& state) {
    Volume<T>& source = Source<T>();
    Maps& maps = DenseMaps();
    Volume<T> dest;
    for (auto _ : state) {
        if (Remap<T>(source.planes.data(), maps, dest.planes.data(), int32_t(state.range(0))) !=
            StatusOk)
            state.SkipWithError("remap failed");
        benchmark::ClobberMemory();
    }
    // Each iteration counts every destination voxel, 16,777,216 of them.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kVoxels));
}

template <class T>
void BM_WarpAffine(benchmark::State& state) {
    Volume<T>& source = Source<T>();
    Volume<T> dest;
    for (auto _ : state) {
        if (Warp<T>(source.planes.data(), dest.planes.data(), int32_t(state.range(0))) != StatusOk)
            state.SkipWithError("warp failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kVoxels));
}

void Codes(benchmark::internal::Benchmark* b) {
    for (int code : lumrtest::kInterpolationCodes) b->Arg(code);
    // Each interpolation code runs exactly two iterations, reported in milliseconds.
    b->Unit(benchmark::kMillisecond)->Iterations(2);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Remap, uint8_t)->Apply(Codes);
BENCHMARK_TEMPLATE(BM_Remap, uint16_t)->Apply(Codes);
BENCHMARK_TEMPLATE(BM_Remap, float)->Apply(Codes);
BENCHMARK_TEMPLATE(BM_WarpAffine, uint8_t)->Apply(Codes);
BENCHMARK_TEMPLATE(BM_WarpAffine, uint16_t)->Apply(Codes);
BENCHMARK_TEMPLATE(BM_WarpAffine, float)->Apply(Codes);

BENCHMARK_MAIN();
