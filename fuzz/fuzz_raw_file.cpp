// SPDX-License-Identifier: Apache-2.0
// lumr-volume's raw reader: the first four bytes of the input give the voxel
// type and a size of up to 16 voxels a side (0 included, which is refused),
// the rest is the file. The read must succeed exactly when the file holds
// the volume, and then return its bytes.
#include <cstring>

#include "fuzz_files.h"
#include "volume.h"

using lumrfuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const lumrapp::VoxelType types[] = {lumrapp::VoxelType::U8, lumrapp::VoxelType::U16,
                                        lumrapp::VoxelType::S16, lumrapp::VoxelType::F32};
    const lumrapp::VoxelType type = types[data[0] % 4];
    const int w = data[1] % 17, h = data[2] % 17, d = data[3] % 17;
    lumrfuzz::TempFile file(data + 4, size - 4, ".raw");
    lumrapp::Volume volume;
    std::string error;
    const bool read = lumrapp::ReadRaw(file.path(), type, w, h, d, &volume, &error);
    const size_t needed = static_cast<size_t>(w) * h * d * lumrapp::TypeSize(type);
    Require(read == (needed > 0 && size - 4 >= needed), "read exactly when the file holds it");
    Require(read || !error.empty(), "a refused file comes with a message");
    if (read)
        Require(volume.bytes() == needed && std::memcmp(volume.data(), data + 4, needed) == 0,
                "the file's voxels");
    return 0;
}
