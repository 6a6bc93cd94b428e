// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the test suites.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lumr.h"

namespace lumrtest {

#ifndef LUMR_SLOW_BUILD
#define LUMR_SLOW_BUILD 0
#endif
// True in the sanitizer and emulated i386 builds, where large sweeps should
// use smaller inputs (the small mesh rather than the largest one, say).
constexpr bool kSlowBuild = LUMR_SLOW_BUILD != 0;

// Every interpolation code of the volume operations.
constexpr int32_t kInterpolationCodes[] = {InterpNearest,         InterpTrilinear,
                                           InterpCubicLagrange,   InterpCubicBSpline,
                                           InterpCubicCatmullRom, InterpCubicB50C30};

inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline float FromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// std::vector storage aligned to 64 bytes, for the four-wide paths.
template <class T>
struct AlignedAllocator {
    using value_type = T;
    AlignedAllocator() = default;
    template <class U>
    AlignedAllocator(const AlignedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        std::size_t bytes = (n * sizeof(T) + 63) & ~std::size_t(63);
        void* p = std::aligned_alloc(64, bytes ? bytes : 64);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { std::free(p); }
    template <class U>
    bool operator==(const AlignedAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const AlignedAllocator<U>&) const {
        return false;
    }
};

template <class T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// A triangle mesh in the library's layout: Point3D vertices and four int32
// per triangle (the fourth word unused).
struct Mesh {
    std::vector<Point3D> vertices;
    std::vector<int32_t> indices;
    int32_t triangleCount() const { return static_cast<int32_t>(indices.size() / 4); }
    int32_t vertexCount() const { return static_cast<int32_t>(vertices.size()); }
};

// Path of one of the real test meshes, e.g. MeshPath("bunny"): in the folder
// $LUMR_MESH_DIR names, else the one tools/fetch_meshes.py filled at configure.
std::string MeshPath(const std::string& name);
// The failure message for a mesh that is missing or unreadable: names the
// file and the command that fetches it.
std::string MeshMissing(const std::string& name);
// Reads a binary little-endian PLY of triangles (float x, y, z vertices;
// uchar-int face lists). Returns false when the file is missing or malformed.
bool LoadPly(const std::string& path, Mesh* mesh);

}  // namespace lumrtest
