// SPDX-License-Identifier: Apache-2.0
// A mesh file as a scene: every mesh of the file becomes triangles of one
// material, standing on a reflective floor.
#include <algorithm>

#include "mesh_reader.h"
#include "scene.h"

namespace lumrapp {

bool LoadMeshScene(const std::string& path, bool flat, Scene* scene, std::string* error) {
    Mesh mesh;
    if (!ReadMesh(path, !flat, &mesh, error)) return false;
    *scene = Scene();
    SceneBuilder builder(scene);
    int32_t surface = builder.addMaterial({{0.78f, 0.74f, 0.68f}, 0.0f});
    scene->vertices = std::move(mesh.vertices);
    scene->vertexNormals = std::move(mesh.normals);
    for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
        scene->indices.insert(scene->indices.end(), {mesh.triangles[t], mesh.triangles[t + 1],
                                                     mesh.triangles[t + 2], 0});
        scene->triangleMaterial.push_back(surface);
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
