// SPDX-License-Identifier: Apache-2.0
// Per-axis geometry of the resize: the written span, and for every written
// destination coordinate its source index, fraction and weights, computed
// once per call.
#include <cmath>
#include <cstdint>

#include "volume/resize.h"

namespace lumr {

bool WrittenSpan(int32_t regionStart, int32_t regionExtent, int32_t sourceSize, double scale,
                 double offset, int32_t destStart, int32_t destExtent, AxisSpan* span) {
    const int32_t limited =
        sourceSize - regionStart < regionExtent ? sourceSize - regionStart : regionExtent;
    const double a = regionStart * scale + offset;
    const double b = (static_cast<double>(regionStart) + limited) * scale + offset;
    if (std::isnan(a) || std::isnan(b)) return false;
    const double destEnd = static_cast<double>(destStart) + destExtent;
    const double start = std::trunc((a > destStart ? a : destStart) + 0.4999999999);
    double end = std::trunc((b < destEnd ? b : destEnd) + 0.5000000001);
    if (!(end > start)) return false;
    // Coordinates beyond int32 address no voxel of any volume.
    if (end > INT32_MAX) end = INT32_MAX;
    if (!(end > start)) return false;
    span->start = static_cast<int32_t>(start);
    span->end = static_cast<int32_t>(end);
    return true;
}

void BuildAxis(int32_t code, double scale, double offset, AxisSpan span, int32_t sourceSize,
               AxisTable* axis) {
    const double inv = 1.0 / scale;
    const double base = -offset / scale;
    const int32_t count = span.end - span.start;
    axis->count = count;
    axis->sourceSize = sourceSize;
    if (code == InterpNearest) {
        // The written span keeps the index inside the source in exact
        // arithmetic; float64 rounding at extreme factors can step one voxel
        // past the last, so the index is clamped into the volume.
        for (int32_t k = 0; k < count; ++k) {
            double v = (static_cast<double>(span.start + k) + 0.5) * inv + base - 1e-10;
            axis->index[k] = !(v >= 1.0)       ? 0
                             : v >= sourceSize ? sourceSize - 1
                                               : static_cast<int32_t>(v);
        }
        axis->lo = 0;
        axis->hi = count;
        return;
    }
    // Interior coordinates have every tap inside the volume.
    const bool cubic = IsCubic(code);
    const double lowLimit = cubic ? 1.0 : 0.0;
    const double highLimit = sourceSize - (cubic ? 2.0 : 1.0);
    const double kFar = 1073741824.0;  // 2^30: keeps floor(s) and its taps in int32
    // Lifts a fraction a few ulps below a multiple of 2^-14 (as f = s - i
    // leaves it) to that multiple before the fixed-point weight truncates.
    const double kFixedWeightNudge = 1e-7;
    axis->lo = count;
    axis->hi = count;
    for (int32_t k = 0; k < count; ++k) {
        double s = (static_cast<double>(span.start + k) + 0.5) * inv + (base - 0.5);
        const bool interior = s >= lowLimit && s < highLimit;
        if (interior && axis->lo == count) axis->lo = k;
        if (!interior && axis->lo < count && axis->hi == count) axis->hi = k;
        if (!(s >= -kFar)) s = -kFar;
        if (s > kFar) s = kFar;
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
