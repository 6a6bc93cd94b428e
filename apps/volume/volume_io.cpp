// SPDX-License-Identifier: Apache-2.0
#include <nifti1_io.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>

#include "output_path.h"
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
    // Reached only for a value outside the four enumerators, such as an integer cast to VoxelType.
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
    // Reached only for a value outside the four enumerators.
    return 1;
}

bool ParseType(const std::string& text, VoxelType* type) {
    // Matches the exact, case-sensitive names TypeName returns, so "u8", "u16", "s16" and "f32"
    // are the only accepted texts.
    for (VoxelType t : {VoxelType::U8, VoxelType::U16, VoxelType::S16, VoxelType::F32})
        if (text == TypeName(t)) {
            *type = t;
            return true;
        }
    return false;
}

bool Volume::CheckSize(VoxelType type, int64_t width, int64_t height, int64_t depth,
                       std::string* error) {
    // The size text is built first, so every message below can quote it.
    const std::string size =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    if (width < 1 || height < 1 || depth < 1) {
        *error = "bad volume size " + size;
        return false;
    }
    // Keeps the plane's byte step within int32, with all arithmetic done in int64. For example,
    // f32 at 32768 x 16384 is 536870912 voxels, above INT32_MAX / 4 = 536870911, so it is refused.
    if (width > INT32_MAX || height > INT32_MAX || depth > INT32_MAX ||
        width * height > INT32_MAX / TypeSize(type)) {
        *error = "a " + size + " volume has planes beyond 2 GiB, more than the library steps hold";
        return false;
    }
    const int64_t planeBytes = width * height * TypeSize(type);
    // Dividing the limit avoids overflowing planeBytes * depth. For example, a u8 plane of 1024 x
    // 1024 (2^20 bytes) allows a depth of up to 4096 under the 2^32 limit. The SIZE_MAX test
    // matters where size_t is 32 bits.
    if (depth > kMaxVolumeBytes / planeBytes || static_cast<uint64_t>(planeBytes * depth) > SIZE_MAX) {
        *error = "a " + size + " " + TypeName(type) + " volume needs more than the tool's limit of " +
                 std::to_string(kMaxVolumeBytes) + " bytes";
        return false;
    }
    return true;
}

bool Volume::Create(VoxelType type, int width, int height, int depth, Volume* out,
                    std::string* error) {
    if (!CheckSize(type, width, height, depth, error)) return false;
    // CheckSize has already bounded this product, so the size_t arithmetic cannot overflow.
    const size_t bytes = static_cast<size_t>(width) * height * depth * TypeSize(type);
    Volume v;
    try {
        // assign zero-fills the voxels. An allocation failure becomes a message instead of an
        // exception.
        v.data_.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for a " + std::to_string(width) + "x" +
                 std::to_string(height) + "x" + std::to_string(depth) + " volume";
        return false;
    }
    // Fields are set only after allocation succeeds, so a failed Create leaves *out as it was.
    v.type_ = type;
    v.width_ = width;
    v.height_ = height;
    v.depth_ = depth;
    *out = std::move(v);
    return true;
}

double Volume::value(int x, int y, int z) const {
    // Nothing here checks the coordinates, so x, y and z must lie inside the volume.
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
    // tellg gives -1 on failure, which is refused. A longer file is accepted, and its bytes after
    // the voxels are ignored.
    if (fileBytes < 0 || static_cast<uint64_t>(fileBytes) < v.bytes()) {
        *error = path + " is shorter than " + std::to_string(v.bytes()) + " bytes";
        return false;
    }
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.bytes()));
    // A read that returns fewer bytes than the voxels is refused too, even after the size check
    // passed.
    if (static_cast<size_t>(in.gcount()) != v.bytes()) {
        *error = path + " is shorter than " + std::to_string(v.bytes()) + " bytes";
        return false;
    }
    *volume = std::move(v);
    return true;
}

bool WriteRaw(const std::string& path, const Volume& volume, std::string* error) {
    if (!CheckOutputPath(path, error)) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(volume.data()),
              static_cast<std::streamsize>(volume.bytes()));
    // A stream that failed to open also ends here, because the write on it does nothing and leaves
    // it failed.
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
    // "scan.nii.gz" does not end in ".nii", so it matches only the second suffix.
    return ends(".nii") || ends(".nii.gz");
}

namespace {

// Only these four NIfTI datatypes map to a VoxelType. Any other makes ReadNifti refuse the file.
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

// Lets unique_ptr release a header through the library's own free.
struct NiftiFree {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};

// The voxels of a checked header: exactly `bytes` from the voxel offset,
// refused when the file ends before them. The size of an uncompressed file is
// checked before anything is allocated; a compressed one cannot expand more
// than deflate's 1032 to 1, which bounds the allocation by the file too.
bool ReadNiftiVoxels(const nifti_image& header, VoxelType type, const std::string& path,
                     Volume* volume, std::string* error) {
    // Voxels come from the header's image file name when it has one, otherwise from path itself.
    const std::string dataPath = header.iname ? header.iname : path;
    const bool compressed = nifti_is_gzfile(dataPath.c_str());
    std::error_code ec;
    // The error code is tested only after need is built, so fileBytes must not be trusted before
    // that test.
    const uint64_t fileBytes = std::filesystem::file_size(dataPath, ec);
    const int64_t offset = header.iname_offset;
    // Computed in uint64, so header dimensions up to CheckSize's limits cannot overflow.
    const uint64_t bytes = static_cast<uint64_t>(header.nx) * header.ny * header.nz * TypeSize(type);
    const std::string need = std::to_string(bytes) + " bytes of voxels from offset " +
                             std::to_string(offset);
    if (ec) {
        *error = "cannot read " + dataPath + ": " + ec.message();
        return false;
    }
    // For a compressed file, fileBytes counts compressed bytes, so an offset past it is not
    // treated as an error there.
    if (offset < 0 || (!compressed && static_cast<uint64_t>(offset) > fileBytes)) {
        *error = path + ": the voxel offset " + std::to_string(offset) +
                 " lies beyond the end of the file (" + std::to_string(fileBytes) + " bytes)";
        return false;
    }
    // For example, 64 MiB of voxels (67108864 bytes) in a .gz needs at least 67108864 / 1032 =
    // 65028 bytes of file, rounded down. A file of 65027 bytes is refused before any allocation.
    if (compressed ? bytes / 1032 > fileBytes : offset + bytes > fileBytes) {
        *error = path + " is cut short: its header announces " + need + ", the file holds " +
                 std::to_string(fileBytes) + " bytes" + (compressed ? " compressed" : "");
        return false;
    }
    Volume v;
    // Create repeats the size checks and can still fail for memory. Its message gains the file
    // name.
    if (!Volume::Create(type, header.nx, header.ny, header.nz, &v, error)) {
        *error = path + ": " + *error;
        return false;
    }
    znzFile file = znzopen(dataPath.c_str(), "rb", compressed);
    if (znz_isnull(file)) {
        *error = "cannot open " + dataPath;
        return false;
    }
    // A failed seek reads nothing, so got stays 0 and the file is reported cut short.
    const bool placed = znzseek(file, offset, SEEK_SET) >= 0;
    const size_t got = placed ? znzread(v.data(), 1, v.bytes(), file) : 0;
    znzclose(file);
    if (got != v.bytes()) {
        *error = path + " is cut short: its header announces " + need +
                 ", the file ends before them";
        return false;
    }
    // Swaps each voxel when the file's byte order differs from the host's. Single-byte u8 voxels
    // need no swap.
    if (header.byteorder != nifti_short_order() && TypeSize(type) > 1)
        nifti_swap_Nbytes(v.bytes() / TypeSize(type), TypeSize(type), v.data());
    *volume = std::move(v);
    return true;
}

}  // namespace

bool ReadNifti(const std::string& path, Volume* volume, std::string* error) {
    // Silences the library's own diagnostics, leaving the messages built here as the only report.
    nifti_set_debug_level(0);
    // The header alone: the library's own voxel reading fills a short file
    // with zeros.
    std::unique_ptr<nifti_image, NiftiFree> image(nifti_image_read(path.c_str(), 0));
    if (!image) {
        *error = "cannot read NIfTI file " + path + " (missing, not NIfTI, or cut inside its header)";
        return false;
    }
    const nifti_image& h = *image;
    VoxelType type;
    const auto refuse = [&](const std::string& why) {
        *error = path + ": " + why;
        return false;
    };
    // dim[0] is the number of dimensions used. Values outside 1 to 7 mean a damaged header.
    if (h.dim[0] < 1 || h.dim[0] > 7)
        return refuse("dim[0] is " + std::to_string(h.dim[0]) +
                      ", not a number of dimensions from 1 to 7");
    // Axes 1 to 3 need at least one voxel, and every axis beyond 3 must be 1. So a 4-D file with a
    // single time point still reads as a volume.
    for (int a = 1; a <= h.dim[0]; ++a)
        if (h.dim[a] < 1 || (a > 3 && h.dim[a] != 1))
            return refuse("dimension " + std::to_string(a) + " is " + std::to_string(h.dim[a]) +
                          "; only 3-D volumes of at least one voxel are supported");
    if (!NiftiType(h.datatype, &type))
        return refuse("only u8, u16, s16 or f32 voxels are supported");
    // CheckSize writes its message into *error, and refuse then prefixes it with the path.
    if (!Volume::CheckSize(type, h.nx, h.ny, h.nz, error)) return refuse(*error);
    return ReadNiftiVoxels(h, type, path, volume, error);
}

bool WriteNifti(const std::string& path, const Volume& volume, std::string* error) {
    if (!CheckOutputPath(path, error)) return false;
    // dim[0] = 3 declares a 3-D image. The unused axes 4 to 7 are 1.
    int dims[8] = {3, volume.width(), volume.height(), volume.depth(), 1, 1, 1, 1};
    nifti_image* image = nifti_make_new_nim(dims, NiftiDatatype(volume.type()), 0);
    if (!image) {
        *error = "cannot create a NIfTI image";
        return false;
    }
    // The image only borrows the volume's voxels for the duration of the write.
    image->data = const_cast<unsigned char*>(volume.data());
    bool named = nifti_set_filenames(image, path.c_str(), 0, 1) == 0;
    if (named) nifti_image_write(image);
    image->data = nullptr;  // the volume owns its voxels
    nifti_image_free(image);
    std::error_code ec;
    // nifti_image_write returns no status, so whether the file exists at path afterwards is the
    // test of success.
    if (!named || !std::filesystem::exists(path, ec)) {
        *error = "cannot write NIfTI file " + path;
        return false;
    }
    return true;
}

}  // namespace lumrapp
