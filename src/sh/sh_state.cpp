// SPDX-License-Identifier: Apache-2.0
// The spherical-harmonic state: a caller-owned buffer that fixes the highest
// degree and the evaluation method. A recurrence state carries its two float32
// coefficient tables in the same buffer, behind the header:
//
//   header | padding to A + kTablesOffset | T1 (Tn values) | pad to 16 | T2 (Tn values)
//
// with A the first 16-byte boundary of the buffer and Tn = (L + 1)(L + 2) / 2.
// Both tables are indexed l(l + 1)/2 + k for degree l and index k <= l.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lumr.h"
#include "sh/sh.h"
#include "simd/simd.h"

namespace lumr {
namespace {

// T1 starts this far behind A: the header rounded up to 16 bytes (16 with
// 4-byte pointers, 32 with 8-byte ones).
constexpr uint32_t kTablesOffset = (sizeof(SHState) + 15) & ~15u;

inline uintptr_t AlignUp16(uintptr_t p) { return (p + 15) & ~uintptr_t(15); }

inline uint64_t TriangleCount(uint64_t order) { return (order + 1) * (order + 2) / 2; }

// Bytes of a state of a known type: the header alone for the closed forms;
// for the recurrence 8 Tn rounded up to 32 bytes behind the table offset.
// False when the size does not fit the int32 the size query reports (and
// the tables would outgrow any buffer the caller could size for them).
bool StateSize(uint32_t order, uint32_t type, int32_t* size) {
    if (type == SHEvalDirect) {
        *size = static_cast<int32_t>(sizeof(SHState));
        return true;
    }
    uint64_t bytes = ((8 * TriangleCount(order) + 30) & ~uint64_t(31)) + kTablesOffset;
    if (bytes > INT32_MAX) return false;
    *size = static_cast<int32_t>(bytes);
    return true;
}

// Seeds of the recurrence, by their bits: 1/(2 sqrt(pi)) and sqrt(3/(4 pi))
// one unit in the last place above its rounding.
constexpr uint32_t kC0Bits = 0x3E906EBBu;
constexpr uint32_t kC1Bits = 0x3EFA2A1Du;

inline float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// sqrt(numerator / denominator) rounded to float32. Both are integers below
// 2^53, exact in double; the quotient and the root round once each.
inline float RootOfRatio(double numerator, double denominator) {
    return static_cast<float>(std::sqrt(numerator / denominator));
}

// Degrees 2 to order of both tables (slots not written stay 0):
//   a(l, k) = sqrt((4l^2 - 1) / (l^2 - k^2)), k < l;  a(l, l) = -sqrt((2l + 1) / (2l));
//   b(l, k) = -sqrt((2l + 1)((l - 1)^2 - k^2) / ((2l - 3)(l^2 - k^2))), k < l - 1.
void FillTables(uint32_t order, float* t1, float* t2) {
    t1[0] = FromBits(kC0Bits);
    t1[1] = FromBits(kC1Bits);
    t1[2] = -FromBits(kC1Bits);
    for (uint64_t l = 2; l <= order; ++l) {
        float* a = t1 + l * (l + 1) / 2;
        float* b = t2 + l * (l + 1) / 2;
        const double dl = static_cast<double>(l);
        for (uint64_t k = 0; k < l; ++k) {
            const double dk = static_cast<double>(k);
            a[k] = RootOfRatio(4 * dl * dl - 1, dl * dl - dk * dk);
        }
        a[l] = -RootOfRatio(2 * dl + 1, 2 * dl);
        // b(l, l - 1) is 0 and stays +0.
        for (uint64_t k = 0; k + 1 < l; ++k) {
            const double dk = static_cast<double>(k);
            b[k] = -RootOfRatio((2 * dl + 1) * ((dl - 1) * (dl - 1) - dk * dk),
                                (2 * dl - 3) * (dl * dl - dk * dk));
        }
    }
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrSHGetSize_32f(uint32_t order, int32_t type, int32_t* pSize) {
    if (!pSize) return StatusNullPointer;
    const uint32_t kind = static_cast<uint32_t>(type);  // a negative type is unknown
    if (kind == SHEvalDirect && order > kSHMaxDegree) return StatusBadSize;
    if (kind != SHEvalDirect && kind != SHEvalRecurrence) return StatusOutOfRange;
    int32_t size;
    if (!StateSize(order, kind, &size)) return StatusBadSize;
    *pSize = size;
    return StatusOk;
}

extern "C" LUMR_API Status lumrSHInit_32f(SHState* state, uint32_t order, uint32_t type) {
    if (!state) return StatusNullPointer;
    if (type == SHEvalDirect && order > kSHMaxDegree) return StatusBadSize;
    if (type != SHEvalDirect && type != SHEvalRecurrence) return StatusOutOfRange;
    int32_t size;
    if (!StateSize(order, type, &size)) return StatusBadSize;
    // The reported size covers the tables only from a 16-byte boundary; a
    // buffer elsewhere would be overrun.
    if (type == SHEvalRecurrence && !IsAligned16(state)) return StatusBadArgument;

    std::memset(static_cast<void*>(state), 0, static_cast<size_t>(size));
    state->maxOrder = order;
    state->type = type;
    if (type == SHEvalDirect) return StatusOk;

    const uintptr_t start = reinterpret_cast<uintptr_t>(state);  // on a 16-byte boundary
    const size_t tableCount = static_cast<size_t>(TriangleCount(order));
    float* t1 = reinterpret_cast<float*>(start + kTablesOffset);
    float* t2 = reinterpret_cast<float*>(AlignUp16(reinterpret_cast<uintptr_t>(t1 + tableCount)));
    state->table1 = t1;
    state->table2 = t2;
    FillTables(order, t1, t2);
    return StatusOk;
}
