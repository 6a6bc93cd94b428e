// SPDX-License-Identifier: Apache-2.0
// A volume of the tool: one block of voxels of one type, with the plane
// pointers and steps the library's operations take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumrapp {

enum class VoxelType { U8, U16, S16, F32 };

const char* TypeName(VoxelType type);
int TypeSize(VoxelType type);
bool ParseType(const std::string& text, VoxelType* type);

// The largest volume the tool holds, in bytes of voxels.
constexpr int64_t kMaxVolumeBytes = int64_t(1) << 32;

class Volume {
public:
    Volume() = default;
    // A zeroed volume in *out; false with a message in *error when a
    // dimension is below 1, a plane exceeds the library's int32 byte steps,
    // the voxels exceed kMaxVolumeBytes or memory runs out.
    static bool Create(VoxelType type, int width, int height, int depth, Volume* out,
                       std::string* error);
    // The size checks of Create alone: true when such a volume could be made.
    static bool CheckSize(VoxelType type, int64_t width, int64_t height, int64_t depth,
                          std::string* error);

    VoxelType type() const { return type_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int depth() const { return depth_; }
    // Steps in bytes; Create keeps both within int32.
    int32_t rowStep() const { return width_ * TypeSize(type_); }
    int32_t planeStep() const { return rowStep() * height_; }
    size_t bytes() const { return data_.size(); }
    unsigned char* data() { return data_.data(); }
    const unsigned char* data() const { return data_.data(); }

    template <class T>
    T* plane(int z) {
        return reinterpret_cast<T*>(data_.data() + static_cast<size_t>(planeStep()) * z);
    }
    template <class T>
    const T* plane(int z) const {
        return reinterpret_cast<const T*>(data_.data() + static_cast<size_t>(planeStep()) * z);
    }
    // Plane pointers for the PV layout.
    template <class T>
    std::vector<T*> planes() {
        std::vector<T*> p(static_cast<size_t>(depth_));
        for (int z = 0; z < depth_; ++z) p[z] = plane<T>(z);
        return p;
    }

    // Voxel value as a double, whatever the type.
    double value(int x, int y, int z) const;

private:
    VoxelType type_ = VoxelType::U8;
    int width_ = 0, height_ = 0, depth_ = 0;
    std::vector<unsigned char> data_;  // allocated with 16 bytes of slack below
};

// Raw files: the voxels row by row, plane by plane, little-endian. A file
// shorter than the size given is refused before anything is allocated.
bool ReadRaw(const std::string& path, VoxelType type, int width, int height, int depth,
             Volume* volume, std::string* error);
bool WriteRaw(const std::string& path, const Volume& volume, std::string* error);
// NIfTI-1 files (.nii, .nii.gz) through the NIfTI I/O library. Reading
// refuses, with a message naming the file, a header that is damaged or cut,
// dimensions other than a 3-D volume, and voxels the file does not hold
// (cut short, a voxel offset beyond its end, a truncated .nii.gz).
bool ReadNifti(const std::string& path, Volume* volume, std::string* error);
bool WriteNifti(const std::string& path, const Volume& volume, std::string* error);
bool IsNiftiPath(const std::string& path);

// A synthetic head-like phantom: nested ellipsoids of different intensities,
// of size^3 voxels; false with a message as Volume::Create gives.
bool MakePhantom(VoxelType type, int size, Volume* out, std::string* error);

}  // namespace lumrapp
