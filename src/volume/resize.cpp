// SPDX-License-Identifier: Apache-2.0
// Volume resize, the six exported operations: checks, the written region and
// the per-axis tables in the caller's scratch, then one driver per code.
#include "volume/resize.h"

#include <cstdint>
#include <type_traits>

#include "lumr.h"
#include "volume/volume.h"

namespace lumr {
namespace {

// The arguments of one exported call, gathered so that the six entry points share one checking and
// dispatch path; each three-element array holds the x, y and z values in that order.
struct ResizeArguments {
    int32_t sourceWidth, sourceHeight, sourceDepth;
    Cuboid sourceRegion, destRegion;
    double scale[3], offset[3];
    int32_t interp;
    void* workBuffer;
};

// Validates the arguments, derives the written region, carves the per-axis tables from the
// caller's scratch, fills them and hands the job to one driver.
template <class T>
Status ResizeVolume(bool pointersSet, const VolumeAccess<const T>& source,
                    const VolumeAccess<T>& dest, const ResizeArguments& a) {
    // The pointer check comes first, so a null pointer reports StatusNullPointer even when the
    // sizes are also bad.
    if (!pointersSet) return StatusNullPointer;
    if (!IsValidVolumeSize(a.sourceWidth, a.sourceHeight, a.sourceDepth) ||
        !IsValidCuboid(a.sourceRegion) || !IsValidCuboid(a.destRegion))
        return StatusBadSize;
    // Each axis needs a positive scale; a zero scale is rejected here.
    if (a.scale[0] <= 0 || a.scale[1] <= 0 || a.scale[2] <= 0) return StatusBadScale;
    if (!IsInterpolationCode(a.interp)) return StatusBadInterpolation;
    // Only the source region's start is checked against the volume, after the size checks have
    // passed.
    if (StartsOutside(a.sourceRegion, a.sourceWidth, a.sourceHeight, a.sourceDepth))
        return StatusSourceOutside;

    const Cuboid& s = a.sourceRegion;
    const Cuboid& d = a.destRegion;
    // Value-initialization leaves every table pointer null; BuildAxis fills only the fraction,
    // weights or fixed weights that were given storage below.
    ResizeJob job{};
    job.code = a.interp;
    // The checks stop at the first axis whose written span is empty, so the later spans may stay
    // unset; the call then writes nothing.
    if (!WrittenSpan(s.x, s.width, a.sourceWidth, a.scale[0], a.offset[0], d.x, d.width,
                     &job.spanX) ||
        !WrittenSpan(s.y, s.height, a.sourceHeight, a.scale[1], a.offset[1], d.y, d.height,
                     &job.spanY) ||
        !WrittenSpan(s.z, s.depth, a.sourceDepth, a.scale[2], a.offset[2], d.z, d.depth,
                     &job.spanZ))
        return StatusEmptyRegion;
    // The written extents, each at least one because every span was non-empty.
    const int32_t width = job.spanX.end - job.spanX.start;
    const int32_t height = job.spanY.end - job.spanY.start;
    const int32_t depth = job.spanZ.end - job.spanZ.start;
    // The scratch of a written region whose size the sizing query cannot
    // report would not fit in any block the caller was told to supply.
    const int64_t scratchSize = ResizeScratchSize(width, height, depth, a.interp);
    if (scratchSize < 0) return StatusBadSize;

    // The tables in the order of the layout; the driver takes the rest.
    const bool fixed8u = sizeof(T) == 1 && a.interp == InterpTrilinear;
    job.layout = ResizeLayout(width, height, depth, a.interp, fixed8u);
    // The arena is bounded by the reported scratch size, which is at least the layout's bytes, so
    // the tables and the driver's rings fit.
    ScratchArena arena(a.workBuffer, static_cast<size_t>(scratchSize));
    AxisTable* axes[3] = {&job.x, &job.y, &job.z};
    // Pieces are taken in the layout's order: all three index arrays first, then the fractions,
    // then the cubic weights. The drivers take their rings from what remains.
    for (int i = 0; i < 3; ++i) axes[i]->index = arena.take<int32_t>(job.layout.index[i]);
    // Nearest takes no fraction table. The 8u trilinear path stores 14-bit integer weights in
    // place of float fractions.
    for (int i = 0; i < 3; ++i) {
        if (fixed8u)
            axes[i]->fixedWeights = arena.take<int32_t>(job.layout.fraction[i]);
        else if (a.interp != InterpNearest)
            axes[i]->fraction = arena.take<float>(job.layout.fraction[i]);
    }
    // Cubic codes also hold fractions from the loop above, so their weights are carved after all
    // of those.
    if (IsCubic(a.interp))
        for (int i = 0; i < 3; ++i)
            axes[i]->weights = arena.take<float>(job.layout.cubicWeights[i]);
    const AxisSpan spans[3] = {job.spanX, job.spanY, job.spanZ};
    const int32_t sizes[3] = {a.sourceWidth, a.sourceHeight, a.sourceDepth};
    // Each axis gets the whole source extent, so border taps clamp to the volume rather than to
    // the source region.
    for (int i = 0; i < 3; ++i)
        BuildAxis(a.interp, a.scale[i], a.offset[i], spans[i], sizes[i], axes[i]);

    // The nearest code never reaches the halving test. An exact 2x trilinear downscale takes the
    // halving driver even for 8u, ahead of the fixed-point path.
    if (a.interp == InterpNearest) {
        ResizeNearest<T>(source, dest, job);
    } else if (HalvesEveryAxis(job)) {
        ResizeHalving<T>(source, dest, job);
    } else if constexpr (std::is_same<T, uint8_t>::value) {
        if (fixed8u)
            ResizeTrilinearFixed8u(source, dest, job, &arena);
        else
            ResizeSeparable<T>(source, dest, job, &arena);
    } else {
        ResizeSeparable<T>(source, dest, job, &arena);
    }
    return StatusOk;
}

}  // namespace
}  // namespace lumr

using namespace lumr;

// Expands inside each exported function, using its parameter names, in the positional field order
// of ResizeArguments.
#define LUMR_RESIZE_ARGUMENTS                                                                      \
    ResizeArguments {                                                                              \
        sourceWidth, sourceHeight, sourceDepth,                                                    \
            {sourceX, sourceY, sourceZ, sourceRegionWidth, sourceRegionHeight, sourceRegionDepth}, \
            {destX, destY, destZ, destWidth, destHeight, destDepth}, {scaleX, scaleY, scaleZ},     \
            {offsetX, offsetY, offsetZ}, interp, workBuffer                                        \
    }

// Defines an exported resize over one contiguous block with a row step and a plane step; a null
// source, destination or work buffer gives StatusNullPointer.
#define LUMR_DEFINE_RESIZE_V(name, T)                                                         \
    extern "C" LUMR_API Status name(                                                          \
        const T* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceDepth,      \
        int32_t sourceRowStep, int32_t sourcePlaneStep, int32_t sourceX, int32_t sourceY,     \
        int32_t sourceZ, int32_t sourceRegionWidth, int32_t sourceRegionHeight,               \
        int32_t sourceRegionDepth, T* dest, int32_t destRowStep, int32_t destPlaneStep,       \
        int32_t destX, int32_t destY, int32_t destZ, int32_t destWidth, int32_t destHeight,   \
        int32_t destDepth, double scaleX, double scaleY, double scaleZ, double offsetX,       \
        double offsetY, double offsetZ, int32_t interp, void* workBuffer) {                   \
        return ResizeVolume<T>(                                                               \
            source && dest && workBuffer,                                                     \
            VolumeAccess<const T>::Block(source, sourceRowStep, sourcePlaneStep),             \
            VolumeAccess<T>::Block(dest, destRowStep, destPlaneStep), LUMR_RESIZE_ARGUMENTS); \
    }

// Defines the same resize over an array of plane pointers, one per z, so only a row step is
// passed.
#define LUMR_DEFINE_RESIZE_PV(name, T)                                                             \
    extern "C" LUMR_API Status name(                                                               \
        const T* const* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceDepth,    \
        int32_t sourceRowStep, int32_t sourceX, int32_t sourceY, int32_t sourceZ,                  \
        int32_t sourceRegionWidth, int32_t sourceRegionHeight, int32_t sourceRegionDepth,          \
        T* const* dest, int32_t destRowStep, int32_t destX, int32_t destY, int32_t destZ,          \
        int32_t destWidth, int32_t destHeight, int32_t destDepth, double scaleX, double scaleY,    \
        double scaleZ, double offsetX, double offsetY, double offsetZ, int32_t interp,             \
        void* workBuffer) {                                                                        \
        return ResizeVolume<T>(source && dest && workBuffer,                                       \
                               VolumeAccess<const T>::Planes(source, sourceRowStep),               \
                               VolumeAccess<T>::Planes(dest, destRowStep), LUMR_RESIZE_ARGUMENTS); \
    }

// Six exports: 8u, 16u and 32f, each as a block (V) and as planes (PV).
LUMR_DEFINE_RESIZE_V(lumrResize_8u_C1V, uint8_t)
LUMR_DEFINE_RESIZE_V(lumrResize_16u_C1V, uint16_t)
LUMR_DEFINE_RESIZE_V(lumrResize_32f_C1V, float)
LUMR_DEFINE_RESIZE_PV(lumrResize_8u_C1PV, uint8_t)
LUMR_DEFINE_RESIZE_PV(lumrResize_16u_C1PV, uint16_t)
LUMR_DEFINE_RESIZE_PV(lumrResize_32f_C1PV, float)
