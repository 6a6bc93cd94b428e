// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "test_util.h"

namespace lumrtest {

std::string MeshPath(const std::string& name) {
    const char* folder = std::getenv("LUMR_MESH_DIR");
    // A LUMR_MESH_DIR that is unset or set to an empty string falls back to the folder compiled in
    // as LUMR_MESH_DIR.
    return std::string(folder && *folder ? folder : LUMR_MESH_DIR) + "/" + name + ".ply";
}

std::string MeshMissing(const std::string& name) {
    return "mesh " + MeshPath(name) +
           " missing or unreadable: fetch the test meshes with `make meshes` "
           "(tools/fetch_meshes.py)";
}

bool LoadPly(const std::string& path, Mesh* mesh) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    long vertexCount = -1, faceCount = -1;
    bool binaryLittleEndian = false;
    while (std::getline(in, line)) {
        // Drops a trailing carriage return so header lines written with CRLF endings still match
        // the keywords.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "format") {
            std::string format;
            words >> format;
            binaryLittleEndian = format == "binary_little_endian";
        } else if (word == "element") {
            std::string kind;
            long count;
            // Only the vertex and face counts are kept and other elements are ignored; an element
            // that never appears leaves its count at -1, which is rejected below.
            words >> kind >> count;
            if (kind == "vertex") vertexCount = count;
            if (kind == "face") faceCount = count;
        } else if (word == "end_header") {
            break;
        }
    }
    // The header loop stops at end_header or at end of file; ASCII and big-endian formats are
    // rejected here.
    if (!binaryLittleEndian || vertexCount < 0 || faceCount < 0) return false;
    mesh->vertices.resize(static_cast<size_t>(vertexCount));
    // Vertex records are read raw, so the file's vertex properties must match the Point3D layout
    // byte for byte.
    in.read(reinterpret_cast<char*>(mesh->vertices.data()),
            static_cast<std::streamsize>(vertexCount * sizeof(Point3D)));
    // Four words per triangle; the fourth stays 0.
    mesh->indices.assign(static_cast<size_t>(faceCount) * 4, 0);
    for (long f = 0; f < faceCount; ++f) {
        unsigned char n = 0;
        int32_t corners[3];
        in.read(reinterpret_cast<char*>(&n), 1);
        // Only three-corner faces are accepted, so a single quad fails the whole load.
        if (n != 3) return false;
        in.read(reinterpret_cast<char*>(corners), sizeof corners);
        for (int k = 0; k < 3; ++k) {
            if (corners[k] < 0 || corners[k] >= vertexCount) return false;
            mesh->indices[static_cast<size_t>(f) * 4 + k] = corners[k];
        }
    }
    // Any short read leaves the stream failed, so a truncated file returns false here even after
    // its faces were parsed.
    return static_cast<bool>(in);
}

}  // namespace lumrtest
