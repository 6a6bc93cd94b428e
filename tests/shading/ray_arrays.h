// SPDX-License-Identifier: Apache-2.0
// Per-ray arrays for the shading tests. Every array lives in its own 64-byte
// aligned block and is viewed from an element offset: offset 0 gives aligned
// starts (the four-wide paths), offset 1 misaligns every start.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "lumr.h"
#include "test_util.h"

namespace shadingtest {

using lumrtest::AlignedVector;
using lumrtest::Bits;

template <class T>
struct RayArray {
    AlignedVector<T> block;
    int offset;
    RayArray(int count, int offset, T fill = T())
        : block(static_cast<size_t>(count + offset), fill), offset(offset) {}
    T* data() { return block.data() + offset; }
    T& operator[](int i) { return block[static_cast<size_t>(offset + i)]; }
    const T& operator[](int i) const { return block[static_cast<size_t>(offset + i)]; }
};

struct RayPlanes {
    RayArray<float> x, y, z;
    RayPlanes(int count, int offset, float fill = 0.0f)
        : x(count, offset, fill), y(count, offset, fill), z(count, offset, fill) {}
    Vec3Planes view() { return {x.data(), y.data(), z.data()}; }
    RayArray<float>& operator[](int k) { return k == 0 ? x : (k == 1 ? y : z); }
    void set(int i, float vx, float vy, float vz) {
        x[i] = vx;
        y[i] = vy;
        z[i] = vz;
    }
};

inline void FillUniform(RayArray<float>& a, int count, std::mt19937& rng, float lo, float hi) {
    std::uniform_real_distribution<float> value(lo, hi);
    for (int i = 0; i < count; ++i) a[i] = value(rng);
}

inline void FillUniform(RayPlanes& p, int count, std::mt19937& rng, float lo, float hi) {
    for (int k = 0; k < 3; ++k) FillUniform(p[k], count, rng, lo, hi);
}

// Triangle indices below `triangles`, a third of them misses (-1 or another
// negative value), and every fourth group of four a whole group of misses.
inline RayArray<int32_t> RandomIndices(int count, int offset, int triangles, std::mt19937& rng) {
    RayArray<int32_t> index(count, offset);
    std::uniform_int_distribution<int32_t> pick(-triangles / 2, triangles - 1);
    for (int i = 0; i < count; ++i) {
        int32_t t = pick(rng);
        if (t < 0) t = (t % 2 == 0) ? -1 : -7;
        index[i] = (i / 4) % 4 == 3 ? -1 : t;
    }
    return index;
}

// Bit-for-bit comparison of count floats, naming the first difference.
inline ::testing::AssertionResult SameBits(const float* actual, const float* expected,
                                           int count) {
    for (int i = 0; i < count; ++i)
        if (Bits(actual[i]) != Bits(expected[i]))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << actual[i] << " (0x" << std::hex
                   << Bits(actual[i]) << ") instead of " << expected[i] << " (0x"
                   << Bits(expected[i]) << ")";
    return ::testing::AssertionSuccess();
}

// True when the two float sequences differ somewhere: shows that data tell
// two rounding orders apart.
inline bool AnyDifference(const float* a, const float* b, int count) {
    for (int i = 0; i < count; ++i)
        if (Bits(a[i]) != Bits(b[i])) return true;
    return false;
}

// Which path a test case expects: aligned starts and a count that is a
// multiple of 4 select the four-wide path.
struct PathCase {
    int count;
    int offset;
    bool fourWide() const { return offset == 0 && count % 4 == 0; }
};

}  // namespace shadingtest
