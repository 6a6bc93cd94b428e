// SPDX-License-Identifier: Apache-2.0
// Pieces of the affine warp shared by its volume path (warp.cpp) and its
// single-plane path (warp_plane.cpp).
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "lumr.h"

namespace lumr {

// Two products count as equal when their relative difference is at most
// 1e-10; a first product of magnitude at most 1e-200 is compared absolutely.
inline bool NearlyEqualProducts(double r, double p) {
    if (std::fabs(r) <= 1e-200) return std::fabs(p) <= 1e-10;
    return std::fabs((r - p) / r) <= 1e-10;
}

// A matrix with an infinite or NaN entry among those the warp uses maps no
// point anywhere usable: it is treated as singular rather than accepted with
// nothing written.
inline bool HasNonFiniteEntry(const double* a, std::initializer_list<int> entries) {
    for (int i : entries)
        if (!std::isfinite(a[i])) return true;
    return false;
}

// The single-plane warp of a source one plane deep: the caller has done the
// common checks (pointers, sizes, the matrix pretests, the code).
template <class T>
Status WarpAffinePlane(const T* const* source, const VolumeSize& sourceSize, int32_t sourceRowStep,
                       const Cuboid& sourceRegion, T* const* dest, int32_t destRowStep,
                       const Cuboid& destRegion, const double* matrix, int32_t interp);

}  // namespace lumr
