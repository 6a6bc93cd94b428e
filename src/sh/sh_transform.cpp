// SPDX-License-Identifier: Apache-2.0
// Spherical-harmonic transforms. Forward: every call adds sample x basis of
// each direction to the caller's coefficients (a projection accumulates over
// calls; the caller clears and weights). Inverse: the expansion's value in
// each direction, the sum of basis x coefficients. The basis of a direction
// is evaluated once into a fixed buffer and serves every channel.
#include <cstdint>

#include "frame/simd.h"
#include "lumr.h"
#include "sh/sh.h"

namespace lumr {
namespace {

// coeffs[k] = coeffs[k] + basis[k] * sample for k < n. Element by element, so
// the four-wide part (from the first 16-byte boundary of coeffs) rounds
// exactly as the scalar ends do.
void AddScaled(const float* basis, float sample, float* coeffs, int n) {
    int k = 0;
    for (; k < n && !IsAligned16(coeffs + k); ++k) coeffs[k] = coeffs[k] + basis[k] * sample;
    const vfloat4 s(sample);
    for (; k + 4 <= n; k += 4)
        (vfloat4::load(coeffs + k) + vfloat4::loadu(basis + k) * s).store(coeffs + k);
    for (; k < n; ++k) coeffs[k] = coeffs[k] + basis[k] * sample;
}

// Sum of basis[k] * coeffs[k] for k < n, in four partial sums by k mod 4 over
// the whole groups of four, then the remaining elements in order. The
// grouping depends on n alone, not on where coeffs lies.
float Dot(const float* basis, const float* coeffs, int n) {
    vfloat4 partial = vfloat4::zero();
    int k = 0;
    for (; k + 4 <= n; k += 4) partial += vfloat4::load(basis + k) * vfloat4::loadu(coeffs + k);
    float sum = (partial[0] + partial[1]) + (partial[2] + partial[3]);
    for (; k < n; ++k) sum = sum + basis[k] * coeffs[k];
    return sum;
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

// Calls work(i, basis of direction i) for i = 0 .. count - 1 in order; the
// directions are evaluated two at a time into fixed buffers.
template <class Work>
void ForEachBasis(const SHState* state, uint32_t order, const float* x, const float* y,
                  const float* z, int32_t count, Work work) {
    alignas(16) float basis[2][kSHMaxBasis];
    int32_t i = 0;
    for (; i < count - 1; i += 2) {
        SHEvaluate2(state, order, x + i, y + i, z + i, basis[0], basis[1]);
        work(i, basis[0]);
        work(i + 1, basis[1]);
    }
    if (i < count) {
        SHEvaluate(state, order, x[i], y[i], z[i], basis[0]);
        work(i, basis[0]);
    }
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
    const int n = SHBasisCount(order);
    ForEachBasis(state, order, x, y, z, count,
                 [&](int32_t i, const float* basis) { AddScaled(basis, values[i], coeffs, n); });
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
    const int n = SHBasisCount(order);
    ForEachBasis(state, order, x, y, z, count, [&](int32_t i, const float* basis) {
        const float* sample = values + 3 * static_cast<size_t>(i);
        for (int c = 0; c < 3; ++c) AddScaled(basis, sample[c], coeffs[c], n);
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
    const int n = SHBasisCount(order);
    ForEachBasis(state, order, x, y, z, count, [&](int32_t i, const float* basis) {
        for (int c = 0; c < 3; ++c) AddScaled(basis, values[c][i], coeffs[c], n);
    });
    return StatusOk;
}

extern "C" LUMR_API Status lumrSHTInv_32f_C1(const float* coeffs, uint32_t order, const float* x,
                                             const float* y, const float* z, float* values,
                                             int32_t count, const SHState* state) {
    if (!coeffs || !x || !y || !z || !values || !state) return StatusNullPointer;
    const Status status = CheckCall(count, order, state);
    if (status != kChecksPassed) return status;
    const int n = SHBasisCount(order);
    ForEachBasis(state, order, x, y, z, count,
                 [&](int32_t i, const float* basis) { values[i] = Dot(basis, coeffs, n); });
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
    const int n = SHBasisCount(order);
    ForEachBasis(state, order, x, y, z, count, [&](int32_t i, const float* basis) {
        for (int c = 0; c < 3; ++c) values[c][i] = Dot(basis, coeffs[c], n);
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
    const int n = SHBasisCount(order);
    ForEachBasis(state, order, x, y, z, count, [&](int32_t i, const float* basis) {
        float* sample = values + 3 * static_cast<size_t>(i);
        for (int c = 0; c < 3; ++c) sample[c] = Dot(basis, coeffs[c], n);
    });
    return StatusOk;
}
