// Real spherical-harmonic basis of degrees 0 to 15 for arrays of directions,
// by the closed forms (double precision, one rounding per value) or by the
// float32 three-term recurrence over the tables of a recurrence state.
// Function (l, m) of a direction is element l^2 + l + m of its block.
#include <cstdint>

#include "lumr.h"
#include "sh/sh.h"

namespace lumr {
namespace {

void DirectBasis(uint32_t order, float x, float y, float z, float* basis) {
    const double dx = x, dy = y, dz = z;
    for (uint32_t l = 0; l <= order; ++l) kSHBands[l](dx, dy, dz, basis + l * l);
}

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
        DirectBasis(order, x, y, z, basis);
    else
        RecurrenceBasis(state, order, x, y, z, basis);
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
    for (int32_t i = 0; i < count; ++i, basis += n) SHEvaluate(state, order, x[i], y[i], z[i], basis);
    return StatusOk;
}

extern "C" LUMR_API Status lumrSHBand_32f(const float* x, const float* y, const float* z,
                                          int32_t count, float* basis, uint32_t band) {
    if (!x || !y || !z || !basis) return StatusNullPointer;
    if (band > kSHMaxDegree) return StatusOutOfRange;
    if (count == 0) return StatusBadSize;
    if (count < 0) return StatusOk;
    const SHBandFunction evaluate = kSHBands[band];
    const int n = static_cast<int>(2 * band + 1);
    for (int32_t i = 0; i < count; ++i, basis += n) evaluate(x[i], y[i], z[i], basis);
    return StatusOk;
}
