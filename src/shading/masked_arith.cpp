// SPDX-License-Identifier: Apache-2.0
// Masked element-wise arithmetic on per-ray float32 arrays: the colour and
// weight arithmetic of a shading pass. An element is selected when its mask
// (normally the triangle index written by intersection) is zero or more.
#include <cstdint>
#include <cstring>

#include "frame/checks.h"
#include "frame/records.h"
#include "lumr.h"
#include "simd/simd.h"

namespace lumr {
namespace {

// plane[i] = (plane[i] * factors[i]) * w, w = 1 for selected elements and 0
// otherwise, so that an unselected element keeps the sign of its product (and
// becomes NaN when the product is infinite). Groups of four after aligning the
// written plane give exactly the element-wise results.
void MulMaskedPlane(const float* factors, const int32_t* mask, float* plane, int32_t count) {
    int32_t i = 0;
    auto one = [&](int32_t k) {
        plane[k] = (plane[k] * factors[k]) * (IsHit(mask[k]) ? 1.0f : 0.0f);
    };
    for (; i < count && !IsAligned16(plane + i); ++i) one(i);
    for (; i + 4 <= count; i += 4) {
        vfloat4 w = selectOrZero(IsHit(vint4::loadu(mask + i)), vfloat4(1.0f));
        ((vfloat4::load(plane + i) * vfloat4::loadu(factors + i)) * w).store(plane + i);
    }
    for (; i < count; ++i) one(i);
}

// Element-wise rule of the multiply-add: accum += (k * terms) * weights on
// selected elements; unselected ones keep their bits.
void AddMulMulPlane(float k, const float* weights, const float* terms, const int32_t* mask,
                    float* accum, int32_t count) {
    int32_t i = 0;
    auto one = [&](int32_t j) {
        if (IsHit(mask[j])) accum[j] = accum[j] + (k * terms[j]) * weights[j];
    };
    for (; i < count && !IsAligned16(accum + i); ++i) one(i);
    const vfloat4 kv(k);
    for (; i + 4 <= count; i += 4) {
        vbool4 sel = IsHit(vint4::loadu(mask + i));
        if (none(sel)) continue;
        vfloat4 acc = vfloat4::load(accum + i);
        vfloat4 sum = acc + (kv * vfloat4::loadu(terms + i)) * vfloat4::loadu(weights + i);
        storeWhere(sel, sum, accum + i);
    }
    for (; i < count; ++i) one(i);
}

}  // namespace
}  // namespace lumr

using namespace lumr;

extern "C" LUMR_API Status lumrMul_32f_C1IM(const float* factors, const int32_t* mask, float* data,
                                            int32_t count) {
    if (!factors || !mask || !data) return StatusNullPointer;
    if (count < 1) return StatusOk;
    MulMaskedPlane(factors, mask, data, count);
    return StatusOk;
}

extern "C" LUMR_API Status lumrDiv_32f_C1IM(const float* divisors, const int32_t* mask, float* data,
                                            int32_t count) {
    if (!divisors || !mask || !data) return StatusNullPointer;
    if (count < 1) return StatusOk;
    const uint32_t kNanBits = 0xFFC00000u;
    float nan;
    std::memcpy(&nan, &kNanBits, sizeof nan);
    const float inf = __builtin_inff();
    bool divByZero = false;
    for (int32_t i = 0; i < count; ++i) {
        if (!IsHit(mask[i])) {
            data[i] = 0.0f;
        } else if (divisors[i] == 0.0f) {
            // The sign of the zero divisor is ignored.
            float d = data[i];
            data[i] = d > 0.0f ? inf : (d < 0.0f ? -inf : nan);
            divByZero = true;
        } else {
            data[i] = data[i] / divisors[i];
        }
    }
    return divByZero ? StatusDivByZero : StatusOk;
}

extern "C" LUMR_API Status lumrMul_32f_C1P3IM(const float* factors, const int32_t* mask,
                                              const Vec3Planes* vectors, int32_t count) {
    if (!factors || !mask || !vectors || HasNullPlane(vectors)) return StatusNullPointer;
    if (count < 1) return StatusOk;
    float* planes[3] = {vectors->x, vectors->y, vectors->z};
    bool vectorPath = (count % 4) == 0 && IsAligned16(factors) && IsAligned16(mask) &&
                      IsAligned16(planes[0]) && IsAligned16(planes[1]) && IsAligned16(planes[2]);
    if (!vectorPath) {
        for (float* plane : planes) MulMaskedPlane(factors, mask, plane, count);
        return StatusOk;
    }
    // Four-wide: unselected lanes become +0.0 whatever their product.
    for (int32_t i = 0; i < count; i += 4) {
        vbool4 sel = IsHit(vint4::load(mask + i));
        if (none(sel)) {
            for (float* plane : planes) vfloat4::zero().store(plane + i);
            continue;
        }
        vfloat4 f = vfloat4::load(factors + i);
        for (float* plane : planes)
            selectOrZero(sel, vfloat4::load(plane + i) * f).store(plane + i);
    }
    return StatusOk;
}

extern "C" LUMR_API Status lumrAddMulMul_32f_AC1P3IM(const float* scale, const float* weights,
                                                     const Vec3Planes* terms, const int32_t* mask,
                                                     const Vec3Planes* accum, int32_t count) {
    if (!weights || !terms || !mask || !accum) return StatusNullPointer;
    if (!scale || HasNullPlane(terms) || HasNullPlane(accum)) return StatusNullPointer;
    if (count < 1) return StatusOk;
    const float* termPlanes[3] = {terms->x, terms->y, terms->z};
    float* accumPlanes[3] = {accum->x, accum->y, accum->z};
    bool vectorPath = (count % 4) == 0 && IsAligned16(weights) && IsAligned16(mask);
    for (int c = 0; c < 3; ++c)
        vectorPath = vectorPath && IsAligned16(termPlanes[c]) && IsAligned16(accumPlanes[c]);
    if (!vectorPath) {
        for (int c = 0; c < 3; ++c)
            AddMulMulPlane(scale[c], weights, termPlanes[c], mask, accumPlanes[c], count);
        return StatusOk;
    }
    // Four-wide: the product is formed as (terms * weights) * k.
    const vfloat4 k[3] = {vfloat4(scale[0]), vfloat4(scale[1]), vfloat4(scale[2])};
    for (int32_t i = 0; i < count; i += 4) {
        vbool4 sel = IsHit(vint4::load(mask + i));
        if (none(sel)) continue;
        vfloat4 w = vfloat4::load(weights + i);
        for (int c = 0; c < 3; ++c) {
            vfloat4 acc = vfloat4::load(accumPlanes[c] + i);
            vfloat4 sum = acc + (vfloat4::load(termPlanes[c] + i) * w) * k[c];
            storeWhere(sel, sum, accumPlanes[c] + i);
        }
    }
    return StatusOk;
}
