// SPDX-License-Identifier: Apache-2.0
// The tool's operations, each a thin driver of one library operation.
#pragma once

#include <string>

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

// Each returns false and sets *error when the library refuses the call.
bool ResizeVolume(const Volume& in, const ResizeOptions& options, Volume* out, std::string* error);
bool AffineVolume(const Volume& in, const AffineOptions& options, Volume* out, std::string* error);
bool RemapVolume(const Volume& in, const RemapOptions& options, Volume* out, std::string* error);
// Binomial smoothing with a 3x3x3 or 5x5x5 kernel on signed 16-bit voxels
// (other types are converted, rounded and clamped, and back).
bool SmoothVolume(const Volume& in, int kernelSize, Volume* out, std::string* error);

// The 3x4 matrix of AffineOptions for a volume of the given size.
void AffineMatrix(const AffineOptions& options, int width, int height, int depth,
                  double matrix[12]);

}  // namespace lumrapp
