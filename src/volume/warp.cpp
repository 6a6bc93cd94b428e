// SPDX-License-Identifier: Apache-2.0
// Volume affine warp: every voxel of the destination region is taken back
// through the inverse of a 3x4 source-to-destination matrix and sampled in the
// source region by the remap's rules, with float64 source points. A source of
// depth 1 is warped as a plane (warp_plane.cpp).
#include "volume/warp.h"

#include <cmath>
#include <cstdint>

#include "lumr.hpp"
#include "volume/sampling.h"
#include "volume/sampling_kernels.h"
#include "volume/volume.h"

namespace lumr {
namespace {

// The cheap singularity pretests: a zero diagonal, or proportional second and
// third rows (all three 2x2 minors of rows 1 and 2 vanish).
bool FailsPretests(const double* a) {
    if (std::fabs(a[0]) <= 1e-100 && std::fabs(a[5]) <= 1e-100 && std::fabs(a[10]) <= 1e-100)
        return true;
    return NearlyEqualProducts(a[5] * a[10], a[6] * a[9]) &&
           NearlyEqualProducts(a[10] * a[4], a[6] * a[8]) &&
           NearlyEqualProducts(a[9] * a[4], a[8] * a[5]);
}

// The affine inverse by cofactors (c maps destination points back to source
// points), the same the public warp geometry of lumr.hpp computes.
double Invert(const double* a, double* c) { return warp_geometry::invert(a, c); }

// Source points are generated for runs of this many voxels of a row, for
// kRows rows at once: each coordinate of each row is a chain of additions,
// and interleaving the chains of several rows hides their latency.
constexpr int32_t kRun = 256;
constexpr int kRows = 4;

// Every destination voxel of the region maps back through c (the inverse),
// the source point stepping by the matrix columns along x, rows and planes;
// fourRows takes the leading columns of four rows at once; of each run of
// points, leading takes the leading points and kernel the rest.
template <class T>
void WarpVolume(const SourceView<T, double>& view, RowKernel<T, double> kernel,
                LevelRowKernel<T, double> leading, LevelWarpKernel<T> fourRows, const double* c,
                T* const* dest, int32_t destRowStep, const Cuboid& region) {
    const double step[3] = {c[0], c[4], c[8]};
    double X[kRows][kRun], Y[kRows][kRun], Z[kRows][kRun];
    // The first row of the first plane, then steps along rows and planes.
    double planeX = c[1] * region.y + c[3] + c[2] * region.z;
    double planeY = c[5] * region.y + c[7] + c[6] * region.z;
    double planeZ = c[9] * region.y + c[11] + c[10] * region.z;
    for (int32_t k = 0; k < region.depth; ++k) {
        int32_t z = region.z + k;
        double rowX = planeX, rowY = planeY, rowZ = planeZ;
        for (int32_t j = 0; j < region.height; j += kRows) {
            const int rows = region.height - j < kRows ? region.height - j : kRows;
            T* out[kRows];
            double x[kRows] = {}, y[kRows] = {}, zz[kRows] = {};
            for (int r = 0; r < rows; ++r) {
                out[r] = RowAt(dest[z], region.y + j + r, destRowStep) + region.x;
                x[r] = rowX + c[0] * region.x;
                y[r] = rowY + c[4] * region.x;
                zz[r] = rowZ + c[8] * region.x;
                rowX += c[1];
                rowY += c[5];
                rowZ += c[9];
            }
            // Four rows at once on the wider levels, the rest of them by runs.
            const int32_t wideColumns =
                rows == kRows ? fourRows(view, step, x, y, zz, region.width, out) : 0;
            for (int32_t done = wideColumns; done < region.width;) {
                int32_t n = region.width - done < kRun ? region.width - done : kRun;
                for (int32_t i = 0; i < n; ++i)
                    for (int r = 0; r < kRows; ++r) {
                        X[r][i] = x[r];
                        Y[r][i] = y[r];
                        Z[r][i] = zz[r];
                        x[r] += c[0];
                        y[r] += c[4];
                        zz[r] += c[8];
                    }
                for (int r = 0; r < rows; ++r) {
                    T* row = out[r] + done;
                    const int32_t taken = leading(view, X[r], Y[r], Z[r], n, row);
                    kernel(view, X[r] + taken, Y[r] + taken, Z[r] + taken, n - taken, row + taken);
                }
                done += n;
            }
        }
        planeX += c[2];
        planeY += c[6];
        planeZ += c[10];
    }
}

template <class T>
Status WarpAffine(const T* const* source, const VolumeSize& sourceSize, int32_t sourceRowStep,
                  const Cuboid& sourceRegion, T* const* dest, int32_t destRowStep,
                  const Cuboid& destRegion, const double* matrix, int32_t interp) {
    if (!source || !dest || !matrix) return StatusNullPointer;
    if (!IsValidVolumeSize(sourceSize.width, sourceSize.height, sourceSize.depth) ||
        !IsValidCuboid(sourceRegion) || !IsValidCuboid(destRegion))
        return StatusBadSize;
    if (FailsPretests(matrix)) return StatusSingularTransform;
    if (!IsInterpolationCode(interp)) return StatusBadInterpolation;
    if (sourceSize.depth == 1)
        return WarpAffinePlane(source, sourceSize, sourceRowStep, sourceRegion, dest, destRowStep,
                               destRegion, matrix, interp);
    if (StartsOutside(sourceRegion, sourceSize.width, sourceSize.height, sourceSize.depth))
        return StatusSourceOutside;
    double inverse[12];
    const double det = Invert(matrix, inverse);
    if (!(std::fabs(det) >= 1e-10) ||
        HasNonFiniteEntry(matrix, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}))
        return StatusSingularTransform;

    const VolumeSampler sampler =
        VolumeSamplerOf(interp, sourceSize.width, sourceSize.height, sourceSize.depth);
    RegionBounds bounds =
        CutBackToVolume(sourceRegion, sourceSize.width, sourceSize.height, sourceSize.depth);
    const SourceView<T, double> view =
        VolumeView<double>(source, sourceRowStep, sourceSize, bounds, sampler);
    WarpVolume(view, VolumeKernel<T, double>(sampler), ActiveVolumeKernel<T, double>(sampler),
               ActiveWarpKernel<T>(sampler), inverse, dest, destRowStep, destRegion);
    return StatusOk;
}

}  // namespace
}  // namespace lumr

using namespace lumr;

#define LUMR_DEFINE_WARP_AFFINE(name, T)                                                           \
    extern "C" LUMR_API Status name(                                                               \
        const T* const* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceDepth,    \
        int32_t sourceRowStep, int32_t sourceX, int32_t sourceY, int32_t sourceZ,                  \
        int32_t sourceRegionWidth, int32_t sourceRegionHeight, int32_t sourceRegionDepth,          \
        T* const* dest, int32_t destRowStep, int32_t destX, int32_t destY, int32_t destZ,          \
        int32_t destWidth, int32_t destHeight, int32_t destDepth, const double* matrix,            \
        int32_t interp, void* /*workBuffer: not used*/) {                                          \
        return WarpAffine<T>(                                                                      \
            source, {sourceWidth, sourceHeight, sourceDepth}, sourceRowStep,                       \
            {sourceX, sourceY, sourceZ, sourceRegionWidth, sourceRegionHeight, sourceRegionDepth}, \
            dest, destRowStep, {destX, destY, destZ, destWidth, destHeight, destDepth}, matrix,    \
            interp);                                                                               \
    }

LUMR_DEFINE_WARP_AFFINE(lumrWarpAffine_8u_C1PV, uint8_t)
LUMR_DEFINE_WARP_AFFINE(lumrWarpAffine_16u_C1PV, uint16_t)
LUMR_DEFINE_WARP_AFFINE(lumrWarpAffine_32f_C1PV, float)
