// SPDX-License-Identifier: Apache-2.0
// lumr-render's mesh reader (the PLY walk, then the importer) on any bytes:
// it must return a message or a mesh whose triangles name its own vertices
// and whose coordinates are finite, never crash or hang. The input is a .ply
// file when it starts like one, an .obj file otherwise.
#include <cmath>
#include <cstring>

#include "fuzz_files.h"
#include "mesh_reader.h"

using lumrfuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool ply = size >= 3 && std::memcmp(data, "ply", 3) == 0;
    lumrfuzz::TempFile file(data, size, ply ? ".ply" : ".obj");
    lumrapp::Mesh mesh;
    std::string error;
    if (!lumrapp::ReadMesh(file.path(), true, &mesh, &error)) {
        Require(!error.empty(), "a refused mesh comes with a message");
        return 0;
    }
    Require(!mesh.triangles.empty() && mesh.triangles.size() % 3 == 0, "whole triangles");
    for (int32_t v : mesh.triangles)
        Require(v >= 0 && static_cast<size_t>(v) < mesh.vertices.size(), "vertex numbers in range");
    for (const Point3D& p : mesh.vertices)
        Require(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z), "finite vertices");
    Require(mesh.normals.empty() || mesh.normals.size() == mesh.vertices.size(),
            "one normal per vertex or none");
    return 0;
}
