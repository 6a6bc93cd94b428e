// SPDX-License-Identifier: Apache-2.0
// Volume remap: every destination voxel samples the source at the point that
// three float32 coordinate maps give for it. A source of depth 1 is remapped
// as a plane.
#include <cstdint>

#include "lumr.h"
#include "volume/sampling.h"
#include "volume/sampling_kernels.h"
#include "volume/sampling_plane.h"
#include "volume/volume.h"

namespace lumr {
namespace {

// The three coordinate maps are held as arrays of plane pointers indexed by destination plane.
// Each row is reached through RowAt with the one shared rowStep, so the x, y and z maps must share
// a row layout.
struct Maps {
    const float* const* x;
    const float* const* y;
    const float* const* z;
    int32_t rowStep;
};

// Remap of plane 0 of a source one plane deep into plane 0 of dest.
template <class T>
Status RemapPlane(const T* const* source, const VolumeSize& sourceSize, int32_t sourceRowStep,
                  Cuboid region, const Maps& maps, T* const* dest, int32_t destRowStep,
                  const VolumeSize& destSize, int32_t interp) {
    // Only plane 0 of each array is checked here, and maps.z is not checked at all: the plane
    // kernel gets nullptr for Z and reads only the x and y maps.
    if (!source[0] || !dest[0] || !maps.x[0] || !maps.y[0]) return StatusNullPointer;
    // On a one-plane source these two cubic codes return StatusBadInterpolation, although the
    // volume path accepts them.
    if (interp == InterpCubicBSpline || interp == InterpCubicB50C30) return StatusBadInterpolation;
    if (sourceRowStep <= 0 || destRowStep <= 0 || maps.rowStep <= 0) return StatusBadStep;
    // Only the x and y start of the region are tested. Its z and depth are overwritten just below,
    // so a region starting at any plane still remaps plane 0.
    if (region.x >= sourceSize.width || region.y >= sourceSize.height) return StatusPlaneOutside;

    const PlaneSampler sampler = PlaneSamplerOf(interp, sourceSize.width, sourceSize.height, false);
    // Forcing the region to plane 0, one deep, makes CutBackToVolume clip only in x and y. For
    // example, region z = 5, depth = 4 becomes z = 0, depth = 1.
    region.z = 0;
    region.depth = 1;
    RegionBounds bounds = CutBackToVolume(region, sourceSize.width, sourceSize.height, 1);
    const SourceView<T, float> view = PlaneView<float>(source, sourceRowStep, sourceSize, bounds);
    RowKernel<T, float> kernel = PlaneKernel<NearestPlaneHalfUp, T, float>(sampler);
    for (int32_t j = 0; j < destSize.height; ++j) {
        // Destination row j reads row j of plane 0 of the x and y maps, so the maps must have at
        // least destSize.height rows.
        kernel(view, RowAt(maps.x[0], j, maps.rowStep), RowAt(maps.y[0], j, maps.rowStep), nullptr,
               destSize.width, RowAt(dest[0], j, destRowStep));
    }
    return StatusOk;
}

template <class T>
Status Remap(const T* const* source, const VolumeSize& sourceSize, int32_t sourceRowStep,
             const Cuboid& region, const Maps& maps, T* const* dest, int32_t destRowStep,
             const VolumeSize& destSize, int32_t interp) {
    // The plane-pointer arrays themselves are checked here; individual planes are not checked on
    // the volume path.
    if (!source || !dest || !maps.x || !maps.y || !maps.z) return StatusNullPointer;
    if (!IsValidVolumeSize(sourceSize.width, sourceSize.height, sourceSize.depth) ||
        !IsValidCuboid(region) ||
        !IsValidVolumeSize(destSize.width, destSize.height, destSize.depth))
        return StatusBadSize;
    if (!IsInterpolationCode(interp)) return StatusBadInterpolation;
    // A depth-1 source leaves here, before StartsOutside runs. A region outside a plane therefore
    // reports StatusPlaneOutside rather than StatusSourceOutside.
    if (sourceSize.depth == 1)
        return RemapPlane(source, sourceSize, sourceRowStep, region, maps, dest, destRowStep,
                          destSize, interp);
    if (StartsOutside(region, sourceSize.width, sourceSize.height, sourceSize.depth))
        return StatusSourceOutside;

    const VolumeSampler sampler =
        VolumeSamplerOf(interp, sourceSize.width, sourceSize.height, sourceSize.depth);
    RegionBounds bounds =
        CutBackToVolume(region, sourceSize.width, sourceSize.height, sourceSize.depth);
    const SourceView<T, float> view =
        VolumeView<float>(source, sourceRowStep, sourceSize, bounds, sampler);
    RowKernel<T, float> kernel = VolumeKernel<T, float>(sampler);
    // The active level's vector kernel handles the leading voxels of each row and returns their
    // count. The scalar kernel then finishes the row from that count.
    const LevelRowKernel<T, float> leading = ActiveVolumeKernel<T, float>(sampler);
    const TapPrefetch<T> prefetch = ActiveTapPrefetch<T>(sampler);
    auto points = [&](const float* const* map, int32_t k, int32_t j) {
        return RowAt(map[k], j, maps.rowStep);
    };
    for (int32_t k = 0; k < destSize.depth; ++k) {
        for (int32_t j = 0; j < destSize.height; ++j) {
            const float* X = points(maps.x, k, j);
            const float* Y = points(maps.y, k, j);
            const float* Z = points(maps.z, k, j);
            // The taps of the next row are asked for a row ahead, so that
            // those in parts of the source not read before arrive in time.
            const int32_t nj = (j + 1) % destSize.height, nk = k + (j + 1) / destSize.height;
            // After the last row of a plane, nj wraps to 0 and nk advances. For height 4, j = 3
            // and k = 1 this gives nj = 0 and nk = 2. After the final row nk equals the depth, and
            // no prefetch is made.
            if (nk < destSize.depth)
                prefetch(view, points(maps.x, nk, nj), points(maps.y, nk, nj),
                         points(maps.z, nk, nj), destSize.width);
            T* row = RowAt(dest[k], j, destRowStep);
            const int32_t done = leading(view, X, Y, Z, destSize.width, row);
            // If the leading kernel covered the whole row, done equals destSize.width and the
            // scalar kernel is called with a width of 0.
            kernel(view, X + done, Y + done, Z + done, destSize.width - done, row + done);
        }
    }
    return StatusOk;
}

}  // namespace
}  // namespace lumr

using namespace lumr;

// Each entry point packs its loose arguments into the VolumeSize, Cuboid and Maps aggregates in
// field order, then calls Remap for its element type.
#define LUMR_DEFINE_REMAP(name, T)                                                                 \
    extern "C" LUMR_API Status name(                                                               \
        const T* const* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceDepth,    \
        int32_t sourceRowStep, int32_t sourceX, int32_t sourceY, int32_t sourceZ,                  \
        int32_t sourceRegionWidth, int32_t sourceRegionHeight, int32_t sourceRegionDepth,          \
        const float* const* mapX, const float* const* mapY, const float* const* mapZ,              \
        int32_t mapRowStep, T* const* dest, int32_t destRowStep, int32_t destWidth,                \
        int32_t destHeight, int32_t destDepth, int32_t interp) {                                   \
        return Remap<T>(                                                                           \
            source, {sourceWidth, sourceHeight, sourceDepth}, sourceRowStep,                       \
            {sourceX, sourceY, sourceZ, sourceRegionWidth, sourceRegionHeight, sourceRegionDepth}, \
            {mapX, mapY, mapZ, mapRowStep}, dest, destRowStep, {destWidth, destHeight, destDepth}, \
            interp);                                                                               \
    }

// One entry point is defined for each of three element types: 8-bit unsigned, 16-bit unsigned and
// float32.
LUMR_DEFINE_REMAP(lumrRemap_8u_C1PV, uint8_t)
LUMR_DEFINE_REMAP(lumrRemap_16u_C1PV, uint16_t)
LUMR_DEFINE_REMAP(lumrRemap_32f_C1PV, float)
