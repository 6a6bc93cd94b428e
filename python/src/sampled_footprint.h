// SPDX-License-Identifier: Apache-2.0
// Which source voxels remap and warp can read, by the library's tap rules:
// all that a source region can give, or (for a region that is the whole
// volume) the voxels around the points actually sampled. lumr.dask plans its
// chunks with the latter, and the binding's block calls check their source
// blocks with the same functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "volume_block.h"

namespace lumrpy {

// Inclusive voxel spans along x, y and z.
struct Footprint {
    Span axis[3];
};

// The code remap and warp use on a source of this size: nearest below 2
// voxels on an axis, trilinear for a cubic code below 4 (a single plane
// counts x and y only).
int32_t EffectiveCode(int32_t code, Axis3 size);

// The source voxels read by points whose coordinates (voxel centres at
// integers) inside the volume lie in [low, high] along an axis whose last
// voxel is `last`, for an effective code: nearest rounds halves to even,
// the other codes truncate, and taps near the edges shift inwards.
Span SampleSpan(int32_t code, double low, double high, int64_t last);

// The source region (x, y, z, width, height, depth) cut back to the volume
// and the voxels sampling anywhere in it reads (the cubic taps reach one
// voxel before it and, from index 0, up to index 2); std::nullopt when the
// operation stops before reading (it reports that itself).
std::optional<Footprint> RegionFootprint(Axis3 size, const std::array<int32_t, 6>& region,
                                         int32_t code);

// The source voxels a remap of the whole volume reads for the points of three
// float32 maps of one shape ([z, y, x], any strides): std::nullopt when no
// point falls inside the volume. A single-plane source is read whole.
std::optional<Footprint> RemapFootprint(const py::array_t<float>& mapX,
                                        const py::array_t<float>& mapY,
                                        const py::array_t<float>& mapZ, Axis3 size, int32_t code);

// The inverse of a 3 x 4 row-major affine matrix, operation for operation as
// the library computes it (so that a walk restarted from its translation is
// the library's walk).
std::array<double, 12> InvertAffine(const double* matrix);

// The source voxels a warp of the whole volume by `matrix` reads for the
// destination box [start, start + extent) per axis (x, y, z): the box's
// corners mapped through the inverse, widened by a small slack for the
// rounding of the library's incremental walk. std::nullopt when the box maps
// wholly outside the volume; the whole volume when the inverse is not
// finite. A single-plane source is read whole.
std::optional<Footprint> WarpFootprint(const double* matrix, const std::array<int64_t, 3>& start,
                                       const std::array<int64_t, 3>& extent, Axis3 size,
                                       int32_t code);

}  // namespace lumrpy
