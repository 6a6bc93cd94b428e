// SPDX-License-Identifier: Apache-2.0
// lumr-volume's NIfTI reader on any bytes (a .nii.gz file when they start
// with the gzip signature, a .nii file otherwise): it must return a message
// or a whole volume, never crash, hang or read past the file.
#include "fuzz_files.h"
#include "volume.h"

using lumrfuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool gz = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    lumrfuzz::TempFile file(data, size, gz ? ".nii.gz" : ".nii");
    lumrapp::Volume volume;
    std::string error;
    if (!lumrapp::ReadNifti(file.path(), &volume, &error)) {
        Require(!error.empty(), "a refused file comes with a message");
        return 0;
    }
    Require(volume.width() >= 1 && volume.height() >= 1 && volume.depth() >= 1, "a volume");
    Require(volume.bytes() == static_cast<size_t>(volume.planeStep()) * volume.depth(),
            "every voxel held");
    // An uncompressed file holds every voxel it gives.
    Require(gz || volume.bytes() <= size, "no voxel made up");
    return 0;
}
