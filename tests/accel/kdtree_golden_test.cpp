// SPDX-License-Identifier: Apache-2.0
// The trees of the real meshes, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lumr.h"
#include "test_util.h"

using namespace lumrtest;

namespace {

// FNV-1a, 64 bits, over the size and the bytes of a tree.
uint64_t TreeDigest(const KDTreeNode* tree, int32_t size) {
    uint64_t h = 0xcbf29ce484222325u;
    auto mix = [&h](uint8_t b) {
        h ^= b;
        h *= 0x100000001b3u;
    };
    for (int k = 0; k < 4; ++k) mix(static_cast<uint8_t>(uint32_t(size) >> (8 * k)));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(tree);
    for (int32_t i = 0; i < size; ++i) mix(bytes[i]);
    return h;
}

// The box of the lower-left-front part of a mesh, cutting through it.
BoundBox LowerPart(const Mesh& mesh) {
    BoundBox box = {{mesh.vertices[0].x, mesh.vertices[0].y, mesh.vertices[0].z},
                    {mesh.vertices[0].x, mesh.vertices[0].y, mesh.vertices[0].z}};
    for (const Point3D& p : mesh.vertices) {
        const float c[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], c[a]);
            box.max[a] = std::max(box.max[a], c[a]);
        }
    }
    for (int a = 0; a < 3; ++a) {
        box.max[a] = box.min[a] + (box.max[a] - box.min[a]) * 0.6f;
        box.min[a] -= 1.0f;
    }
    return box;
}

}  // namespace

// The trees of the real meshes, by digest. They were recorded from builds
// whose layout, coverage and determinism the structural tests check; a
// change in how the build manages its working memory must leave every byte
// as it is.
TEST(KDTreeGolden, RealMeshTreesAreUnchanged) {
    struct Case {
        uint32_t depth;
        float factor;
        bool clip;
        uint64_t digest;
    };
    struct MeshCases {
        const char* name;
        std::vector<Case> cases;
    } meshes[] = {
        {"homer",
         {{50, 0.5f, false, 0x4dbec3be3ac5816fu},
          {20, 1.0f, false, 0xe62a9a48162aa33au},
          {50, 0.0f, true, 0xc30988e0caf1f3ccu},
          {50, 1.0f, true, 0xcc8a594a6a037b1cu}}},
        {"bunny",
         {{50, 0.5f, false, 0x59b0a95eb739330fu},
          {20, 1.0f, false, 0x5ecb3ddad476a8fdu},
          {50, 0.5f, true, 0x9745b04a361cc942u},
          {50, 1.0f, true, 0x6467c398b495056du}}},
    };
    for (const MeshCases& m : meshes) {
        Mesh mesh;
        if (!LoadPly(MeshPath(m.name), &mesh)) FAIL() << MeshMissing(m.name);
        const BoundBox box = LowerPart(mesh);
        for (const Case& c : m.cases) {
            const KDTreeBuildParams p = {KDTreeBuildSAH, c.depth, c.factor, 512,
                                         c.clip ? &box : nullptr};
            KDTreeNode* tree = nullptr;
            int32_t size = 0;
            ASSERT_EQ(lumrKDTreeBuildAlloc(&tree, mesh.vertices.data(), mesh.indices.data(),
                                           mesh.vertexCount(), mesh.triangleCount(), &size, &p),
                      StatusOk);
            const uint64_t digest = TreeDigest(tree, size);
            lumrKDTreeFree(tree);
            EXPECT_EQ(digest, c.digest) << m.name << " depth " << c.depth << " factor " << c.factor
                                        << (c.clip ? " clipped" : "");
        }
    }
}
