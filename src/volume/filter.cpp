// SPDX-License-Identifier: Apache-2.0
// 3-D integer convolution of int16 volumes (layout PV), divided by an integer
// divisor, rounded and saturated to int16.
//
// The kernel is applied mirrored (a true convolution): destination voxel
// (x, y, z) sums K[k][j][i] * src(x + ax - i, y + ay - j, z + az - k). The
// source is addressed relative to the destination block, negative offsets
// included; there is no border handling.
//
// General kernels sum exactly in 64 bits. Kernels of 3x3x3 and 5x5x5 take a
// faster path: 32-bit row sums accumulated in float32 in the caller's work
// buffer, then scaled by the float32 reciprocal of the divisor.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "frame/integer.h"
#include "lumr.h"
#include "simd/simd.h"
#include "volume/filter_kernels.h"
#include "volume/volume.h"

namespace lumr {

namespace {

struct FilterJob {
    const int16_t* const* source;
    ptrdiff_t sourceStep;  // elements
    int16_t* const* dest;
    ptrdiff_t destStep;
    int32_t width, height, depth;
    const int32_t* kernel;
    int32_t kernelWidth, kernelHeight, kernelDepth;
    int32_t ax, ay, az;
    int32_t divisor;

    const int32_t* kernelRow(int32_t k, int32_t j) const {
        return kernel + (static_cast<ptrdiff_t>(k) * kernelHeight + j) * kernelWidth;
    }
    // Source row sy of plane sz, shifted by ax so that column x of the result
    // reads entry x - i for kernel column i.
    const int16_t* sourceRow(int32_t sz, int32_t sy) const {
        return source[sz] + sy * sourceStep + ax;
    }
};

inline int16_t Saturate16(int64_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// ---- general kernels ---------------------------------------------------------

// Division and rounding to nearest, halves to even: exact for 1 and powers of
// two, through float64 for every other divisor.
class GeneralRounding {
public:
    explicit GeneralRounding(int32_t divisor) : divisor_(divisor), shift_(-1) {
        if (divisor > 1 && (divisor & (divisor - 1)) == 0)
            for (shift_ = 0; (int32_t(1) << shift_) != divisor; ++shift_) {
            }
        quotientDivisor_ = static_cast<double>(static_cast<float>(divisor));
    }
    int16_t operator()(int64_t s) const {
        if (divisor_ == 1) return Saturate16(s);
        if (shift_ > 0) {
            int64_t v = s >> shift_;
            const int64_t rest = s - v * divisor_;  // in [0, 2^n)
            const int64_t half = int64_t(1) << (shift_ - 1);
            if (rest > half || (rest == half && (v & 1) != 0)) ++v;
            return Saturate16(v);
        }
        const double q = static_cast<double>(s) / quotientDivisor_;
        if (q >= 32767.0) return 32767;
        if (q < -32768.0) return -32768;
        return static_cast<int16_t>(std::nearbyint(q));
    }

private:
    int32_t divisor_;
    int shift_;
    double quotientDivisor_;
};

// Sums of the wrapped 32-bit products of one tap, sign-extended and added to
// the exact 64-bit sums of n voxels, four voxels a step.
void AddTap(int64_t* sums, const int16_t* p, int32_t coefficient, int32_t n) {
    const vint4 c(coefficient);
    int32_t l = 0;
    for (; l + 4 <= n; l += 4) {
        const __m128i product = (loadAsInt(p + l) * c).m;
        const __m128i sign = _mm_srai_epi32(product, 31);
        __m128i* s = reinterpret_cast<__m128i*>(sums + l);
        _mm_store_si128(s, _mm_add_epi64(_mm_load_si128(s), _mm_unpacklo_epi32(product, sign)));
        _mm_store_si128(s + 1,
                        _mm_add_epi64(_mm_load_si128(s + 1), _mm_unpackhi_epi32(product, sign)));
    }
    for (; l < n; ++l) sums[l] += WrappingProduct(coefficient, p[l]);
}

// Exact sums for a run of up to kRun voxels of a row at a time, tap by tap.
constexpr int32_t kRun = 256;

void FilterGeneral(const FilterJob& f) {
    const GeneralRounding round(f.divisor);
    alignas(16) int64_t sums[kRun];
    for (int32_t z = 0; z < f.depth; ++z)
        for (int32_t y = 0; y < f.height; ++y) {
            int16_t* out = f.dest[z] + y * f.destStep;
            for (int32_t x0 = 0; x0 < f.width; x0 += kRun) {
                const int32_t n = f.width - x0 < kRun ? f.width - x0 : kRun;
                for (int32_t l = 0; l < n; ++l) sums[l] = 0;
                for (int32_t k = 0; k < f.kernelDepth; ++k)
                    for (int32_t j = 0; j < f.kernelHeight; ++j) {
                        const int16_t* row = f.sourceRow(z + f.az - k, y + f.ay - j) + x0;
                        const int32_t* kr = f.kernelRow(k, j);
                        for (int32_t i = 0; i < f.kernelWidth; ++i)
                            if (kr[i] != 0) AddTap(sums, row - i, kr[i], n);
                    }
                for (int32_t l = 0; l < n; ++l) out[x0 + l] = round(sums[l]);
            }
        }
}

// ---- 3x3x3 and 5x5x5 ---------------------------------------------------------

template <int N>
inline int32_t RowSum(const int32_t* kr, const int16_t* row) {
    uint32_t sum = 0;
    for (int i = 0; i < N; ++i) sum += static_cast<uint32_t>(WrappingProduct(kr[i], row[-i]));
    return static_cast<int32_t>(sum);
}

inline int16_t ScaleRound(float acc, float r) {
    float v = acc * r;
    v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
    return static_cast<int16_t>(std::nearbyint(v));
}

template <int N, bool kShortCoefficients>
void FilterCube(const FilterJob& f, float* acc) {
    const float r = 1.0f / static_cast<float>(f.divisor);
    // The level's kernels take the leading voxels of each row.
    const FilterCubeKernels& kernels = ActiveFilterCubeKernels();
    const auto addRowSums = kernels.addRowSums[N == 5][!kShortCoefficients];
    for (int32_t z = 0; z < f.depth; ++z)
        for (int32_t y = 0; y < f.height; ++y) {
            for (int32_t x = 0; x < f.width; ++x) acc[x] = 0.0f;
            // Source planes, then rows, in increasing order.
            for (int32_t k = N - 1; k >= 0; --k)
                for (int32_t j = N - 1; j >= 0; --j) {
                    const int16_t* row = f.sourceRow(z + f.az - k, y + f.ay - j);
                    const int32_t* kr = f.kernelRow(k, j);
                    for (int32_t x = addRowSums(kr, row, acc, f.width); x < f.width; ++x)
                        acc[x] += static_cast<float>(RowSum<N>(kr, row + x));
                }
            // Scale, clamp and round to even.
            int16_t* out = f.dest[z] + y * f.destStep;
            for (int32_t x = kernels.scaleRow(acc, r, out, f.width); x < f.width; ++x)
                out[x] = ScaleRound(acc[x], r);
        }
}

template <int N>
void FilterCubeKernel(const FilterJob& f, float* acc) {
    bool shortCoefficients = true;
    for (int32_t i = 0; i < N * N * N; ++i)
        shortCoefficients =
            shortCoefficients && f.kernel[i] >= INT16_MIN && f.kernel[i] <= INT16_MAX;
    if (shortCoefficients)
        FilterCube<N, true>(f, acc);
    else
        FilterCube<N, false>(f, acc);
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrFilterGetBufSize(int32_t destWidth, int32_t destHeight,
                                                int32_t destDepth, int32_t kernelWidth,
                                                int32_t kernelHeight, int32_t kernelDepth,
                                                int32_t channelCount, int32_t* bufferSize) {
    if (!bufferSize) return StatusNullPointer;
    if (!IsValidVolumeSize(destWidth, destHeight, destDepth) ||
        !IsValidVolumeSize(kernelWidth, kernelHeight, kernelDepth))
        return StatusBadSize;
    if (channelCount != 1) return StatusBadChannels;
    // One float32 row and the 64 bytes of alignment; a size beyond int32
    // would wrap to a short buffer.
    const int64_t size = 4 * static_cast<int64_t>(destWidth) + 64;
    if (size > INT32_MAX) return StatusBadSize;
    *bufferSize = static_cast<int32_t>(size);
    return StatusOk;
}

extern "C" LUMR_API Status lumrFilter_16s_C1PV(
    const int16_t* const* source, int32_t sourceRowStep, int16_t* const* dest, int32_t destRowStep,
    int32_t destWidth, int32_t destHeight, int32_t destDepth, const int32_t* kernel,
    int32_t kernelWidth, int32_t kernelHeight, int32_t kernelDepth, int32_t anchorX,
    int32_t anchorY, int32_t anchorZ, int32_t divisor, void* workBuffer) {
    if (!source || !dest || !kernel) return StatusNullPointer;
    if (!IsValidVolumeSize(destWidth, destHeight, destDepth) ||
        !IsValidVolumeSize(kernelWidth, kernelHeight, kernelDepth) || divisor == 0)
        return StatusBadSize;
    const bool cube3 = kernelWidth == 3 && kernelHeight == 3 && kernelDepth == 3;
    const bool cube5 = kernelWidth == 5 && kernelHeight == 5 && kernelDepth == 5;
    // The cube kernels accumulate in the work buffer: never write through null.
    if ((cube3 || cube5) && !workBuffer) return StatusNullPointer;

    const FilterJob job = {source,      ElementStep<int16_t>(sourceRowStep),
                           dest,        ElementStep<int16_t>(destRowStep),
                           destWidth,   destHeight,
                           destDepth,   kernel,
                           kernelWidth, kernelHeight,
                           kernelDepth, anchorX,
                           anchorY,     anchorZ,
                           divisor};
    float* acc =
        reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(workBuffer) + 63) & ~uintptr_t(63));
    if (cube3)
        FilterCubeKernel<3>(job, acc);
    else if (cube5)
        FilterCubeKernel<5>(job, acc);
    else
        FilterGeneral(job);
    return StatusOk;
}
