// SPDX-License-Identifier: Apache-2.0
// The wider row kernels of the volume affine warp.
#pragma once

#include <cstdint>

#include "volume/sampling.h"

namespace lumr {

// Samples the leading points of a row in blocks of the kernel's width, as
// the scalar row kernel would, and returns how many it took; the scalar
// kernel takes the rest.
template <class T>
using WideWarpKernel = int32_t (*)(const SourceView<T, double>& source, const double* X,
                                   const double* Y, const double* Z, int32_t n, T* dest);

namespace avx2 {
// Nearest, eight points a step (every type).
template <class T>
int32_t WarpNearestRow(const SourceView<T, double>& source, const double* X, const double* Y,
                       const double* Z, int32_t n, T* dest);
// Trilinear, eight points a step (8u and 16u).
template <class T>
int32_t WarpTrilinearRow(const SourceView<T, double>& source, const double* X, const double* Y,
                         const double* Z, int32_t n, T* dest);
}  // namespace avx2

}  // namespace lumr
