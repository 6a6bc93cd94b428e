// SPDX-License-Identifier: Apache-2.0
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumrapp {

float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
// A zero vector is returned unchanged rather than divided by zero.
Vec3 Normalize(Vec3 a) {
    float l = Length(a);
    return l > 0 ? a * (1.0f / l) : a;
}

void Scene::bounds(Vec3* lo, Vec3* hi) const {
    const float inf = std::numeric_limits<float>::infinity();
    *lo = {inf, inf, inf};
    *hi = {-inf, -inf, -inf};
    // With framedVertices > 0 only the leading vertices count, so anything appended after them
    // does not change the box. An empty set leaves lo at +inf and hi at -inf.
    size_t count = framedVertices > 0 ? static_cast<size_t>(framedVertices) : vertices.size();
    for (size_t i = 0; i < count; ++i) {
        const Point3D& p = vertices[i];
        lo->x = std::min(lo->x, p.x), lo->y = std::min(lo->y, p.y), lo->z = std::min(lo->z, p.z);
        hi->x = std::max(hi->x, p.x), hi->y = std::max(hi->y, p.y), hi->z = std::max(hi->z, p.z);
    }
}

int32_t SceneBuilder::addMaterial(const Material& m) {
    scene_->materials.push_back(m);
    return static_cast<int32_t>(scene_->materials.size() - 1);
}

int32_t SceneBuilder::addVertex(Vec3 p, Vec3 n) {
    // Positions and normals are pushed together so they stay index-aligned; every builder vertex
    // has a normal.
    scene_->vertices.push_back({p.x, p.y, p.z});
    scene_->vertexNormals.push_back({n.x, n.y, n.z});
    return static_cast<int32_t>(scene_->vertices.size() - 1);
}

void SceneBuilder::addTriangle(int32_t a, int32_t b, int32_t c, int32_t material) {
    // Each triangle takes four int32 entries, and the fourth is written as 0.
    scene_->indices.insert(scene_->indices.end(), {a, b, c, 0});
    scene_->triangleMaterial.push_back(material);
}

void SceneBuilder::addQuad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, int32_t material) {
    // The library's triangle normal is (V0 - V2) x (V1 - V2): corners are
    // ordered so that it points to the front.
    Vec3 n = Normalize(Cross(b - a, c - a));
    // The four corners get their own new vertices sharing one normal, so a quad shades flat even
    // through vertex normals.
    int32_t ia = addVertex(a, n), ib = addVertex(b, n), ic = addVertex(c, n), id = addVertex(d, n);
    addTriangle(ia, ib, ic, material);
    addTriangle(ia, ic, id, material);
}

void SceneBuilder::addBox(Vec3 lo, Vec3 hi, int32_t material) {
    Vec3 p[8];
    for (int i = 0; i < 8; ++i)
        p[i] = {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    addQuad(p[4], p[5], p[7], p[6], material);  // +z
    addQuad(p[1], p[0], p[2], p[3], material);  // -z
    addQuad(p[5], p[1], p[3], p[7], material);  // +x
    addQuad(p[0], p[4], p[6], p[2], material);  // -x
    addQuad(p[6], p[7], p[3], p[2], material);  // +y
    addQuad(p[0], p[1], p[5], p[4], material);  // -y
}

// A grid of (stacks + 1) × (slices + 1) vertices with a duplicated seam column and pole rows. At
// 48×24 that is 1225 vertices.
void SceneBuilder::addSphere(Vec3 centre, float radius, int slices, int stacks, int32_t material) {
    const float pi = 3.14159265358979f;
    int32_t first = static_cast<int32_t>(scene_->vertices.size());
    for (int j = 0; j <= stacks; ++j) {
        float theta = pi * j / stacks;
        for (int i = 0; i <= slices; ++i) {
            float phi = 2 * pi * i / slices;
            // θ = 0 is the +y pole. The vector is unit length since sin²θ(cos²φ + sin²φ) + cos²θ =
            // 1.
            Vec3 n{std::sin(theta) * std::cos(phi), std::cos(theta),
                   -std::sin(theta) * std::sin(phi)};
            addVertex(centre + n * radius, n);
        }
    }
    auto at = [&](int i, int j) { return first + j * (slices + 1) + i; };
    for (int j = 0; j < stacks; ++j)
        for (int i = 0; i < slices; ++i) {
            // The first triangle is skipped on the top band and the second on the bottom band,
            // where two of their corners are the same pole point. This gives 48 × (2·24 - 2) =
            // 2208 triangles.
            if (j > 0) addTriangle(at(i, j), at(i, j + 1), at(i + 1, j), material);
            if (j < stacks - 1) addTriangle(at(i + 1, j), at(i, j + 1), at(i + 1, j + 1), material);
        }
}

void SceneBuilder::addTorus(Vec3 centre, float major, float minor, int rings, int sides,
                            int32_t material) {
    const float pi = 3.14159265358979f;
    int32_t first = static_cast<int32_t>(scene_->vertices.size());
    for (int j = 0; j <= rings; ++j) {
        float u = 2 * pi * j / rings;
        Vec3 ring{std::cos(u), 0, std::sin(u)};
        for (int i = 0; i <= sides; ++i) {
            float v = 2 * pi * i / sides;
            // ring is a horizontal unit vector, so ring·cos v + y·sin v is also unit length and
            // serves directly as the normal.
            Vec3 n = ring * std::cos(v) + Vec3{0, std::sin(v), 0};
            addVertex(centre + ring * major + n * minor, n);
        }
    }
    auto at = [&](int i, int j) { return first + j * (sides + 1) + i; };
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < sides; ++i) {
            addTriangle(at(i, j), at(i + 1, j), at(i, j + 1), material);
            addTriangle(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), material);
        }
}

void FrameCamera(Scene* scene, float aspect) {
    Vec3 lo, hi;
    scene->bounds(&lo, &hi);
    Vec3 centre = (lo + hi) * 0.5f;
    // The box's half diagonal is the radius of a sphere that holds every framed vertex.
    float radius = Length(hi - lo) * 0.5f;
    const float pi = 3.14159265358979f;
    float fov = scene->camera.verticalFovDegrees * pi / 180.0f;
    // The narrower of the vertical and horizontal fields of view. At 50 degrees and aspect 4/3 the
    // horizontal one is about 63.7 degrees, so 50 is used.
    float fit = std::min(fov, 2 * std::atan(std::tan(fov / 2) * aspect));
    // At r / sin(fit/2) the sphere just touches the view cone, and 1.05 adds a margin. With 50
    // degrees that is about 2.48 r.
    float distance = radius / std::sin(fit / 2) * 1.05f;
    scene->camera.target = centre;
    // Looks from the front, a little to the right and above the centre.
    scene->camera.eye = centre + Normalize(Vec3{0.35f, 0.3f, 1.0f}) * distance;
    scene->camera.up = {0, 1, 0};
}

Scene MakeBuiltinScene() {
    Scene scene;
    SceneBuilder b(&scene);
    // Materials are numbered in order from 0, so the floor is material 0.
    int32_t floor = b.addMaterial({{0.55f, 0.55f, 0.6f}, 0.35f});
    int32_t wall = b.addMaterial({{0.75f, 0.72f, 0.65f}, 0.0f});
    int32_t red = b.addMaterial({{0.8f, 0.2f, 0.15f}, 0.0f});
    int32_t green = b.addMaterial({{0.2f, 0.65f, 0.3f}, 0.0f});
    int32_t chrome = b.addMaterial({{0.9f, 0.9f, 0.95f}, 0.7f});
    int32_t gold = b.addMaterial({{0.85f, 0.65f, 0.25f}, 0.15f});

    const float w = 4.0f, h = 3.0f, d = 4.0f;
    // The floor reaches twice as far forward as back, under the camera at z = 7.5.
    b.addQuad({-w, 0, 2 * d}, {w, 0, 2 * d}, {w, 0, -d}, {-w, 0, -d}, floor);  // floor, facing +y
    b.addQuad({-w, 0, -d}, {w, 0, -d}, {w, h, -d}, {-w, h, -d}, wall);         // back wall
    b.addQuad({-w, 0, d}, {-w, 0, -d}, {-w, h, -d}, {-w, h, d}, red);          // left wall
    b.addQuad({w, 0, -d}, {w, 0, d}, {w, h, d}, {w, h, -d}, green);            // right wall
    b.addSphere({-1.5f, 1.0f, -0.5f}, 1.0f, 48, 24, chrome);
    b.addTorus({1.6f, 0.45f, 0.4f}, 0.9f, 0.35f, 48, 24, gold);
    b.addBox({0.3f, 0.0f, -2.6f}, {1.5f, 1.8f, -1.4f}, wall);

    // Intensities above 1 because they hold at distance 1 and fall off with the square of the
    // distance.
    scene.lights.push_back({{-2.0f, 2.7f, 2.5f}, {3.2f, 3.0f, 2.6f}});
    scene.lights.push_back({{3.0f, 2.5f, 0.5f}, {0.9f, 1.1f, 1.5f}});
    scene.camera.eye = {0.0f, 1.9f, 7.5f};
    scene.camera.target = {0.0f, 0.9f, -1.0f};
    scene.camera.verticalFovDegrees = 50.0f;
    return scene;
}

}  // namespace lumrapp
