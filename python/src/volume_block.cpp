// SPDX-License-Identifier: Apache-2.0
#include "volume_block.h"

namespace lumrpy {

// Validates a [z, y, x] array and records per-plane base pointers so voxels can be addressed by
// absolute block coordinates; any rejected input raises through BadValue.
VolumeBlock::VolumeBlock(const py::array& array, Axis3 origin, const char* name, bool writable)
    : name_(name), origin_(origin) {
    if (array.ndim() != 3)
        BadValue(std::string(name) + ": expected a 3-D array indexed [z, y, x], got " +
                 std::to_string(array.ndim()) + " dimensions");
    if (writable && !array.writeable()) BadValue(std::string(name) + ": array is read-only");
    if (origin.x < 0 || origin.y < 0 || origin.z < 0)
        BadValue(std::string(name) + ": the block origin must not be negative");
    const py::ssize_t item = array.itemsize();
    const py::ssize_t depth = array.shape(0), height = array.shape(1), width = array.shape(2);
    if (depth < 1 || height < 1 || width < 1) BadValue(std::string(name) + ": the volume is empty");
    if (width > 1 && array.strides(2) != item)
        BadValue(std::string(name) + ": voxels along x (the last axis) must be adjacent");
    // With a single row the axis-1 stride carries no meaning, so a packed row of width * item
    // bytes is assumed instead.
    const py::ssize_t row = height > 1 ? array.strides(1) : width * item;
    // Rows must not overlap, must stay item-aligned and must fit the int32 rowStep_.
    if (row < width * item || row % item != 0 || row > INT32_MAX)
        BadValue(std::string(name) +
                 ": rows must follow each other in memory with a positive "
                 "step below 2 GiB");
    // Keeps every absolute coordinate (origin plus extent) representable as int32.
    if (depth + origin.z > INT32_MAX || height + origin.y > INT32_MAX ||
        width + origin.x > INT32_MAX)
        BadValue(std::string(name) + ": the block reaches beyond int32 coordinates");
    extent_[0] = width;
    extent_[1] = height;
    extent_[2] = depth;
    rowStep_ = static_cast<int32_t>(row);
    // Pointer arithmetic in integers: the volume origin may lie outside the
    // array's memory when the block does not start at voxel (0, 0, 0).
    const uintptr_t data = reinterpret_cast<uintptr_t>(array.data());
    // Example: origin x=2, y=1, row 100 bytes, item 4 gives shift 108, so adding 1*100 + 2*4 to a
    // stored plane pointer lands exactly on the array's first voxel.
    shift_ = static_cast<uintptr_t>(origin.y) * static_cast<uintptr_t>(row) +
             static_cast<uintptr_t>(origin.x) * static_cast<uintptr_t>(item);
    first_ = const_cast<void*>(array.data());
    // Planes are indexed by absolute z; slots below origin.z hold first_ as filler.
    planes_.assign(static_cast<size_t>(origin.z + depth), first_);
    for (py::ssize_t z = 0; z < depth; ++z)
        planes_[static_cast<size_t>(origin.z + z)] =
            reinterpret_cast<void*>(data + static_cast<uintptr_t>(z * array.strides(0)) - shift_);
}

// Only grows the table, padding with first_; zero, negative or smaller depths leave it unchanged.
void VolumeBlock::coverPlanes(int32_t depth) {
    if (depth > 0 && static_cast<size_t>(depth) > planes_.size())
        planes_.resize(static_cast<size_t>(depth), first_);
}

// Stores plane minus shift_ so the same absolute-offset addressing applies; every z in [first,
// first + count) must already be within planes_.
void VolumeBlock::redirectPlanes(int32_t first, int32_t count, void* plane) {
    for (int32_t z = first; z < first + count; ++z)
        planes_[static_cast<size_t>(z)] =
            reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(plane) - shift_);
}

void VolumeBlock::require(const Span (&spans)[3], const char* what) const {
    static const char* const kAxis[3] = {"x", "y", "z"};
    const int64_t start[3] = {origin_.x, origin_.y, origin_.z};
    for (int a = 0; a < 3; ++a) {
        // Spans are inclusive; the first axis in x, y, z order that falls outside is reported.
        if (spans[a].lo >= start[a] && spans[a].hi < start[a] + extent_[a]) continue;
        BadValue(std::string(name_) + ": voxels " + std::to_string(spans[a].lo) + " to " +
                 std::to_string(spans[a].hi) + " along " + kAxis[a] + " are " + what +
                 ", but the block holds " + std::to_string(start[a]) + " to " +
                 std::to_string(start[a] + extent_[a] - 1));
    }
}

}  // namespace lumrpy
