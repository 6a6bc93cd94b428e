// SPDX-License-Identifier: Apache-2.0
// Separable trilinear and cubic resize in float32 (every type except 8u with
// trilinear): each source plane a destination plane needs is resampled along
// x, then y, into an intermediate plane held in a ring of 2 or 4; the
// intermediate planes are combined along z and converted; a result far
// larger than the cache is written past it.
//
// The arithmetic forms are written once over float and the lane types
// (resize_row_kernels.h), so the vector interior steps of every level and
// the scalar border loops compute the same formula in the same order.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "frame/interpolate.h"
#include "frame/stream.h"
#include "volume/resize.h"
#include "volume/resize_row_kernels.h"

namespace lumr {
namespace {

// Conversion of a float32 result: interior voxels round in float32
// (kRoundInterior), border voxels add 0.5000001 in float64. Both truncate and
// saturate.
constexpr double kRoundBorder = 0.5000001;

template <class T>
inline T StoreInterior(float v) {
    if constexpr (std::is_same<T, float>::value) {
        return v;
    } else {
        const float x = v + kRoundInterior;
        return !(x > 0.0f)          ? T(0)
               : x >= MaxValue<T>() ? T(MaxValue<T>())
                                    : T(static_cast<int32_t>(x));
    }
}

template <class T>
inline T StoreBorder(float v) {
    if constexpr (std::is_same<T, float>::value) {
        return v;
    } else {
        const double x = static_cast<double>(v) + kRoundBorder;
        return !(x > 0.0)           ? T(0)
               : x >= MaxValue<T>() ? T(MaxValue<T>())
                                    : T(static_cast<int32_t>(x));
    }
}

template <class T>
inline float Load(const T* row, int32_t i) {
    return static_cast<float>(row[i]);
}

inline int32_t Clamp(int32_t i, int32_t size) { return i < 0 ? 0 : i >= size ? size - 1 : i; }

// N = 2: trilinear, N = 4: cubic.
template <class T, int N>
class SeparableResize {
public:
    SeparableResize(const VolumeAccess<const T>& source, const VolumeAccess<T>& dest,
                    const ResizeJob& job, ScratchArena* arena)
        : source_(source),
          dest_(dest),
          job_(job),
          pitch_(job.layout.rowElements),
          kernels_(ActiveResizeRowKernels().of<T>()),
          streaming_(StreamsResult(job, sizeof(T))) {
        for (int j = 0; j < N; ++j) planes_[j] = arena->take<float>(job.layout.planeElements);
        for (int j = 0; j < N; ++j) rows_[j] = arena->take<float>(pitch_);
    }

    void Run() {
        const AxisTable& z = job_.z;
        const int32_t width = job_.x.count;
        planeRing_.clear();
        for (int32_t k = 0; k < z.count; ++k) {
            int32_t taps[N];
            ClampedTaps<N>(z.index[k], z.sourceSize, taps);
            // Where every tap clamps to one source plane, that plane is taken
            // as it is rather than blended with itself, whose sum may differ
            // from it by an ulp.
            bool onePlane = true;
            for (int j = 1; j < N; ++j) onePlane = onePlane && taps[j] == taps[0];
            const float* q[N];
            for (int j = 0; j < N; ++j) {
                float* plane = planes_[TapRing<N>::slot(taps[j])];
                if (planeRing_.claim(taps[j], taps[j])) BuildPlane(source_.plane(taps[j]), plane);
                q[j] = plane;
            }
            for (int32_t j = 0; j < job_.y.count; ++j) {
                const float* r[N];
                for (int t = 0; t < N; ++t) r[t] = q[t] + static_cast<size_t>(j) * pitch_;
                T* out = dest_.row(job_.spanZ.start + k, job_.spanY.start + j) + job_.spanX.start;
                const bool border = job_.y.border(j);
                WriteRow(out, width, streaming_, piece_, [&](int32_t from, int32_t to, T* at) {
                    ZPassRow(r, k, onePlane, border, from, to, at);
                });
            }
        }
        if (streaming_) EndStreaming();
    }

private:
    // x and y passes of one source plane into an intermediate plane.
    void BuildPlane(const T* sourcePlane, float* plane) {
        const AxisTable& y = job_.y;
        rowRing_.clear();
        for (int32_t j = 0; j < y.count; ++j) {
            int32_t taps[N];
            ClampedTaps<N>(y.index[j], y.sourceSize, taps);
            const float* r[N];
            for (int t = 0; t < N; ++t) {
                float* row = rows_[TapRing<N>::slot(taps[t])];
                if (rowRing_.claim(taps[t], taps[t]))
                    XPass(sourcePlane + taps[t] * source_.rowStep, row);
                r[t] = row;
            }
            YPass(r, j, plane + static_cast<size_t>(j) * pitch_);
        }
    }

    void XPass(const T* row, float* out) const {
        const AxisTable& x = job_.x;
        const int32_t* ix = x.index;
        const int32_t size = x.sourceSize;
        if constexpr (N == 2) {
            const float* fx = x.fraction;
            auto border = [&](int32_t k) {
                out[k] = LerpByDifference(Load(row, Clamp(ix[k], size)),
                                          Load(row, Clamp(ix[k] + 1, size)), fx[k]);
            };
            int32_t k = 0;
            for (; k < x.lo; ++k) border(k);
            k = kernels_.xLinear(row, size, ix, fx, k, x.hi, out);
            for (; k < x.hi; ++k)
                out[k] = LerpByDifference(Load(row, ix[k]), Load(row, ix[k] + 1), fx[k]);
            for (; k < x.count; ++k) border(k);
        } else {
            const float* w = x.weights;
            auto weight = [&](int32_t k, int j) { return w[16 * (k / 4) + 4 * j + (k % 4)]; };
            auto one = [&](int32_t k, int32_t i0, int32_t i1, int32_t i2, int32_t i3) {
                out[k] = Cubic(Load(row, i0), Load(row, i1), Load(row, i2), Load(row, i3),
                               weight(k, 0), weight(k, 1), weight(k, 2), weight(k, 3));
            };
            auto border = [&](int32_t k) {
                const int32_t i = ix[k];
                one(k, Clamp(i - 1, size), Clamp(i, size), Clamp(i + 1, size), Clamp(i + 2, size));
            };
            auto interior = [&](int32_t k) { one(k, ix[k] - 1, ix[k], ix[k] + 1, ix[k] + 2); };
            int32_t k = 0;
            for (; k < x.lo; ++k) border(k);
            for (; k < x.hi && (k & 3) != 0; ++k) interior(k);
            k = kernels_.xCubic(row, size, ix, w, k, x.hi, out);
            for (; k < x.hi; ++k) interior(k);
            for (; k < x.count; ++k) border(k);
        }
    }

    void YPass(const float* const* r, int32_t j, float* out) const {
        const int32_t width = job_.x.count;
        float w[4];
        if constexpr (N == 2)
            w[0] = job_.y.fraction[j];
        else
            CubicWeights(job_.y, j, w);
        for (int32_t k = ActiveResizeRowKernels().y(r, N, w, 0, width, out); k < width; ++k) {
            if constexpr (N == 2)
                out[k] = LerpByDifference(r[0][k], r[1][k], w[0]);
            else
                out[k] = Cubic(r[0][k], r[1][k], r[2][k], r[3][k], w[0], w[1], w[2], w[3]);
        }
    }

    // z pass of the elements [from, to) of one destination row and their
    // conversion, element i to out[i - from]: float32 rounding in the
    // interior of the plane, float64 rounding in its border rows and columns.
    // With onePlane, all taps read q[0] and the row is q[0]'s.
    void ZPassRow(const float* const* q, int32_t k, bool onePlane, bool borderRow, int32_t from,
                  int32_t to, T* out) const {
        const AxisTable& x = job_.x;
        float w[4];
        if constexpr (N == 2) {
            w[1] = job_.z.fraction[k];
            w[0] = 1.0f - w[1];
        } else {
            CubicWeights(job_.z, k, w);
        }
        // The planes' rows from element `from` on, so that element i is at
        // i - from in them as in out.
        const float* p[N];
        for (int t = 0; t < N; ++t) p[t] = q[t] + from;
        auto value = [&](int32_t i) {
            if (onePlane) return p[0][i];
            if constexpr (N == 2)
                return Blend(p[0][i], p[1][i], w[0], w[1]);
            else
                return Cubic(p[0][i], p[1][i], p[2][i], p[3][i], w[0], w[1], w[2], w[3]);
        };
        constexpr bool kRounds = !std::is_same<T, float>::value;
        auto inPiece = [&](int32_t i) { return std::min(std::max(i, from), to) - from; };
        const int32_t count = to - from;
        const int32_t lo = inPiece(kRounds ? (borderRow ? x.count : x.lo) : 0);
        const int32_t hi = inPiece(kRounds ? (borderRow ? x.count : x.hi) : x.count);
        int32_t i = 0;
        for (; i < lo; ++i) out[i] = StoreBorder<T>(value(i));
        i = kernels_.z(p, onePlane ? 1 : N, w, i, hi, out);
        for (; i < hi; ++i) out[i] = StoreInterior<T>(value(i));
        for (; i < count; ++i) out[i] = StoreBorder<T>(value(i));
    }

    static void CubicWeights(const AxisTable& axis, int32_t k, float* w) {
        const float* g = axis.weights + 16 * (k / 4) + (k % 4);
        for (int j = 0; j < 4; ++j) w[j] = g[4 * j];
    }

    const VolumeAccess<const T>& source_;
    const VolumeAccess<T>& dest_;
    const ResizeJob& job_;
    const size_t pitch_;
    const ResizeTypeKernels<T>& kernels_;
    // Whether the result goes past the cache, in pieces of kStreamPiece
    // elements made in piece_ (StreamCopy).
    const bool streaming_;
    alignas(64) T piece_[kStreamPiece];
    float* planes_[N];
    float* rows_[N];
    TapRing<N> planeRing_, rowRing_;
};

}  // namespace

template <class T>
void ResizeSeparable(const VolumeAccess<const T>& source, const VolumeAccess<T>& dest,
                     const ResizeJob& job, ScratchArena* arena) {
    if (job.code == InterpTrilinear)
        SeparableResize<T, 2>(source, dest, job, arena).Run();
    else
        SeparableResize<T, 4>(source, dest, job, arena).Run();
}

template void ResizeSeparable<uint8_t>(const VolumeAccess<const uint8_t>&,
                                       const VolumeAccess<uint8_t>&, const ResizeJob&,
                                       ScratchArena*);
template void ResizeSeparable<uint16_t>(const VolumeAccess<const uint16_t>&,
                                        const VolumeAccess<uint16_t>&, const ResizeJob&,
                                        ScratchArena*);
template void ResizeSeparable<float>(const VolumeAccess<const float>&, const VolumeAccess<float>&,
                                     const ResizeJob&, ScratchArena*);

}  // namespace lumr
