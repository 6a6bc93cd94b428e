// SPDX-License-Identifier: Apache-2.0
// The pieces of the seeded cross-level workload. Each prints one line per
// case: its name, the status and a hash of every output byte, so that runs
// at two levels compare line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "lumr.h"
#include "test_util.h"

namespace lumrtest {

inline uint64_t Hash(const void* data, size_t bytes, uint64_t h = 1469598103934665603ull) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
template <class T>
uint64_t Hash(const AlignedVector<T>& v, uint64_t h = 1469598103934665603ull) {
    return Hash(v.data(), v.size() * sizeof(T), h);
}

// A seeded voxel value: the integer types over their whole range, where
// roundings differ most.
template <class T>
T SeededValue(std::mt19937* rng) {
    if (sizeof(T) == 4) return T(float((*rng)() >> 20) * 0.37f);
    return T((*rng)() >> (32 - 8 * sizeof(T)));
}

// One line of the workload's output. The outputs are hashed by a callable so
// that they are read after the operation has run (the order in which a
// call's arguments are evaluated is unspecified).
template <class HashOutputs>
void Print(const std::string& name, Status status, HashOutputs hashOutputs) {
    std::printf("%s status%d %016llx\n", name.c_str(), int(status),
                (unsigned long long)hashOutputs());
}

// Scene set-up (records, box, kd-tree bytes, triangle normals) and every
// shading operation.
void SceneAndShadingWorkload(std::mt19937* rng);
// SH bands and the forward and inverse transforms.
void SHTransformWorkload(std::mt19937* rng);
// The 16u and 32f resizes, the resize sizing queries and the filter.
void VolumeWorkload(std::mt19937* rng);

}  // namespace lumrtest
