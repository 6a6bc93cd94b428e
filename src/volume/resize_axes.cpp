// SPDX-License-Identifier: Apache-2.0
// Per-axis geometry of the resize: the written span, and for every written
// destination coordinate its source index, fraction and weights, computed
// once per call. The coordinate arithmetic itself is the public one of
// lumr.hpp, so programs that plan a resize (its footprint, its shape) agree
// with it to the bit.
#include <cmath>
#include <cstdint>

#include "lumr.hpp"
#include "volume/resize.h"

namespace lumr {

bool WrittenSpan(int32_t regionStart, int32_t regionExtent, int32_t sourceSize, double scale,
                 double offset, int32_t destStart, int32_t destExtent, AxisSpan* span) {
    const auto range = resize_geometry::writtenRange(regionStart, regionExtent, sourceSize, scale,
                                                     offset, destStart, destExtent);
    if (!range) return false;
    span->start = range->start;
    span->end = range->stop;
    return true;
}

void BuildAxis(int32_t code, double scale, double offset, AxisSpan span, int32_t sourceSize,
               AxisTable* axis) {
    const resize_geometry::AxisMap map(scale, offset);
    const int32_t count = span.end - span.start;
    axis->count = count;
    axis->sourceSize = sourceSize;
    if (code == InterpNearest) {
        for (int32_t k = 0; k < count; ++k) axis->index[k] = map.nearest(span.start + k, sourceSize);
        axis->lo = 0;
        axis->hi = count;
        return;
    }
    // Interior coordinates have every tap inside the volume.
    const bool cubic = IsCubic(code);
    const double lowLimit = cubic ? 1.0 : 0.0;
    const double highLimit = sourceSize - (cubic ? 2.0 : 1.0);
    // Lifts a fraction a few ulps below a multiple of 2^-14 (as f = s - i
    // leaves it) to that multiple before the fixed-point weight truncates.
    const double kFixedWeightNudge = 1e-7;
    axis->lo = count;
    axis->hi = count;
    for (int32_t k = 0; k < count; ++k) {
        const double s = map.coordinate(span.start + k);
        const bool interior = s >= lowLimit && s < highLimit;
        if (interior && axis->lo == count) axis->lo = k;
        if (!interior && axis->lo < count && axis->hi == count) axis->hi = k;
        const double i = std::floor(s);
        const double f = s - i;
        axis->index[k] = static_cast<int32_t>(i);
        if (axis->fixedWeights)
            axis->fixedWeights[k] = static_cast<int32_t>(f * kFixedOne + kFixedWeightNudge);
        if (axis->fraction) axis->fraction[k] = static_cast<float>(f);
        if (axis->weights) {
            const float fr = static_cast<float>(f);
            const float u = -1.0f - fr;
            const float t[4] = {std::fabs(u), std::fabs(1.0f + u), std::fabs(u + 2.0f),
                                std::fabs(u + 3.0f)};
            float* group = axis->weights + 16 * (k / 4) + (k % 4);
            for (int j = 0; j < 4; ++j)
                group[4 * j] = static_cast<float>(CubicKernel(code, static_cast<double>(t[j])));
        }
    }
}

}  // namespace lumr
