// SPDX-License-Identifier: Apache-2.0
#include "output_path.h"

#include <filesystem>

namespace lumrapp {

namespace fs = std::filesystem;

bool CheckOutputPath(const std::string& path, std::string* error) {
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    // An empty path or an existing folder cannot be opened as a file. The error_code overload
    // treats a failed status query as "not a folder" instead of throwing.
    if (path.empty() || fs::is_directory(path, ec)) {
        *error = "output '" + path + "' is not a file name";
        return false;
    }
    // A bare file name has an empty parent, which means the current folder, and it is accepted
    // without a check.
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        *error = "cannot write " + path + ": folder " + parent.string() + " does not exist";
        return false;
    }
    return true;
}

bool PrepareDefaultOutput(const std::string& path, std::string* error) {
    const fs::path parent = fs::path(path).parent_path();
    std::error_code ec;
    // create_directories does nothing and reports no error when the folders already exist. An
    // error from it ends the call before the path check.
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) {
        *error = "cannot create folder " + parent.string() + ": " + ec.message();
        return false;
    }
    return CheckOutputPath(path, error);
}

}  // namespace lumrapp
