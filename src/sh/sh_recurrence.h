// SPDX-License-Identifier: Apache-2.0
// The float32 three-term recurrence of the basis, written once over the lane
// type: T = float for one direction, or a vector of directions (each lane
// rounds exactly as the scalar form). basis[i] receives Y(l, m) at
// i = l^2 + l + m.
#pragma once

#include <cstdint>

#include "lumr.h"

namespace lumr {

// Degree l from degrees l - 1 and l - 2, all in float32, with a(l, k) and
// b(l, k) the entries of T1 and T2 for degree l:
//   Y(l, +-l)     from x, y and Y(l-1, +-(l-1)), scaled by a(l, l);
//   Y(l, +-(l-1)) = (a(l, l-1) z) Y(l-1, +-(l-1));
//   Y(l, +-k)     = (a(l, k) z) Y(l-1, +-k) + b(l, k) Y(l-2, +-k), k <= l - 2.
template <class T>
void RecurrenceBasis(const SHState* state, uint32_t order, T x, T y, T z, T* basis) {
    const float* t1 = state->table1;
    const float* t2 = state->table2;
    basis[0] = T(t1[0]);
    if (order == 0) return;
    basis[1] = T(t1[2]) * y;
    basis[2] = T(t1[1]) * z;
    basis[3] = T(t1[2]) * x;
    for (int l = 2; l <= static_cast<int>(order); ++l) {
        // Centres (m = 0) of degrees l, l - 1 and l - 2.
        T* cur = basis + l * l + l;
        const T* prev = basis + (l - 1) * (l - 1) + (l - 1);
        const T* prev2 = basis + (l - 2) * (l - 2) + (l - 2);
        const float* a = t1 + l * (l + 1) / 2;
        const float* b = t2 + l * (l + 1) / 2;
        const T cosPart = prev[l - 1], sinPart = prev[-(l - 1)];
        cur[l] = ((x * cosPart) - (y * sinPart)) * T(a[l]);
        cur[-l] = ((y * cosPart) + (x * sinPart)) * T(a[l]);
        const T az = T(a[l - 1]) * z;
        cur[l - 1] = az * cosPart;
        cur[-(l - 1)] = az * sinPart;
        cur[0] = (T(a[0]) * z) * prev[0] + T(b[0]) * prev2[0];
        for (int k = 1; k <= l - 2; ++k) {
            const T akz = T(a[k]) * z;
            cur[k] = akz * prev[k] + T(b[k]) * prev2[k];
            cur[-k] = akz * prev[-k] + T(b[k]) * prev2[-k];
        }
    }
}

}  // namespace lumr
