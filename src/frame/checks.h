// SPDX-License-Identifier: Apache-2.0
// Argument-check helpers shared by the exported wrappers.
#pragma once

#include "lumr.h"

namespace lumr {

// A Vec3Planes triple whose plane pointers are not all set.
inline bool HasNullPlane(const Vec3Planes* v) { return !v->x || !v->y || !v->z; }

}  // namespace lumr
