// SPDX-License-Identifier: Apache-2.0
// The resizes of every type in both layouts with every interpolation code,
// the exact 2x downscale of each type, the resize sizing queries and the
// int16 filter with the cube kernels and general ones, on seeded volumes.
#include <cstdio>
#include <string>
#include <vector>

#include "lumr.h"
#include "workload.h"

namespace lumrtest {
namespace {

constexpr int32_t kW = 37, kH = 29, kD = 23;     // source volume
constexpr int32_t kDW = 45, kDH = 31, kDD = 19;  // destination volume

constexpr double kFactors[][3] = {
    {0.5, 0.5, 0.5}, {1.23, 1.07, 0.81}, {2.0, 1.5, 1.0}, {0.73, 2.41, 1.9}, {0.3, 0.6, 0.45}};

// The whole source region resized into the whole destination, once through
// one block (layout V) and once through plane tables over a second block
// (layout PV), the destinations prefilled. The x factors give 8u tap pairs
// of eight columns both within and beyond sixteen source bytes.
template <class T, class ResizeV, class ResizePV>
void ResizeWorkload(std::mt19937* rng, const char* type, ResizeV resizeV, ResizePV resizePV) {
    AlignedVector<T> source(size_t(kW) * kH * kD);
    for (T& v : source) v = SeededValue<T>(rng);
    std::vector<const T*> sourcePlanes;
    for (int32_t z = 0; z < kD; ++z) sourcePlanes.push_back(&source[size_t(z) * kW * kH]);
    const int32_t rowStep = int32_t(kW * sizeof(T)), planeStep = rowStep * kH;
    const int32_t destRowStep = int32_t(kDW * sizeof(T)), destPlaneStep = destRowStep * kDH;
    for (int32_t interp = 0; interp <= 8; ++interp)
        for (const auto& f : kFactors) {
            int32_t size = 0;
            const Status sizing =
                lumrResizeGetBufSize(0, 0, 0, kW, kH, kD, 0, 0, 0, kDW, kDH, kDD, 1, interp, &size);
            AlignedVector<unsigned char> work(size_t(sizing == StatusOk && size > 0 ? size : 1));
            const std::string at = std::string(type) + " interp" + std::to_string(interp) + " " +
                                   std::to_string(f[0]) + "x" + std::to_string(f[1]) + "x" +
                                   std::to_string(f[2]);

            AlignedVector<T> block(size_t(kDW) * kDH * kDD, T(77));
            Print("ResizeV " + at,
                  resizeV(source.data(), kW, kH, kD, rowStep, planeStep, 0, 0, 0, kW, kH, kD,
                          block.data(), destRowStep, destPlaneStep, 0, 0, 0, kDW, kDH, kDD, f[0],
                          f[1], f[2], 0.25, -0.5, 1.0, interp, work.data()),
                  [&] { return Hash(block); });

            AlignedVector<T> planes(size_t(kDW) * kDH * kDD, T(77));
            std::vector<T*> destPlanes;
            for (int32_t z = 0; z < kDD; ++z) destPlanes.push_back(&planes[size_t(z) * kDW * kDH]);
            Print("ResizePV " + at,
                  resizePV(sourcePlanes.data(), kW, kH, kD, rowStep, 2, 1, 3, kW - 4, kH - 2,
                           kD - 5, destPlanes.data(), destRowStep, 3, 0, 2, kDW - 3, kDH, kDD - 2,
                           f[0], f[1], f[2], -1.0, 0.5, 0.0, interp, work.data()),
                  [&] { return Hash(planes); });
        }
}

// An exact 2x trilinear downscale, no tap clamped, of a source wide enough
// for every level's steps: the source region stops short of the odd last
// column, row and plane.
template <class T, class ResizeV>
void ResizeHalvingWorkload(std::mt19937* rng, const char* type, ResizeV resizeV) {
    constexpr int32_t w = 151, h = 9, d = 7, dw = 75, dh = 4, dd = 3;
    AlignedVector<T> source(size_t(w) * h * d);
    for (T& v : source) v = SeededValue<T>(rng);
    int32_t size = 0;
    lumrResizeGetBufSize(0, 0, 0, w - 1, h - 1, d - 1, 0, 0, 0, dw, dh, dd, 1, InterpTrilinear,
                         &size);
    AlignedVector<unsigned char> work(size_t(size > 0 ? size : 1));
    AlignedVector<T> dest(size_t(dw) * dh * dd, T(77));
    const int32_t rowStep = int32_t(w * sizeof(T)), destRowStep = int32_t(dw * sizeof(T));
    Print(std::string("Resize halving ") + type,
          resizeV(source.data(), w, h, d, rowStep, rowStep * h, 0, 0, 0, w - 1, h - 1, d - 1,
                  dest.data(), destRowStep, destRowStep * dh, 0, 0, 0, dw, dh, dd, 0.5, 0.5, 0.5, 0,
                  0, 0, InterpTrilinear, work.data()),
          [&] { return Hash(dest); });
}

void ResizeCuboidWorkload() {
    for (int32_t interp = 0; interp <= 8; ++interp)
        for (const auto& f : kFactors) {
            Cuboid region = {-9, -9, -9, -9, -9, -9};
            const Status s = lumrGetResizeCuboid(2, 1, 3, kW - 4, kH - 2, kD - 5, &region, f[0],
                                                 f[1], f[2], 0.25, -0.5, 1.0, interp);
            Print("ResizeCuboid interp" + std::to_string(interp) + " " + std::to_string(f[0]), s,
                  [&] { return Hash(&region, sizeof region); });
        }
}

// The filter over a destination block whose width leaves a remainder after
// every vector width, with kernels and divisors that saturate some sums.
void FilterWorkload(std::mt19937* rng) {
    constexpr int32_t kOutW = 29, kOutH = 7, kOutD = 5;
    // Coefficients are seeded in [-4, 4] times `scale`: beyond the int16
    // range the cube kernels take their 32-bit multiplies.
    const struct {
        int32_t w, h, d, divisor, scale;
    } kernels[] = {{3, 3, 3, 27, 1},    {5, 5, 5, 1, 1}, {5, 5, 5, -7, 1}, {3, 3, 3, 9000, 9000},
                   {5, 5, 5, 3, 40000}, {2, 4, 3, 5, 1}, {1, 1, 6, 3, 1},  {7, 1, 1, 2, 1}};
    for (const auto& k : kernels) {
        // Anchors at the last tap: the source starts at voxel (0, 0, 0).
        const int32_t sw = kOutW + k.w - 1, sh = kOutH + k.h - 1, sd = kOutD + k.d - 1;
        AlignedVector<int16_t> source(size_t(sw) * sh * sd);
        for (int16_t& v : source) v = SeededValue<int16_t>(rng);
        std::vector<const int16_t*> sourcePlanes;
        for (int32_t z = 0; z < sd; ++z) sourcePlanes.push_back(&source[size_t(z) * sw * sh]);
        std::vector<int32_t> kernel(size_t(k.w) * k.h * k.d);
        for (int32_t& c : kernel) c = (int32_t((*rng)() % 9) - 4) * k.scale;
        AlignedVector<int16_t> dest(size_t(kOutW) * kOutH * kOutD, 5);
        std::vector<int16_t*> destPlanes;
        for (int32_t z = 0; z < kOutD; ++z) destPlanes.push_back(&dest[size_t(z) * kOutW * kOutH]);
        int32_t size = 0;
        lumrFilterGetBufSize(kOutW, kOutH, kOutD, k.w, k.h, k.d, 1, &size);
        AlignedVector<unsigned char> work(static_cast<size_t>(size));
        const Status s = lumrFilter_16s_C1PV(sourcePlanes.data(), int32_t(sw * sizeof(int16_t)),
                                             destPlanes.data(), int32_t(kOutW * sizeof(int16_t)),
                                             kOutW, kOutH, kOutD, kernel.data(), k.w, k.h, k.d,
                                             k.w - 1, k.h - 1, k.d - 1, k.divisor, work.data());
        Print("Filter " + std::to_string(k.w) + "x" + std::to_string(k.h) + "x" +
                  std::to_string(k.d) + " divisor" + std::to_string(k.divisor) + " scale" +
                  std::to_string(k.scale),
              s, [&] { return Hash(dest); });
    }
}

}  // namespace

void VolumeWorkload(std::mt19937* rng) {
    ResizeWorkload<uint8_t>(rng, "8u", lumrResize_8u_C1V, lumrResize_8u_C1PV);
    ResizeHalvingWorkload<uint8_t>(rng, "8u", lumrResize_8u_C1V);
    ResizeHalvingWorkload<uint16_t>(rng, "16u", lumrResize_16u_C1V);
    ResizeHalvingWorkload<float>(rng, "32f", lumrResize_32f_C1V);
    ResizeWorkload<uint16_t>(rng, "16u", lumrResize_16u_C1V, lumrResize_16u_C1PV);
    ResizeWorkload<float>(rng, "32f", lumrResize_32f_C1V, lumrResize_32f_C1PV);
    ResizeCuboidWorkload();
    FilterWorkload(rng);
}

}  // namespace lumrtest
