// SPDX-License-Identifier: Apache-2.0
// Triangle meshes from files through the importer library (OBJ, PLY, glTF
// and its other formats). A damaged file ends in a message, never in a crash,
// a hang or made-up geometry: PLY files are walked before the importer sees
// them (ply_check.h), the importer validates what it builds, and the result
// is checked again (vertex numbers in range, finite coordinates, counts that
// fit the library's int32 arguments).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lumr.h"

namespace lumrapp {

struct Mesh {
    std::vector<Point3D> vertices;
    std::vector<Point3D> normals;    // one per vertex, or empty
    std::vector<int32_t> triangles;  // three vertex numbers per triangle
};

// Every triangle of every mesh in the file at `path`, in one Mesh; smooth
// vertex normals are generated when `smoothNormals`. False with a message
// naming the file in *error when it cannot be read, is damaged or holds no
// triangles.
bool ReadMesh(const std::string& path, bool smoothNormals, Mesh* mesh, std::string* error);

}  // namespace lumrapp
