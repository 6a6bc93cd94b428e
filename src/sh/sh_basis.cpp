// SPDX-License-Identifier: Apache-2.0
// Real spherical-harmonic basis of degrees 0 to 15 for arrays of directions,
// by the closed forms (double precision, one rounding per value) or by the
// float32 three-term recurrence over the tables of a recurrence state.
// Function (l, m) of a direction is element l^2 + l + m of its block.
#include <cstdint>

#include "lumr.h"
#include "sh/sh.h"

namespace lumr {
namespace {

// Degree l from degrees l - 1 and l - 2, all in float32, with a(l, k) and
// b(l, k) the entries of T1 and T2 for degree l:
//   Y(l, +-l)     from x, y and Y(l-1, +-(l-1)), scaled by a(l, l);
//   Y(l, +-(l-1)) = (a(l, l-1) z) Y(l-1, +-(l-1));
//   Y(l, +-k)     = (a(l, k) z) Y(l-1, +-k) + b(l, k) Y(l-2, +-k), k <= l - 2.
void RecurrenceBasis(const SHState* state, uint32_t order, float x, float y, float z,
                     float* basis) {
    const float* t1 = state->table1;
    const float* t2 = state->table2;
    basis[0] = t1[0];
    if (order == 0) return;
    basis[1] = t1[2] * y;
    basis[2] = t1[1] * z;
    basis[3] = t1[2] * x;
    for (int l = 2; l <= static_cast<int>(order); ++l) {
        // Centres (m = 0) of degrees l, l - 1 and l - 2.
        float* cur = basis + l * l + l;
        const float* prev = basis + (l - 1) * (l - 1) + (l - 1);
        const float* prev2 = basis + (l - 2) * (l - 2) + (l - 2);
        const float* a = t1 + l * (l + 1) / 2;
        const float* b = t2 + l * (l + 1) / 2;
        const float cosPart = prev[l - 1], sinPart = prev[-(l - 1)];
        cur[l] = ((x * cosPart) - (y * sinPart)) * a[l];
        cur[-l] = ((y * cosPart) + (x * sinPart)) * a[l];
        const float az = a[l - 1] * z;
        cur[l - 1] = az * cosPart;
        cur[-(l - 1)] = az * sinPart;
        cur[0] = (a[0] * z) * prev[0] + b[0] * prev2[0];
        for (int k = 1; k <= l - 2; ++k) {
            const float akz = a[k] * z;
            cur[k] = akz * prev[k] + b[k] * prev2[k];
            cur[-k] = akz * prev[-k] + b[k] * prev2[-k];
        }
    }
}

}  // namespace

void SHEvaluate(const SHState* state, uint32_t order, float x, float y, float z, float* basis) {
    if (state->type == SHEvalDirect)
        SHDirectBasis(order, x, y, z, basis);
    else
        RecurrenceBasis(state, order, x, y, z, basis);
}

void SHEvaluate2(const SHState* state, uint32_t order, const float* x, const float* y,
                 const float* z, float* basis0, float* basis1) {
    if (state->type == SHEvalDirect) {
        SHDirectBasis2(order, x, y, z, basis0, basis1);
    } else {
        RecurrenceBasis(state, order, x[0], y[0], z[0], basis0);
        RecurrenceBasis(state, order, x[1], y[1], z[1], basis1);
    }
}

}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrSH_32f(const float* x, const float* y, const float* z,
                                      int32_t count, float* basis, uint32_t order,
                                      const SHState* state) {
    if (!x || !y || !z || !basis || !state) return StatusNullPointer;
    if (count == 0) return StatusBadSize;
    if (order > state->maxOrder) return StatusOutOfRange;
    if (!SHCanEvaluate(state, order)) return StatusOutOfRange;
    if (count < 0) return StatusOk;
    const int n = SHBasisCount(order);
    int32_t i = 0;
    for (; i < count - 1; i += 2, basis += 2 * n)
        SHEvaluate2(state, order, x + i, y + i, z + i, basis, basis + n);
    if (i < count) SHEvaluate(state, order, x[i], y[i], z[i], basis);
    return StatusOk;
}

extern "C" LUMR_API Status lumrSHBand_32f(const float* x, const float* y, const float* z,
                                          int32_t count, float* basis, uint32_t band) {
    if (!x || !y || !z || !basis) return StatusNullPointer;
    if (band > kSHMaxDegree) return StatusOutOfRange;
    if (count == 0) return StatusBadSize;
    if (count < 0) return StatusOk;
    const int n = static_cast<int>(2 * band + 1);
    int32_t i = 0;
    for (; i < count - 1; i += 2, basis += 2 * n)
        SHDirectBand2(band, x + i, y + i, z + i, basis, basis + n);
    if (i < count) SHDirectBand(band, x[i], y[i], z[i], basis);
    return StatusOk;
}
