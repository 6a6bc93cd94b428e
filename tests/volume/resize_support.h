// SPDX-License-Identifier: Apache-2.0
// Volumes in both layouts and a resize call helper for the resize tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <type_traits>
#include <vector>

#include "lumr.h"
#include "lumr.hpp"

namespace resizetest {

// V: planes in ascending addresses; VReversed: a negative plane step; PV:
// plane pointers in an order unrelated to the addresses.
enum class Layout { V, VReversed, PV };
const Layout kLayouts[] = {Layout::V, Layout::VReversed, Layout::PV};

template <class T>
constexpr double MaxValue() {
    return std::is_same<T, uint8_t>::value    ? 255.0
           : std::is_same<T, uint16_t>::value ? 65535.0
                                              : 0.0;
}
template <class T>
constexpr bool IsInteger() {
    return !std::is_same<T, float>::value;
}

// A volume with padding after every row and plane; the padding holds a
// sentinel so that reads from it show in the results.
template <class T>
struct Volume {
    int32_t width, height, depth;
    Layout layout;
    ptrdiff_t rowElems, planeElems;
    std::vector<T> data;
    std::vector<T*> planes;

    Volume(int32_t w, int32_t h, int32_t d, Layout l, T fill = T(0))
        : width(w),
          height(h),
          depth(d),
          layout(l),
          rowElems(w + 3),
          planeElems((w + 3) * (h + 1)),
          data(static_cast<size_t>(planeElems * d), fill),
          planes(d) {
        for (int32_t z = 0; z < d; ++z) {
            int32_t slot = z;
            if (layout == Layout::VReversed) slot = d - 1 - z;
            if (layout == Layout::PV) slot = std::gcd(7, d) == 1 ? (z * 7 + 3) % d : d - 1 - z;
            planes[z] = data.data() + slot * planeElems;
        }
    }
    T& at(int32_t x, int32_t y, int32_t z) { return planes[z][y * rowElems + x]; }
    T at(int32_t x, int32_t y, int32_t z) const { return planes[z][y * rowElems + x]; }
    int32_t rowStep() const { return static_cast<int32_t>(rowElems * sizeof(T)); }
    int32_t planeStep() const {
        return static_cast<int32_t>((planes.size() > 1 ? planes[1] - planes[0] : planeElems) *
                                    sizeof(T));
    }
    void Fill(std::mt19937& rng, double lo, double hi) {
        std::uniform_real_distribution<double> value(lo, hi);
        for (int32_t z = 0; z < depth; ++z)
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    at(x, y, z) = IsInteger<T>() ? T(std::floor(value(rng))) : T(value(rng));
    }
};

struct Geometry {
    Cuboid source, dest;
    double scale[3], offset[3];
};

// Calls the resize in the destination's layout with a scratch block of
// exactly the queried size, placed off a 64-byte boundary and followed by a
// guard that must stay untouched.
template <class T>
Status RunResize(const Volume<T>& src, Volume<T>& dst, const Geometry& g, int32_t interp) {
    int32_t size = 0;
    if (lumrResizeGetBufSize(LUMR_CUBOID_ARGS(g.source), LUMR_CUBOID_ARGS(g.dest), 1, interp,
                             &size) != StatusOk)
        size = 64;
    std::vector<uint8_t> scratch(static_cast<size_t>(size) + 3 + 256, 0x5A);
    void* work = scratch.data() + 3;
    Status status;
    if (dst.layout == Layout::PV) {
        std::vector<const T*> sourcePlanes(src.planes.begin(), src.planes.end());
        status = lumr::VolumeOps<T>::resizePV(
            sourcePlanes.data(), src.width, src.height, src.depth, src.rowStep(),
            LUMR_CUBOID_ARGS(g.source), dst.planes.data(), dst.rowStep(), LUMR_CUBOID_ARGS(g.dest),
            g.scale[0], g.scale[1], g.scale[2], g.offset[0], g.offset[1], g.offset[2], interp,
            work);
    } else {
        status = lumr::VolumeOps<T>::resizeV(
            src.planes[0], src.width, src.height, src.depth, src.rowStep(), src.planeStep(),
            LUMR_CUBOID_ARGS(g.source), dst.planes[0], dst.rowStep(), dst.planeStep(),
            LUMR_CUBOID_ARGS(g.dest), g.scale[0], g.scale[1], g.scale[2], g.offset[0], g.offset[1],
            g.offset[2], interp, work);
    }
    for (size_t i = static_cast<size_t>(size) + 3; i < scratch.size(); ++i)
        if (scratch[i] != 0x5A) {
            ADD_FAILURE() << "scratch written past its size " << size << " at " << i - 3;
            break;
        }
    return status;
}

// The written region along one axis, as documented: [start, end).
struct Span {
    int64_t start, end;
};
inline Span WrittenSpan(int32_t rx, int32_t rw, int32_t size, double scale, double offset,
                        int32_t dx, int32_t dw) {
    int32_t limited = std::min(size - rx, rw);
    double a = rx * scale + offset;
    double b = (rx + limited) * scale + offset;
    return {static_cast<int64_t>(std::max(a, double(dx)) + 0.4999999999),
            static_cast<int64_t>(std::min(b, double(dx) + dw) + 0.5000000001)};
}

}  // namespace resizetest
