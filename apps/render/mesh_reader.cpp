// SPDX-License-Identifier: Apache-2.0
#include "mesh_reader.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cmath>
#include <fstream>
#include <iterator>

#include "ply_check.h"

namespace lumrapp {

namespace {

// Walks a PLY file (recognised by its first bytes, whatever its name) before
// the importer reads it.
bool CheckBeforeImport(const std::string& path, std::string* error) {
    // Opened in binary mode so that CheckPly sees the bytes unchanged, including any \r
    // characters.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    char magic[3] = {};
    in.read(magic, 3);
    if (in.gcount() == 0) {
        *error = "cannot read " + path + ": the file is empty";
        return false;
    }
    // Fewer than three bytes, or a start other than "ply", leaves the file to the importer
    // unchecked.
    if (in.gcount() < 3 || std::string(magic, 3) != "ply") return true;
    in.seekg(0);
    // After rewinding, the whole file is read into memory for the PLY walk.
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    return CheckPly(bytes.data(), bytes.size(), path, error);
}

bool Finite(const aiVector3D& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

bool ReadMesh(const std::string& path, bool smoothNormals, Mesh* mesh, std::string* error) {
    // The PLY walk runs before the importer, so a damaged PLY file never reaches it.
    if (!CheckBeforeImport(path, error)) return false;
    Assimp::Importer importer;
    // Polygons are split into triangles below, not by the importer: its
    // triangulation step aborts the process on some damaged faces.
    unsigned flags = aiProcess_ValidateDataStructure | aiProcess_JoinIdenticalVertices |
                     aiProcess_PreTransformVertices;
    // Normals are generated only for smooth shading. With flat shading `normals` stays false below
    // and no normals are kept.
    if (smoothNormals) flags |= aiProcess_GenSmoothNormals;
    const aiScene* imported = importer.ReadFile(path, flags);
    // A null scene, a missing root node, or a mesh count without a mesh array counts as a read
    // failure. The importer's own error string gives the reason.
    if (!imported || !imported->mRootNode || (imported->mNumMeshes && !imported->mMeshes)) {
        *error = "cannot read " + path + ": " + importer.GetErrorString();
        return false;
    }
    Mesh result;
    for (unsigned m = 0; m < imported->mNumMeshes; ++m) {
        const aiMesh* part = imported->mMeshes[m];
        // Meshes holding only points or lines are skipped, because they have no surface to render.
        if (!part ||
            !(part->mPrimitiveTypes & (aiPrimitiveType_TRIANGLE | aiPrimitiveType_POLYGON)))
            continue;
        const size_t base = result.vertices.size();
        // The check is written as a subtraction so it cannot overflow itself. The earlier passes
        // keep base at most INT32_MAX.
        if (part->mNumVertices > INT32_MAX - base) {
            *error = path + " holds more vertices than the library's int32 counts reach";
            return false;
        }
        if (part->mNumVertices && !part->mVertices) {
            *error = "cannot read " + path + ": a mesh without vertex positions";
            return false;
        }
        const bool normals = smoothNormals && part->mNormals;
        for (unsigned v = 0; v < part->mNumVertices; ++v) {
            const aiVector3D& p = part->mVertices[v];
            if (!Finite(p)) {
                *error = path + ": vertex " + std::to_string(base + v) +
                         " has a coordinate that is not a finite number";
                return false;
            }
            result.vertices.push_back({p.x, p.y, p.z});
            if (normals) {
                const aiVector3D& n = part->mNormals[v];
                result.normals.push_back({n.x, n.y, n.z});
            }
        }
        for (unsigned f = 0; f < part->mNumFaces && part->mFaces; ++f) {
            const aiFace& face = part->mFaces[f];
            // Points and lines hold no surface.
            if (face.mNumIndices < 3 || !face.mIndices) continue;
            for (unsigned k = 0; k < face.mNumIndices; ++k) {
                // Every corner is range-checked before any triangle of the face is added, so a bad
                // face adds nothing.
                if (face.mIndices[k] >= part->mNumVertices) {
                    *error = "cannot read " + path + ": a face names vertex " +
                             std::to_string(face.mIndices[k]) + " of " +
                             std::to_string(part->mNumVertices);
                    return false;
                }
            }
            // A polygon as a fan of triangles around its first corner.
            for (unsigned k = 1; k + 1 < face.mNumIndices; ++k)
                for (unsigned corner : {0u, k, k + 1})
                    result.triangles.push_back(static_cast<int32_t>(base + face.mIndices[corner]));
            // The library takes four int32 per triangle.
            if (result.triangles.size() / 3 * 4 > INT32_MAX) {
                *error = path + " holds more triangles than the library's int32 counts reach";
                return false;
            }
        }
    }
    if (result.triangles.empty()) {
        *error = path + " holds no triangles";
        return false;
    }
    // Normals are kept only when there is exactly one per vertex. Otherwise they are cleared,
    // which leaves flat shading.
    if (result.normals.size() != result.vertices.size()) result.normals.clear();
    *mesh = std::move(result);
    return true;
}

}  // namespace lumrapp
