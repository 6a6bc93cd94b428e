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
template <>
struct VolumeOps<uint8_t> {
    static constexpr auto resizeV = lumrResize_8u_C1V;
    static constexpr auto resizePV = lumrResize_8u_C1PV;
    static constexpr auto remap = lumrRemap_8u_C1PV;
    static constexpr auto warp = lumrWarpAffine_8u_C1PV;
};
template <>
struct VolumeOps<uint16_t> {
    static constexpr auto resizeV = lumrResize_16u_C1V;
    static constexpr auto resizePV = lumrResize_16u_C1PV;
    static constexpr auto remap = lumrRemap_16u_C1PV;
    static constexpr auto warp = lumrWarpAffine_16u_C1PV;
};
template <>
struct VolumeOps<float> {
    static constexpr auto resizeV = lumrResize_32f_C1V;
    static constexpr auto resizePV = lumrResize_32f_C1PV;
    static constexpr auto remap = lumrRemap_32f_C1PV;
    static constexpr auto warp = lumrWarpAffine_32f_C1PV;
};

}  // namespace lumrapp
