// SPDX-License-Identifier: Apache-2.0
// Mesh files through the importer library: every mesh of the file becomes
// triangles of one material, standing on a reflective floor.
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>

#include "scene.h"

namespace lumrapp {

bool LoadMeshScene(const std::string& path, bool flat, Scene* scene, std::string* error) {
    Assimp::Importer importer;
    unsigned flags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                     aiProcess_PreTransformVertices | aiProcess_SortByPType;
    if (!flat) flags |= aiProcess_GenSmoothNormals;
    const aiScene* imported = importer.ReadFile(path, flags);
    if (!imported || !imported->mRootNode) {
        *error = "cannot read " + path + ": " + importer.GetErrorString();
        return false;
    }
    *scene = Scene();
    SceneBuilder builder(scene);
    int32_t surface = builder.addMaterial({{0.78f, 0.74f, 0.68f}, 0.0f});
    for (unsigned m = 0; m < imported->mNumMeshes; ++m) {
        const aiMesh* mesh = imported->mMeshes[m];
        if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
        int32_t base = scene->vertexCount();
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D& p = mesh->mVertices[v];
            scene->vertices.push_back({p.x, p.y, p.z});
            if (!flat && mesh->mNormals) {
                const aiVector3D& n = mesh->mNormals[v];
                scene->vertexNormals.push_back({n.x, n.y, n.z});
            }
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) continue;
            scene->indices.insert(scene->indices.end(),
                                  {base + static_cast<int32_t>(face.mIndices[0]),
                                   base + static_cast<int32_t>(face.mIndices[1]),
                                   base + static_cast<int32_t>(face.mIndices[2]), 0});
            scene->triangleMaterial.push_back(surface);
        }
    }
    if (scene->triangleCount() == 0) {
        *error = path + " holds no triangles";
        return false;
    }
    bool smooth = scene->vertexNormals.size() == scene->vertices.size();
    if (!smooth) scene->vertexNormals.clear();

    // A floor under the mesh and the lights above its front; the camera frames
    // the mesh alone.
    scene->framedVertices = scene->vertexCount();
    Vec3 lo, hi;
    scene->bounds(&lo, &hi);
    Vec3 size = hi - lo, centre = (lo + hi) * 0.5f;
    float extent = std::max({size.x, size.y, size.z});
    int32_t floor = builder.addMaterial({{0.5f, 0.52f, 0.56f}, 0.3f});
    float fx = extent * 1.5f, fy = lo.y;
    builder.addQuad({centre.x - fx, fy, centre.z + fx}, {centre.x + fx, fy, centre.z + fx},
                    {centre.x + fx, fy, centre.z - fx}, {centre.x - fx, fy, centre.z - fx}, floor);
    if (!smooth) scene->vertexNormals.clear();
    float l = extent * 1.2f;
    scene->lights.push_back(
        {centre + Vec3{-0.8f * l, 1.2f * l, 1.0f * l}, Vec3{1, 0.95f, 0.85f} * (2.2f * l)});
    scene->lights.push_back(
        {centre + Vec3{1.0f * l, 0.6f * l, 0.6f * l}, Vec3{0.45f, 0.5f, 0.65f} * (2.2f * l)});
    return true;
}

}  // namespace lumrapp
