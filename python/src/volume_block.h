// SPDX-License-Identifier: Apache-2.0
// A numpy array seen as a block of a larger volume, for the plane-pointer
// layout of the volume operations. The block's element [0, 0, 0] sits at the
// absolute voxel (x, y, z) = origin; the library addresses voxels in absolute
// coordinates, so the plane pointers point at the volume's (virtual) origin.
// Before any call the binding checks that every voxel the operation can read
// or write lies inside the block.
#pragma once

#include <string>
#include <vector>

#include "common.h"

namespace lumrpy {

struct Axis3 {
    int32_t x, y, z;
    // Along axis 0 (x), 1 (y) or 2 (z).
    int32_t at(int axis) const { return axis == 0 ? x : axis == 1 ? y : z; }
};

// Inclusive voxel range along one axis.
struct Span {
    int64_t lo, hi;
};

class VolumeBlock {
public:
    // array: 3-D, indexed [z, y, x], elements along x adjacent, positive row
    // step; dtype already checked by the caller.
    VolumeBlock(const py::array& array, Axis3 origin, const char* name, bool writable);

    // Absolute plane pointers: entry z addresses voxel (0, 0, z) of the volume.
    // Entries for planes outside the block hold the address of its first
    // element: never read (callers check the footprint first), but valid
    // addresses for a library that forms plane pointers it does not use.
    void* const* planes() const { return planes_.data(); }
    // Makes entries for the volume's `depth` planes (a block that ends before
    // the volume's last plane has fewer).
    void coverPlanes(int32_t depth);
    int32_t rowStep() const { return rowStep_; }
    // Size of the block along axis 0 (x), 1 (y), 2 (z).
    int64_t extent(int axis) const { return extent_[axis]; }

    // Points planes [first, first + count), which lie before the block, at
    // `plane`: a buffer laid out as one plane of the block (its rows, at its
    // row step), for planes a call writes but whose result nobody keeps.
    void redirectPlanes(int32_t first, int32_t count, void* plane);

    // ValueError unless the voxels [span.lo, span.hi] along each axis lie in
    // the block; what names the use ("read", "written").
    void require(const Span (&spans)[3], const char* what) const;

private:
    const char* name_;
    Axis3 origin_;
    int64_t extent_[3];
    int32_t rowStep_;
    void* first_;      // the block's first element
    uintptr_t shift_;  // bytes from the volume's voxel (0, 0, z) to the block's first
    std::vector<void*> planes_;
};

}  // namespace lumrpy
