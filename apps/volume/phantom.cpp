// SPDX-License-Identifier: Apache-2.0
// A head-like test object: a skull shell, brain tissue, ventricles and a few
// small bright lesions, as nested ellipsoids.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "volume.h"

namespace lumrapp {

namespace {

struct Ellipsoid {
    float cx, cy, cz, rx, ry, rz, value;
};

// Each ellipsoid adds its value to every voxel inside it, so nested shapes sum. For example, a
// point in the skull and brain ellipsoids gets 0.8 - 0.55 = 0.25, and one also inside a ventricle
// gets 0.25 - 0.15 = 0.10. Centres and radii are in the cube from -1 to 1 that spans the volume.
const Ellipsoid kShapes[] = {
    {0.0f, 0.0f, 0.0f, 0.69f, 0.92f, 0.81f, 0.8f},      // skull
    {0.0f, -0.02f, 0.0f, 0.66f, 0.87f, 0.78f, -0.55f},  // brain inside
    {0.22f, 0.0f, 0.0f, 0.11f, 0.31f, 0.22f, -0.15f},   // ventricles
    {-0.22f, 0.0f, 0.0f, 0.16f, 0.41f, 0.28f, -0.15f},
    {0.0f, 0.35f, -0.15f, 0.21f, 0.25f, 0.41f, 0.2f},
    {0.0f, 0.1f, 0.25f, 0.046f, 0.046f, 0.05f, 0.3f},  // lesions
    {-0.08f, -0.6f, -0.1f, 0.046f, 0.023f, 0.05f, 0.3f},
    {0.06f, -0.6f, 0.1f, 0.023f, 0.046f, 0.05f, 0.3f},
};

}  // namespace

bool MakePhantom(VoxelType type, int size, Volume* out, std::string* error) {
    Volume v;
    if (!Volume::Create(type, size, size, size, &v, error)) return false;
    // Full-scale intensity is 255 for u8, 1 for f32, and 4000 for both 16-bit types.
    const double full = type == VoxelType::U8 ? 255 : (type == VoxelType::F32 ? 1 : 4000);
    for (int z = 0; z < size; ++z)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // Voxel centres map into -1..1. For example, at size 64, x = 0 gives 2 * 0.5 / 64
                // - 1 = -0.984375, and x = 63 gives +0.984375.
                float p[3] = {2.0f * (x + 0.5f) / size - 1, 2.0f * (y + 0.5f) / size - 1,
                              2.0f * (z + 0.5f) / size - 1};
                float density = 0;
                for (const Ellipsoid& e : kShapes) {
                    float dx = (p[0] - e.cx) / e.rx, dy = (p[1] - e.cy) / e.ry,
                          dz = (p[2] - e.cz) / e.rz;
                    // The surface counts as inside, since the test is <= 1.
                    if (dx * dx + dy * dy + dz * dz <= 1) density += e.value;
                }
                // The summed density is held to 0..1 before scaling. For example, 0.25 in u8
                // becomes 63.75, which lround makes 64.
                double value = std::clamp(static_cast<double>(density), 0.0, 1.0) * full;
                // This is a voxel index. Each case below scales it by the type's byte size.
                size_t offset = (static_cast<size_t>(z) * size + y) * size + x;
                switch (type) {
                    case VoxelType::U8:
                        v.data()[offset] = static_cast<uint8_t>(std::lround(value));
                        break;
                    case VoxelType::U16: {
                        uint16_t u = static_cast<uint16_t>(std::lround(value));
                        // memcpy stores in host byte order without assuming the buffer is aligned
                        // for the type.
                        std::memcpy(v.data() + offset * 2, &u, 2);
                        break;
                    }
                    case VoxelType::S16: {
                        int16_t s = static_cast<int16_t>(std::lround(value));
                        std::memcpy(v.data() + offset * 2, &s, 2);
                        break;
                    }
                    case VoxelType::F32: {
                        float f = static_cast<float>(value);
                        std::memcpy(v.data() + offset * 4, &f, 4);
                        break;
                    }
                }
            }
    *out = std::move(v);
    return true;
}

}  // namespace lumrapp
