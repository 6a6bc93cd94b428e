// SPDX-License-Identifier: Apache-2.0
// The file readers of the host programs take paths: the fuzz targets write
// each input to a file of the process's own and pass its name.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumrfuzz {

class TempFile {
public:
    // `suffix` picks the reader (".ply", ".nii.gz", ...).
    TempFile(const uint8_t* data, size_t size, const std::string& suffix) {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/lumr-fuzz-" +
                std::to_string(getpid()) + suffix;
        FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
            std::perror(path_.c_str());
            std::abort();
        }
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Stops the run when a reader's promise is broken.
inline void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

}  // namespace lumrfuzz
