// SPDX-License-Identifier: Apache-2.0
// The row kernels of the volume samplers (remap and affine warp) by
// instruction-set level.
#pragma once

#include <cstdint>

#include "volume/sampling.h"

namespace lumr {

// Samples the leading points of a row in blocks of the kernel's width, as
// the row kernel of the same sampler would, and returns how many it took;
// that row kernel takes the rest. The SSE2 level's takes the whole row.
template <class T, class Coord>
using LevelRowKernel = int32_t (*)(const SourceView<T, Coord>& source, const Coord* X,
                                   const Coord* Y, const Coord* Z, int32_t n, T* dest);

// The kernel of the affine warp: samples the first points of four
// destination rows, rows[r][i] at the point (x[r], y[r], z[r]) advanced i
// times by step (three additions per point, as the warp's row walk makes
// them), as the row kernel of the same sampler would; returns how many
// columns it took and leaves x, y, z at the points of that column. The SSE2
// level's takes none: its rows go by runs of points.
template <class T>
using LevelWarpKernel = int32_t (*)(const SourceView<T, double>& source, const double* step,
                                    double* x, double* y, double* z, int32_t n, T* const* rows);

namespace avx2 {
// Nearest, eight points a step (every type).
template <class T, class Coord>
int32_t SampleNearestRow(const SourceView<T, Coord>& source, const Coord* X, const Coord* Y,
                         const Coord* Z, int32_t n, T* dest);
// Trilinear, eight points a step (every type).
template <class T, class Coord>
int32_t SampleTrilinearRow(const SourceView<T, Coord>& source, const Coord* X, const Coord* Y,
                           const Coord* Z, int32_t n, T* dest);
// Four rows, two columns a step.
template <class T>
int32_t WarpNearestRows(const SourceView<T, double>& source, const double* step, double* x,
                        double* y, double* z, int32_t n, T* const* rows);
template <class T>
int32_t WarpTrilinearRows(const SourceView<T, double>& source, const double* step, double* x,
                          double* y, double* z, int32_t n, T* const* rows);
// Asks for the cache lines that SampleTrilinearRow reads for these points.
void PrefetchTrilinearTaps(const SourceView<float, float>& source, const float* X, const float* Y,
                           const float* Z, int32_t n);
}  // namespace avx2

namespace avx512 {
// Trilinear, sixteen points a step, float32 points (every type).
template <class T>
int32_t SampleTrilinearRow(const SourceView<T, float>& source, const float* X, const float* Y,
                           const float* Z, int32_t n, T* dest);
// Asks for the cache lines that SampleTrilinearRow reads for these points.
void PrefetchTrilinearTaps(const SourceView<float, float>& source, const float* X, const float* Y,
                           const float* Z, int32_t n);
}  // namespace avx512

// The row kernel of the active level for a volume sampler.
template <class T, class Coord>
LevelRowKernel<T, Coord> ActiveVolumeKernel(VolumeSampler sampler);

// Asks for the cache lines of the taps of a row of remap points, a row
// ahead of their sampling.
template <class T>
using TapPrefetch = void (*)(const SourceView<T, float>& source, const float* X, const float* Y,
                             const float* Z, int32_t n);
// The tap prefetch of the active level for a volume sampler (the SSE2
// level's, and that of the samplers and types it does not pay for, asks
// for nothing).
template <class T>
TapPrefetch<T> ActiveTapPrefetch(VolumeSampler sampler);

// The warp kernel of the active level for a volume sampler.
template <class T>
LevelWarpKernel<T> ActiveWarpKernel(VolumeSampler sampler);

}  // namespace lumr
