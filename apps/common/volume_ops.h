// SPDX-License-Identifier: Apache-2.0
// The library's typed volume operations by element type, so that code
// written once as a template (the volume tool, the tests, the fuzz targets)
// reaches the operation of its type.
#pragma once

#include <cstdint>

#include "lumr.h"

namespace lumrapp {

template <class T>
struct VolumeOps;

#define LUMRAPP_VOLUME_OPS(T, type)                                \
    template <>                                                    \
    struct VolumeOps<T> {                                          \
        static constexpr auto resizeV = lumrResize_##type##_C1V;   \
        static constexpr auto resizePV = lumrResize_##type##_C1PV; \
        static constexpr auto remap = lumrRemap_##type##_C1PV;     \
        static constexpr auto warp = lumrWarpAffine_##type##_C1PV; \
    };
LUMRAPP_VOLUME_OPS(uint8_t, 8u)
LUMRAPP_VOLUME_OPS(uint16_t, 16u)
LUMRAPP_VOLUME_OPS(float, 32f)
#undef LUMRAPP_VOLUME_OPS

}  // namespace lumrapp
