// SPDX-License-Identifier: Apache-2.0
// Samplers of the single-plane paths of remap and affine warp (a source of
// depth 1): they read plane 0 and use the x and y coordinates only.
#pragma once

#include "volume/sampling.h"

namespace lumr {

// The sampler of a remap or warp of a plane. Only PlaneSamplerOf makes
// one, so every value has a row kernel and a bad code cannot be dispatched.
enum class PlaneSampler { Nearest, Bilinear, CubicLagrange, CubicCatmullRom };

// Effective sampler of a plane of the given size: nearest below 2 pixels on
// an axis; below 4 the remap turns codes 4 and 6 into bilinear, the warp
// only code 4 (its cubic window shrinks to the plane for code 6). The
// callers have refused every other code; one would sample as nearest.
inline PlaneSampler PlaneSamplerOf(int32_t code, int32_t width, int32_t height, bool keepCode6) {
    if (width < 2 || height < 2) return PlaneSampler::Nearest;
    const bool narrow = width < 4 || height < 4;
    switch (code) {
        case InterpTrilinear:
            return PlaneSampler::Bilinear;
        case InterpCubicLagrange:
            return narrow ? PlaneSampler::Bilinear : PlaneSampler::CubicLagrange;
        case InterpCubicCatmullRom:
            return narrow && !keepCode6 ? PlaneSampler::Bilinear : PlaneSampler::CubicCatmullRom;
        default:
            return PlaneSampler::Nearest;
    }
}

// Code 1 of the remap: the pixel (trunc(X + 0.5), trunc(Y + 0.5)).
struct NearestPlaneHalfUp {
    template <class T>
    static T Sample(const SourceView<T, float>& s, float x, float y, float) {
        return RowAt(s.planes[0], static_cast<int32_t>(y + 0.5f),
                     s.rowStep)[static_cast<int32_t>(x + 0.5f)];
    }
};

// Code 1 of the warp: the nearest pixel, halves to even.
struct NearestPlane {
    template <class T, class Coord>
    static T Sample(const SourceView<T, Coord>& s, Coord x, Coord y, Coord) {
        return RowAt(s.planes[0], RoundHalfEven(y), s.rowStep)[RoundHalfEven(x)];
    }
};

// Code 2: (s00 (1 - fx) + s10 fx)(1 - fy) + (s01 (1 - fx) + s11 fx) fy in
// float32; uint8 in fixed point with 14-bit weights.
struct BilinearPlane {
    template <class T, class Coord>
    static T Sample(const SourceView<T, Coord>& s, Coord x, Coord y, Coord) {
        LinearAxis ax = LinearTaps(x, s.region.x1);
        LinearAxis ay = LinearTaps(y, s.region.y1);
        const T* top = RowAt(s.planes[0], ay.lo, s.rowStep);
        const T* bottom = RowAt(s.planes[0], ay.hi, s.rowStep);
        return Blend(top[ax.lo], top[ax.hi], bottom[ax.lo], bottom[ax.hi], ax.f, ay.f);
    }
    template <class T>
    static T Blend(T s00, T s10, T s01, T s11, float fx, float fy) {
        float upper = LerpByWeights(float(s00), float(s10), fx);
        float lower = LerpByWeights(float(s01), float(s11), fx);
        return RoundSaturate<T>(upper * (1.0f - fy) + lower * fy);
    }
    // The bias of the last step: 33 on a unit of 2^20, far below a half, so
    // the result all but truncates (the documented rounding of the plane paths).
    static constexpr int32_t kPlaneBias = 33;
    static uint8_t Blend(uint8_t s00, uint8_t s10, uint8_t s01, uint8_t s11, float fx, float fy) {
        const float scale = static_cast<float>(kFixedOne);
        const int32_t wx = RoundHalfEven(fx * scale), wy = RoundHalfEven(fy * scale);
        const int32_t upper = (s00 * (kFixedOne - wx) + s10 * wx) >> kRowShift;
        const int32_t lower = (s01 * (kFixedOne - wx) + s11 * wx) >> kRowShift;
        return static_cast<uint8_t>((upper * (kFixedOne - wy) + lower * wy + kPlaneBias) >>
                                    kToEightBitShift);
    }
};

// The taps of the plane cubic along one axis: `count` consecutive pixels
// from `start`, all inside the plane, with their weights.
struct CubicWindow {
    int32_t start, count;
    float w[4];
};

// Code 4: the Lagrange polynomial through four pixels, from one before the
// point's integer part, the window moved to stay inside the region (inside
// the plane, which is at least 4 wide for this code, where the region is
// narrower). A centred window gives the Lagrange kernel's weights; a moved
// one still reproduces cubics exactly.
struct LagrangeWindow {
    template <class Coord>
    static CubicWindow At(Coord v, int32_t first, int32_t last, int32_t extent) {
        if (last - first < 3) {
            first = 0;
            last = extent - 1;
        }
        int32_t i = static_cast<int32_t>(v);
        int32_t start = i - 1 > last - 3 ? last - 3 : i - 1;
        if (start < first) start = first;
        float u = FractionAbove(v, i) + static_cast<float>(i - start);
        CubicWindow win{start, 4, {1.0f, 1.0f, 1.0f, 1.0f}};
        for (int32_t k = 0; k < 4; ++k)
            for (int32_t j = 0; j < 4; ++j)
                if (j != k) win.w[k] *= (u - static_cast<float>(j)) / static_cast<float>(k - j);
        return win;
    }
};

// Code 6: the Catmull-Rom kernel on the four taps around the point. A tap
// beyond the region (beyond the plane where the region is one pixel wide) is
// replaced by the linear extrapolation of the two nearest pixels inside, so
// that no edge pixel is repeated and constants and ramps are kept.
struct CatmullRomWindow {
    static float Kernel(float t) { return CubicKernel(InterpCubicCatmullRom, t); }
    template <class Coord>
    static CubicWindow At(Coord v, int32_t first, int32_t last, int32_t extent) {
        if (last == first) {
            first = 0;
            last = extent - 1;
        }
        int32_t i = static_cast<int32_t>(v);
        float f = FractionAbove(v, i);
        const float kernel[4] = {Kernel(1.0f + f), Kernel(f), Kernel(1.0f - f), Kernel(2.0f - f)};
        int32_t start = i - 1 < first ? first : i - 1;
        int32_t end = i + 2 > last ? last : i + 2;
        CubicWindow win{start, end - start + 1, {0.0f, 0.0f, 0.0f, 0.0f}};
        for (int32_t k = 0; k < 4; ++k) {
            int32_t q = i - 1 + k;
            if (q < first) {
                float d = static_cast<float>(first - q);
                win.w[first - start] += kernel[k] * (1.0f + d);
                win.w[first + 1 - start] -= kernel[k] * d;
            } else if (q > last) {
                float d = static_cast<float>(q - last);
                win.w[last - start] += kernel[k] * (1.0f + d);
                win.w[last - 1 - start] -= kernel[k] * d;
            } else {
                win.w[q - start] += kernel[k];
            }
        }
        return win;
    }
};

template <class Window>
struct CubicPlane {
    template <class T, class Coord>
    static T Sample(const SourceView<T, Coord>& s, Coord x, Coord y, Coord) {
        CubicWindow wx = Window::At(x, s.region.x0, s.region.x1, s.width);
        CubicWindow wy = Window::At(y, s.region.y0, s.region.y1, s.height);
        float sum = 0.0f;
        for (int32_t r = 0; r < wy.count; ++r) {
            const T* row = RowAt(s.planes[0], wy.start + r, s.rowStep) + wx.start;
            float along = 0.0f;
            for (int32_t c = 0; c < wx.count; ++c) along += At(row, c) * wx.w[c];
            sum += along * wy.w[r];
        }
        return RoundSaturate<T>(sum);
    }
};

// The row kernel of a plane sampler. Nearest is the caller's rule for code 1
// (the remap and the warp round halves differently).
template <class Nearest, class T, class Coord>
RowKernel<T, Coord> PlaneKernel(PlaneSampler sampler) {
    switch (sampler) {
        case PlaneSampler::Bilinear:
            return SampleRow<BilinearPlane, T, Coord>;
        case PlaneSampler::CubicLagrange:
            return SampleRow<CubicPlane<LagrangeWindow>, T, Coord>;
        case PlaneSampler::CubicCatmullRom:
            return SampleRow<CubicPlane<CatmullRomWindow>, T, Coord>;
        case PlaneSampler::Nearest:
            break;
    }
    return SampleRow<Nearest, T, Coord>;
}

}  // namespace lumr
