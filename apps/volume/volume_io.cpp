// SPDX-License-Identifier: Apache-2.0
#include <nifti1_io.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "png_image.h"
#include "volume.h"

namespace lumrapp {

const char* TypeName(VoxelType type) {
    switch (type) {
        case VoxelType::U8:
            return "u8";
        case VoxelType::U16:
            return "u16";
        case VoxelType::S16:
            return "s16";
        case VoxelType::F32:
            return "f32";
    }
    return "?";
}

int TypeSize(VoxelType type) {
    switch (type) {
        case VoxelType::U8:
            return 1;
        case VoxelType::U16:
        case VoxelType::S16:
            return 2;
        case VoxelType::F32:
            return 4;
    }
    return 1;
}

bool ParseType(const std::string& text, VoxelType* type) {
    for (VoxelType t : {VoxelType::U8, VoxelType::U16, VoxelType::S16, VoxelType::F32})
        if (text == TypeName(t)) {
            *type = t;
            return true;
        }
    return false;
}

bool Volume::Create(VoxelType type, int width, int height, int depth, Volume* out,
                    std::string* error) {
    const std::string size =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    if (width < 1 || height < 1 || depth < 1) {
        *error = "bad volume size " + size;
        return false;
    }
    const int64_t planeBytes = int64_t(width) * height * TypeSize(type);
    if (planeBytes > INT32_MAX) {
        *error = "a " + size + " volume has planes beyond 2 GiB, more than the library steps hold";
        return false;
    }
    const int64_t bytes = planeBytes * depth;
    if (bytes > kMaxVolumeBytes || static_cast<uint64_t>(bytes) > SIZE_MAX) {
        *error = "a " + size + " volume needs " + std::to_string(bytes) +
                 " bytes, more than the tool's limit of " + std::to_string(kMaxVolumeBytes);
        return false;
    }
    Volume v;
    try {
        v.data_.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for a " + size + " volume";
        return false;
    }
    v.type_ = type;
    v.width_ = width;
    v.height_ = height;
    v.depth_ = depth;
    *out = std::move(v);
    return true;
}

double Volume::value(int x, int y, int z) const {
    size_t offset = static_cast<size_t>(planeStep()) * z + static_cast<size_t>(rowStep()) * y;
    const unsigned char* p = data_.data() + offset + static_cast<size_t>(x) * TypeSize(type_);
    switch (type_) {
        case VoxelType::U8:
            return *p;
        case VoxelType::U16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case VoxelType::S16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case VoxelType::F32: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
    return 0;
}

bool ReadRaw(const std::string& path, VoxelType type, int width, int height, int depth,
             Volume* volume, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    Volume v;
    if (!Volume::Create(type, width, height, depth, &v, error)) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff fileBytes = in.tellg();
    in.seekg(0, std::ios::beg);
    if (fileBytes < 0 || static_cast<uint64_t>(fileBytes) < v.bytes()) {
        *error = path + " is shorter than " + std::to_string(v.bytes()) + " bytes";
        return false;
    }
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.bytes()));
    if (static_cast<size_t>(in.gcount()) != v.bytes()) {
        *error = path + " is shorter than " + std::to_string(v.bytes()) + " bytes";
        return false;
    }
    *volume = std::move(v);
    return true;
}

bool WriteRaw(const std::string& path, const Volume& volume, std::string* error) {
    if (!EnsureParentDirectory(path, error)) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(volume.data()),
              static_cast<std::streamsize>(volume.bytes()));
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool IsNiftiPath(const std::string& path) {
    auto ends = [&](const char* suffix) {
        size_t n = std::strlen(suffix);
        return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
    };
    return ends(".nii") || ends(".nii.gz");
}

namespace {

bool NiftiType(int datatype, VoxelType* type) {
    switch (datatype) {
        case DT_UINT8:
            *type = VoxelType::U8;
            return true;
        case DT_UINT16:
            *type = VoxelType::U16;
            return true;
        case DT_INT16:
            *type = VoxelType::S16;
            return true;
        case DT_FLOAT32:
            *type = VoxelType::F32;
            return true;
        default:
            return false;
    }
}

int NiftiDatatype(VoxelType type) {
    switch (type) {
        case VoxelType::U8:
            return DT_UINT8;
        case VoxelType::U16:
            return DT_UINT16;
        case VoxelType::S16:
            return DT_INT16;
        case VoxelType::F32:
            return DT_FLOAT32;
    }
    return DT_UINT8;
}

}  // namespace

bool ReadNifti(const std::string& path, Volume* volume, std::string* error) {
    nifti_set_debug_level(0);
    nifti_image* image = nifti_image_read(path.c_str(), 1);
    if (!image) {
        *error = "cannot read NIfTI file " + path;
        return false;
    }
    VoxelType type;
    bool ok = NiftiType(image->datatype, &type) && image->nx >= 1 && image->ny >= 1 &&
              image->nz >= 1 && image->nt <= 1 && image->data;
    if (!ok) {
        *error = path + ": only 3-D volumes of u8, u16, s16 or f32 voxels are supported";
    } else if (image->nx > 65536 || image->ny > 65536 || image->nz > 65536) {
        *error = path + ": volume too large";
        ok = false;
    } else {
        Volume v;
        ok = Volume::Create(type, static_cast<int>(image->nx), static_cast<int>(image->ny),
                            static_cast<int>(image->nz), &v, error);
        if (ok) {
            std::memcpy(v.data(), image->data, v.bytes());
            *volume = std::move(v);
        } else {
            *error = path + ": " + *error;
        }
    }
    nifti_image_free(image);
    return ok;
}

bool WriteNifti(const std::string& path, const Volume& volume, std::string* error) {
    if (!EnsureParentDirectory(path, error)) return false;
    int dims[8] = {3, volume.width(), volume.height(), volume.depth(), 1, 1, 1, 1};
    nifti_image* image = nifti_make_new_nim(dims, NiftiDatatype(volume.type()), 0);
    if (!image) {
        *error = "cannot create a NIfTI image";
        return false;
    }
    image->data = const_cast<unsigned char*>(volume.data());
    bool named = nifti_set_filenames(image, path.c_str(), 0, 1) == 0;
    if (named) nifti_image_write(image);
    image->data = nullptr;  // the volume owns its voxels
    nifti_image_free(image);
    std::error_code ec;
    if (!named || !std::filesystem::exists(path, ec)) {
        *error = "cannot write NIfTI file " + path;
        return false;
    }
    return true;
}

}  // namespace lumrapp
