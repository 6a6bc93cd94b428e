// SPDX-License-Identifier: Apache-2.0
// A walk over a PLY file before the importer reads it. The importer trusts
// the header: a file cut inside its header makes it loop, one cut inside its
// data makes it read past the end, and a face naming a vertex the file does
// not hold makes it index past its arrays. The walk reads the header, then
// every element the header announces, and refuses a file that ends early,
// has unparsable values or faces with vertex numbers out of range.
#pragma once

#include <cstddef>
#include <string>

namespace lumrapp {

// True when `bytes` (the whole file, named `name` in messages) is a PLY file
// whose data match its header; false with a message in *error otherwise.
// Data that do not start with "ply" are not checked (true).
bool CheckPly(const char* bytes, size_t size, const std::string& name, std::string* error);

}  // namespace lumrapp
