// SPDX-License-Identifier: Apache-2.0
// Volume sizing queries: the destination region a resize covers, and the
// scratch sizes of resize and affine warp.
#include <cmath>
#include <cstdint>

#include "lumr.hpp"
#include "volume/resize.h"
#include "volume/volume.h"

namespace lumr {
namespace {

// Shared argument checks of both scratch-size queries, run in a fixed order so that the first
// failing check decides the status: the null output pointer, then either region, then the channel
// count, then the interpolation code.
Status CheckSizingArguments(const Cuboid& source, const Cuboid& dest, int32_t channelCount,
                            int32_t interp, const int32_t* bufferSize) {
    // A null output pointer is reported ahead of every other fault, even when the sizes are also
    // bad.
    if (!bufferSize) return StatusNullPointer;
    // Both regions need non-negative origins and extents of at least 1 on every axis; either
    // region failing gives StatusBadSize.
    if (!IsValidCuboid(source) || !IsValidCuboid(dest)) return StatusBadSize;
    // Only a single channel is accepted; any other count, such as 0 or 3, fails here.
    if (channelCount != 1) return StatusBadChannels;
    // Codes 0 and 3, and anything outside 1..7, are refused.
    if (!IsInterpolationCode(interp)) return StatusBadInterpolation;
    return StatusOk;
}

}  // namespace

}  // namespace lumr

using namespace lumr;

// Checks the source region, the scale factors and the code, then maps the source range of each
// axis through its scale and offset; the result region is written only when all three axes come
// out non-empty.
extern "C" LUMR_API Status lumrGetResizeCuboid(int32_t sourceX, int32_t sourceY, int32_t sourceZ,
                                               int32_t sourceWidth, int32_t sourceHeight,
                                               int32_t sourceDepth, Cuboid* resultRegion,
                                               double scaleX, double scaleY, double scaleZ,
                                               double offsetX, double offsetY, double offsetZ,
                                               int32_t interp) {
    // The output pointer is tested before the source region, so a null pointer wins over a bad
    // size.
    if (!resultRegion) return StatusNullPointer;
    const Cuboid source = {sourceX, sourceY, sourceZ, sourceWidth, sourceHeight, sourceDepth};
    if (!IsValidCuboid(source)) return StatusBadSize;
    // A NaN factor passes, as documented; it leads to an empty region below.
    if (scaleX <= 0 || scaleY <= 0 || scaleZ <= 0) return StatusBadScale;
    if (!IsInterpolationCode(interp)) return StatusBadInterpolation;

    const int32_t first[3] = {sourceX, sourceY, sourceZ};
    const int32_t extent[3] = {sourceWidth, sourceHeight, sourceDepth};
    const double scale[3] = {scaleX, scaleY, scaleZ};
    const double offset[3] = {offsetX, offsetY, offsetZ};
    int32_t start[3], end[3];
    // Axes go x, y, z; the first empty one ends the call with StatusEmptyRegion and leaves
    // *resultRegion untouched.
    for (int a = 0; a < 3; ++a) {
        // A NaN factor or offset gives the empty range.
        const auto range = resize_geometry::resultRange(first[a], extent[a], scale[a], offset[a]);
        start[a] = range.start;
        end[a] = range.stop;
        if (end[a] <= start[a]) return StatusEmptyRegion;
    }
    *resultRegion = {start[0],          start[1],          start[2],
                     end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    return StatusOk;
}

// The source region is only checked here; the scratch size depends on the destination extents and
// the interpolation code alone.
extern "C" LUMR_API Status lumrResizeGetBufSize(int32_t sourceX, int32_t sourceY, int32_t sourceZ,
                                                int32_t sourceWidth, int32_t sourceHeight,
                                                int32_t sourceDepth, int32_t destX, int32_t destY,
                                                int32_t destZ, int32_t destWidth,
                                                int32_t destHeight, int32_t destDepth,
                                                int32_t channelCount, int32_t interp,
                                                int32_t* bufferSize) {
    const Cuboid source = {sourceX, sourceY, sourceZ, sourceWidth, sourceHeight, sourceDepth};
    const Cuboid dest = {destX, destY, destZ, destWidth, destHeight, destDepth};
    Status status = CheckSizingArguments(source, dest, channelCount, interp, bufferSize);
    if (status != StatusOk) return status;
    // A size beyond int32 would wrap to a short scratch block: refuse it.
    int64_t size = ResizeScratchSize(destWidth, destHeight, destDepth, interp);
    if (size < 0) return StatusBadSize;
    *bufferSize = static_cast<int32_t>(size);
    return StatusOk;
}

// After the same checks as the resize query, reports that the affine warp needs no scratch block.
extern "C" LUMR_API Status lumrWarpAffineGetBufSize(int32_t sourceX, int32_t sourceY,
                                                    int32_t sourceZ, int32_t sourceWidth,
                                                    int32_t sourceHeight, int32_t sourceDepth,
                                                    int32_t destX, int32_t destY, int32_t destZ,
                                                    int32_t destWidth, int32_t destHeight,
                                                    int32_t destDepth, int32_t channelCount,
                                                    int32_t interp, int32_t* bufferSize) {
    const Cuboid source = {sourceX, sourceY, sourceZ, sourceWidth, sourceHeight, sourceDepth};
    const Cuboid dest = {destX, destY, destZ, destWidth, destHeight, destDepth};
    // Any failing check returns before *bufferSize is written, so the caller's value stays as it
    // was.
    Status status = CheckSizingArguments(source, dest, channelCount, interp, bufferSize);
    if (status != StatusOk) return status;
    *bufferSize = 0;
    return StatusOk;
}
