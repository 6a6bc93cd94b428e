// SPDX-License-Identifier: Apache-2.0
// Output paths of the host programs, checked before any work starts so that
// a typing mistake in a folder name ends at once, not after the computation,
// and never with a folder made up from it.
#pragma once

#include <string>

namespace lumrapp {

// True when `path` names a file that can be created: its folder exists and
// the path is not itself a folder. False with a message otherwise.
bool CheckOutputPath(const std::string& path, std::string* error);

// Creates the folder of a default output path (out/...) when it is missing,
// then checks the path as above.
bool PrepareDefaultOutput(const std::string& path, std::string* error);

}  // namespace lumrapp
