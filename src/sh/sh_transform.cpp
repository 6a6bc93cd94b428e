// SPDX-License-Identifier: Apache-2.0
// Spherical-harmonic transforms. Forward: every call adds sample x basis of
// each direction to the caller's coefficients (a projection accumulates over
// calls; the caller clears and weights). Inverse: the expansion's value in
// each direction, the sum of basis x coefficients. The basis of a direction
// is evaluated once into a fixed buffer and serves every channel.
#include <cstdint>

#include "lumr.h"
#include "sh/sh.h"
#include "simd/simd.h"

namespace lumr {
namespace {

// The basis values of a block of directions: direction j's (order + 1)^2
// values at values + j * count.
struct BasisBlock {
    const float* values;
    int count;  // basis values per direction
    int32_t m;  // directions
    const float* direction(int32_t j) const { return values + j * count; }
};

// coeffs[k] = coeffs[k] + basis_j[k] * samples[j] for j = 0 .. m - 1 in
// turn: each coefficient takes the block's terms in direction order, exactly
// as one direction at a time would add them, but is loaded and stored once
// per block. Four groups of four coefficients at a time keep four
// independent sums in flight.
void AddScaled(const BasisBlock& b, const float* samples, float* coeffs) {
    int k = 0;
    for (; k + 16 <= b.count; k += 16) {
        vfloat4 a0 = vfloat4::loadu(coeffs + k), a1 = vfloat4::loadu(coeffs + k + 4);
        vfloat4 a2 = vfloat4::loadu(coeffs + k + 8), a3 = vfloat4::loadu(coeffs + k + 12);
        for (int32_t j = 0; j < b.m; ++j) {
            const float* basis = b.direction(j) + k;
            const vfloat4 s(samples[j]);
            a0 = a0 + vfloat4::loadu(basis) * s;
            a1 = a1 + vfloat4::loadu(basis + 4) * s;
            a2 = a2 + vfloat4::loadu(basis + 8) * s;
            a3 = a3 + vfloat4::loadu(basis + 12) * s;
        }
        a0.storeu(coeffs + k), a1.storeu(coeffs + k + 4);
        a2.storeu(coeffs + k + 8), a3.storeu(coeffs + k + 12);
    }
    for (; k + 4 <= b.count; k += 4) {
        vfloat4 a = vfloat4::loadu(coeffs + k);
        for (int32_t j = 0; j < b.m; ++j)
            a = a + vfloat4::loadu(b.direction(j) + k) * vfloat4(samples[j]);
        a.storeu(coeffs + k);
    }
    for (; k < b.count; ++k) {
        float a = coeffs[k];
        for (int32_t j = 0; j < b.m; ++j) a = a + b.direction(j)[k] * samples[j];
        coeffs[k] = a;
    }
}

// Sum of basis[k] * coeffs[k] for k < n, in four partial sums by k mod 4 over
// the whole groups of four, then the remaining elements in order. The
// grouping depends on n alone, not on where coeffs lies.
float Dot(const float* basis, const float* coeffs, int n) {
    vfloat4 partial = vfloat4::zero();
    int k = 0;
    for (; k + 4 <= n; k += 4) partial += vfloat4::loadu(basis + k) * vfloat4::loadu(coeffs + k);
    float sum = (partial[0] + partial[1]) + (partial[2] + partial[3]);
    for (; k < n; ++k) sum = sum + basis[k] * coeffs[k];
    return sum;
}

// out(j) = Dot(basis of direction j, coeffs) for the block's directions,
// four directions side by side so that their sums, each formed exactly as
// Dot forms it, are in flight together.
template <class Out>
void DotBlock(const BasisBlock& b, const float* coeffs, Out out) {
    const int n = b.count, whole = n & ~3;
    int32_t j = 0;
    for (; j + 4 <= b.m; j += 4) {
        const float *b0 = b.direction(j), *b1 = b.direction(j + 1), *b2 = b.direction(j + 2),
                    *b3 = b.direction(j + 3);
        vfloat4 p0 = vfloat4::zero(), p1 = p0, p2 = p0, p3 = p0;
        for (int k = 0; k < whole; k += 4) {
            const vfloat4 c = vfloat4::loadu(coeffs + k);
            p0 += vfloat4::loadu(b0 + k) * c;
            p1 += vfloat4::loadu(b1 + k) * c;
            p2 += vfloat4::loadu(b2 + k) * c;
            p3 += vfloat4::loadu(b3 + k) * c;
        }
        const vfloat4 partial[4] = {p0, p1, p2, p3};
        const float* rows[4] = {b0, b1, b2, b3};
        for (int r = 0; r < 4; ++r) {
            const vfloat4& p = partial[r];
            float sum = (p[0] + p[1]) + (p[2] + p[3]);
            for (int k = whole; k < n; ++k) sum = sum + rows[r][k] * coeffs[k];
            out(j + r, sum);
        }
    }
    for (; j < b.m; ++j) out(j, Dot(b.direction(j), coeffs, n));
}

// Not a status: the checks passed and the directions are to be processed.
constexpr Status kChecksPassed = INT32_MIN;

// The checks after the pointers: count, order against the state, an empty
// task; then the transforms' own limit, the basis existing only up to degree
// 15 and for a state of a known type (a recurrence state may be built for
// higher orders). Returns the status the call ends with, or kChecksPassed.
Status CheckCall(int32_t count, uint32_t order, const SHState* state) {
    if (count == 0) return StatusBadSize;
    if (order > state->maxOrder) return StatusOutOfRange;
    if (count < 0) return StatusOk;
    if (!SHCanEvaluate(state, order)) return StatusOutOfRange;
    return kChecksPassed;
}

inline bool AnyNull(const float* const* planes) { return !planes[0] || !planes[1] || !planes[2]; }

// Calls work(i, block) for blocks of up to 16 directions starting at i, in
// order; each block's basis is evaluated into a fixed buffer (by the wider
// kernels where the level has them).
template <class Work>
void ForEachBlock(const SHState* state, uint32_t order, const float* x, const float* y,
                  const float* z, int32_t count, Work work) {
    constexpr int32_t kBlock = 16;
    alignas(64) float basis[kBlock * kSHMaxBasis];
    const int n = SHBasisCount(order);
    for (int32_t i = 0; i < count; i += kBlock) {
        const int32_t m = count - i < kBlock ? count - i : kBlock;
        SHEvaluateMany(state, order, x + i, y + i, z + i, m, basis);
        work(i, BasisBlock{basis, n, m});
    }
}

// Forward transform of one channel: samples of direction i at values[i * step].
void AddBlock(const BasisBlock& b, const float* values, size_t step, float* coeffs) {
    float samples[16];
    for (int32_t j = 0; j < b.m; ++j) samples[j] = values[j * step];
    AddScaled(b, samples, coeffs);
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrSHTFwd_32f_C1I(const float* x, const float* y, const float* z,
                                              const float* values, int32_t count, float* coeffs,
                                              uint32_t order, const SHState* state) {
    if (!x || !y || !z || !values || !coeffs || !state) return StatusNullPointer;
    const Status status = CheckCall(count, order, state);
    if (status != kChecksPassed) return status;
    ForEachBlock(state, order, x, y, z, count,
                 [&](int32_t i, const BasisBlock& b) { AddBlock(b, values + i, 1, coeffs); });
    return StatusOk;
}

extern "C" LUMR_API Status lumrSHTFwd_32f_C3P3I(const float* x, const float* y, const float* z,
                                                const float* values, int32_t count,
                                                float* const* coeffs, uint32_t order,
                                                const SHState* state) {
    if (!x || !y || !z || !values || !coeffs || !state) return StatusNullPointer;
    if (AnyNull(coeffs)) return StatusNullPointer;
    const Status status = CheckCall(count, order, state);
    if (status != kChecksPassed) return status;
    ForEachBlock(state, order, x, y, z, count, [&](int32_t i, const BasisBlock& b) {
        const float* samples = values + 3 * static_cast<size_t>(i);
        for (int c = 0; c < 3; ++c) AddBlock(b, samples + c, 3, coeffs[c]);
    });
    return StatusOk;
}

extern "C" LUMR_API Status lumrSHTFwd_32f_P3I(const float* x, const float* y, const float* z,
                                              const float* const* values, int32_t count,
                                              float* const* coeffs, uint32_t order,
                                              const SHState* state) {
    if (!x || !y || !z || !values || !coeffs || !state) return StatusNullPointer;
    if (AnyNull(values) || AnyNull(coeffs)) return StatusNullPointer;
    const Status status = CheckCall(count, order, state);
    if (status != kChecksPassed) return status;
    ForEachBlock(state, order, x, y, z, count, [&](int32_t i, const BasisBlock& b) {
        for (int c = 0; c < 3; ++c) AddBlock(b, values[c] + i, 1, coeffs[c]);
    });
    return StatusOk;
}

extern "C" LUMR_API Status lumrSHTInv_32f_C1(const float* coeffs, uint32_t order, const float* x,
                                             const float* y, const float* z, float* values,
                                             int32_t count, const SHState* state) {
    if (!coeffs || !x || !y || !z || !values || !state) return StatusNullPointer;
    const Status status = CheckCall(count, order, state);
    if (status != kChecksPassed) return status;
    ForEachBlock(state, order, x, y, z, count, [&](int32_t i, const BasisBlock& b) {
        DotBlock(b, coeffs, [&](int32_t j, float v) { values[i + j] = v; });
    });
    return StatusOk;
}

extern "C" LUMR_API Status lumrSHTInv_32f_P3(const float* const* coeffs, uint32_t order,
                                             const float* x, const float* y, const float* z,
                                             float* const* values, int32_t count,
                                             const SHState* state) {
    if (!coeffs || !x || !y || !z || !values || !state) return StatusNullPointer;
    if (AnyNull(coeffs) || AnyNull(values)) return StatusNullPointer;
    const Status status = CheckCall(count, order, state);
    if (status != kChecksPassed) return status;
    ForEachBlock(state, order, x, y, z, count, [&](int32_t i, const BasisBlock& b) {
        for (int c = 0; c < 3; ++c)
            DotBlock(b, coeffs[c], [&](int32_t j, float v) { values[c][i + j] = v; });
    });
    return StatusOk;
}

extern "C" LUMR_API Status lumrSHTInv_32f_P3C3(const float* const* coeffs, uint32_t order,
                                               const float* x, const float* y, const float* z,
                                               float* values, int32_t count, const SHState* state) {
    if (!coeffs || !x || !y || !z || !values || !state) return StatusNullPointer;
    if (AnyNull(coeffs)) return StatusNullPointer;
    const Status status = CheckCall(count, order, state);
    if (status != kChecksPassed) return status;
    ForEachBlock(state, order, x, y, z, count, [&](int32_t i, const BasisBlock& b) {
        float* samples = values + 3 * static_cast<size_t>(i);
        for (int c = 0; c < 3; ++c)
            DotBlock(b, coeffs[c], [&](int32_t j, float v) { samples[3 * j + c] = v; });
    });
    return StatusOk;
}
