// SPDX-License-Identifier: Apache-2.0
// The steps the wide trilinear kernels (AVX2, AVX-512) share, over a float32
// lane type V and its int32 lanes V::Int: each level instantiates them with
// its own types, lane for lane the arithmetic of TrilinearVolume::Sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/interpolate.h"
#include "volume/sampling.h"

namespace lumr {

// Byte offsets from planes[tapPlane] of the taps (x, y, z), where the
// planes are evenly spaced (planeStep != 0).
template <class T, class Coord, class I>
inline I TapOffsets(const SourceView<T, Coord>& s, I x, I y, I z) {
    const I plane = (z - I(s.tapPlane)) * I(static_cast<int32_t>(s.planeStep));
    return plane + (x << (sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2)) + y * I(s.rowStep);
}

// Tap pairs of 8- or 16-bit elements, one per int32 lane (x in the low
// bits, x + 1 above), split into the x and the x + 1 taps.
template <int kBits, class V>
inline void SplitPairs(typename V::Int pairs, V* first, V* second) {
    using I = typename V::Int;
    *first = toFloat(pairs & I((1 << kBits) - 1));
    *second = toFloat(shiftRightUnsigned(pairs, kBits));
}

// The blend of the taps (first[r], second[r]) of the four rows r = 2 z + y
// with the fractions: along x, then y, then z.
template <class V>
inline V BlendTrilinear(const V (&first)[4], const V (&second)[4], V fx, V fy, V fz) {
    auto alongX = [&](int r) { return LerpByWeights(first[r], second[r], fx); };
    const V nearPlane = LerpByWeights(alongX(0), alongX(1), fy);
    const V farPlane = LerpByWeights(alongX(2), alongX(3), fy);
    return LerpByWeights(nearPlane, farPlane, fz);
}

// RoundSaturate to T (8u or 16u) as int32 lanes: nearest in the current
// mode, NaN and below 0 to 0, above the top to it.
template <class T, class V>
inline typename V::Int Saturated(V v) {
    const V top(sizeof(T) == 1 ? 255.0f : 65535.0f);
    return truncToInt(min(max(rint(v), V::zero()), top));
}

}  // namespace lumr
