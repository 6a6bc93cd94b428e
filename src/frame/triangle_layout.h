// SPDX-License-Identifier: Apache-2.0
// The index array of a triangle mesh: four int32 per triangle, the corner
// vertex numbers 0, 1, 2 and a fourth word that is not read.
#pragma once

#include <cstddef>

namespace lumr {

constexpr std::ptrdiff_t kTriangleStride = 4;

}  // namespace lumr
