// SPDX-License-Identifier: Apache-2.0
// Spherical harmonics: what the basis evaluation, the state and the
// transforms share.
#pragma once

#include <cstdint>

#include "lumr.h"

namespace lumr {

constexpr uint32_t kSHMaxDegree = 15;
// Basis values of one direction up to degree 15: (15 + 1)^2.
constexpr int kSHMaxBasis = 256;

// The closed forms (sh_direct.cpp, over the generated sh_closed_forms.h).
// Degrees 0 to order <= 15 of one direction: Y(l, m) at basis[l^2 + l + m].
void SHDirectBasis(uint32_t order, float x, float y, float z, float* basis);
// The same for directions 0 and 1 of the arrays, evaluated together.
void SHDirectBasis2(uint32_t order, const float* x, const float* y, const float* z, float* basis0,
                    float* basis1);
// Degree band <= 15 alone: Y(band, m) at out[band + m].
void SHDirectBand(uint32_t band, float x, float y, float z, float* out);
void SHDirectBand2(uint32_t band, const float* x, const float* y, const float* z, float* out0,
                   float* out1);

// Number of basis values of degrees 0 to order.
inline int SHBasisCount(uint32_t order) { return static_cast<int>((order + 1) * (order + 1)); }

// The (order + 1)^2 basis values of one direction, by the method of the state.
// The caller has checked order <= 15, order <= state->maxOrder and the type.
void SHEvaluate(const SHState* state, uint32_t order, float x, float y, float z, float* basis);
// The same for directions 0 and 1 of the arrays (the closed forms evaluate
// them together; the results equal two single evaluations).
void SHEvaluate2(const SHState* state, uint32_t order, const float* x, const float* y,
                 const float* z, float* basis0, float* basis1);
// The same for directions 0 .. count - 1 (count >= 1), direction i's values
// at basis + i (order + 1)^2: blocks of directions by the kernels of the
// active level, the rest in pairs. Each direction's values are those of a
// single evaluation on every level.
void SHEvaluateMany(const SHState* state, uint32_t order, const float* x, const float* y,
                    const float* z, int32_t count, float* basis);

// Whether a state can serve an evaluation of the given order: a known type
// and a degree the basis exists for.
inline bool SHCanEvaluate(const SHState* state, uint32_t order) {
    return (state->type == SHEvalDirect || state->type == SHEvalRecurrence) &&
           order <= kSHMaxDegree;
}

}  // namespace lumr
