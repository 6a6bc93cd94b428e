// SPDX-License-Identifier: Apache-2.0
// The tool's operations, each a thin driver of one library operation.
#pragma once

#include <string>

#include "lumr.h"
#include "volume.h"

namespace lumrapp {

struct ResizeOptions {
    double factor[3] = {2, 2, 2};
    int interp = 2;
};

struct AffineOptions {
    double rotateDegrees[3] = {0, 0, 0};  // about x, then y, then z, around the centre
    double scale = 1;
    double translate[3] = {0, 0, 0};  // voxels
    int interp = 2;
};

struct RemapOptions {
    double amplitude = 3;  // largest displacement, voxels
    int interp = 2;
};

// What a resize makes: the written region (origin and extent, as the library
// places it; the result volume reaches from 0 to its far corner) and the
// scratch bytes it needs.
struct ResizePlan {
    Cuboid region;
    int32_t scratchBytes;
};

// The plan of resizing a width x height x depth volume of `type`; false with
// a message when the result is empty or beyond what the tool or the
// library's int32 sizes hold. Quick: the tool calls it before it reads or
// makes the input.
bool PlanResize(VoxelType type, int width, int height, int depth, const ResizeOptions& options,
                ResizePlan* plan, std::string* error);

// Each returns false and sets *error when the library refuses the call. The
// work is split into slabs of result planes on `threads` threads; every
// thread count gives the same bytes.
bool ResizeVolume(const Volume& in, const ResizeOptions& options, int threads, Volume* out,
                  std::string* error);
bool AffineVolume(const Volume& in, const AffineOptions& options, int threads, Volume* out,
                  std::string* error);
bool RemapVolume(const Volume& in, const RemapOptions& options, int threads, Volume* out,
                 std::string* error);
// Binomial smoothing with a 3x3x3 or 5x5x5 kernel on signed 16-bit voxels
// (other types are converted, rounded and clamped, and back).
bool SmoothVolume(const Volume& in, int kernelSize, int threads, Volume* out, std::string* error);

// The 3x4 matrix of AffineOptions for a volume of the given size.
void AffineMatrix(const AffineOptions& options, int width, int height, int depth,
                  double matrix[12]);

}  // namespace lumrapp
