// SPDX-License-Identifier: Apache-2.0
// The scene the renderer draws: one triangle mesh in the library's layout,
// a material per triangle, point lights and a camera.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lumr.h"

namespace lumrapp {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b);
Vec3 Cross(Vec3 a, Vec3 b);
Vec3 Normalize(Vec3 a);
float Length(Vec3 a);

struct Material {
    Vec3 colour{0.8f, 0.8f, 0.8f};
    float reflectivity = 0.0f;  // fraction of light carried by the mirror bounce
};

struct Light {
    Vec3 position;
    Vec3 colour{1, 1, 1};  // intensity per channel at distance 1
};

struct Camera {
    Vec3 eye{0, 0, 5};
    Vec3 target{0, 0, 0};
    Vec3 up{0, 1, 0};
    float verticalFovDegrees = 45.0f;
};

struct Scene {
    std::vector<Point3D> vertices;
    std::vector<Point3D> vertexNormals;  // empty: flat shading
    std::vector<int32_t> indices;        // four int32 per triangle
    std::vector<int32_t> triangleMaterial;
    std::vector<Material> materials;
    std::vector<Light> lights;
    Camera camera;
    // Vertices 0 .. framedVertices - 1 are what the camera frames (0: all).
    int32_t framedVertices = 0;

    int32_t triangleCount() const { return static_cast<int32_t>(indices.size() / 4); }
    int32_t vertexCount() const { return static_cast<int32_t>(vertices.size()); }
    // Box of the framed vertices.
    void bounds(Vec3* lo, Vec3* hi) const;
};

// Builds scenes programmatically: every addition appends vertices, normals
// and triangles with one material.
class SceneBuilder {
public:
    explicit SceneBuilder(Scene* scene) : scene_(scene) {}
    int32_t addMaterial(const Material& m);
    // A quad with corners a, b, c, d (counter-clockwise seen from the front).
    void addQuad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, int32_t material);
    void addSphere(Vec3 centre, float radius, int slices, int stacks, int32_t material);
    void addTorus(Vec3 centre, float major, float minor, int rings, int sides, int32_t material);
    void addBox(Vec3 lo, Vec3 hi, int32_t material);

private:
    int32_t addVertex(Vec3 p, Vec3 n);
    void addTriangle(int32_t a, int32_t b, int32_t c, int32_t material);
    Scene* scene_;
};

// The built-in scene: a room with a reflective floor, a few tessellated
// objects and two lights.
Scene MakeBuiltinScene();

// Loads a mesh with the importer (OBJ, PLY, glTF, ...); smooth normals are
// generated unless `flat`. Places it on a reflective floor, adds two lights
// and frames the camera on it. Returns false and sets *error on failure.
bool LoadMeshScene(const std::string& path, bool flat, Scene* scene, std::string* error);

// Points the camera at the box of the framed vertices from the front (+z), so
// that the whole box fits the field of view.
void FrameCamera(Scene* scene, float aspect);

}  // namespace lumrapp
