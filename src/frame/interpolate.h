// SPDX-License-Identifier: Apache-2.0
// The two forms of linear interpolation the library uses, over float and the
// vector value types. They round differently, so each path names the form
// it is documented to compute.
#pragma once

namespace lumr {

// a + (b - a) f
template <class V>
inline V LerpByDifference(V a, V b, V f) {
    return a + (b - a) * f;
}

// a (1 - f) + b f
template <class V>
inline V LerpByWeights(V a, V b, V f) {
    return a * (V(1.0f) - f) + b * f;
}

}  // namespace lumr
