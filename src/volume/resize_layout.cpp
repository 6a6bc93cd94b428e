// SPDX-License-Identifier: Apache-2.0
// The resize scratch: the documented size the sizing query reports, and the
// layout of the pieces the resize carves from it.
#include <cstdint>

#include "volume/resize.h"
#include "volume/volume.h"

namespace lumr {
namespace {

int64_t Align16(int64_t n) { return (n + 15) & ~int64_t(15); }
int64_t Align64(int64_t n) { return (n + 63) & ~int64_t(63); }
int64_t Down64(int64_t n) { return n & ~int64_t(63); }

}  // namespace

// The size formula in 64-bit arithmetic: index arrays P, fraction arrays Q,
// then the intermediate planes, row buffers and weight arrays of the code.
int64_t ResizeScratchSize(int64_t w, int64_t h, int64_t d, int32_t code) {
    const int64_t c = 1;
    const int64_t p = 4 * (Align16(w) + Align16(h) + Align16(d));
    const int64_t q = 4 * (Align64(w) + Align64(h) + Align64(d));
    // h * A64(w) < 2^64 for int32 extents; beyond 2^31 the size cannot fit.
    const uint64_t plane = static_cast<uint64_t>(h) * static_cast<uint64_t>(Align64(w));
    if (plane > static_cast<uint64_t>(INT32_MAX)) return -1;
    const int64_t area = static_cast<int64_t>(plane);
    int64_t size;
    if (code == InterpNearest) {
        size = p + 64;
    } else if (code == InterpTrilinear) {
        size = p + q + c * (8 * area + 4 * (Down64(2 * w + 127) + Down64(8 * (w + h) + 127))) + 64;
    } else {
        size = p + q + 16 * c * area +
               4 * (c * (Down64(128 * (w + h) + 255) + Down64(4 * w + 255)) + Down64(4 * w + 255) +
                    Down64(4 * h + 255) + Down64(4 * d + 255)) +
               64;
    }
    return size > INT32_MAX ? -1 : size;
}

ResizeScratchLayout ResizeLayout(int32_t width, int32_t height, int32_t depth, int32_t code,
                                 bool fixed8u) {
    ResizeScratchLayout l;
    const size_t counts[3] = {size_t(width), size_t(height), size_t(depth)};
    for (int a = 0; a < 3; ++a) {
        l.index[a] = (counts[a] + 15) & ~size_t(15);
        if (code != InterpNearest) l.fraction[a] = (counts[a] + 63) & ~size_t(63);
        if (IsCubic(code)) l.cubicWeights[a] = 16 * ((counts[a] + 3) / 4);  // AxisTable::weights
    }
    if (code != InterpNearest) {
        l.ring = code == InterpTrilinear ? 2 : 4;
        l.rowElements = (counts[0] + 63) & ~size_t(63);
        l.planeElements = l.rowElements * counts[1];
        l.elementSize = fixed8u ? sizeof(int16_t) : sizeof(float);
    }
    return l;
}

uint64_t ResizeScratchLayout::bytes() const {
    auto piece = [](uint64_t b) { return (b + 63) & ~uint64_t(63); };
    uint64_t total = 63;
    for (int a = 0; a < 3; ++a)
        total += piece(4 * uint64_t(index[a])) + piece(4 * uint64_t(fraction[a])) +
                 piece(4 * uint64_t(cubicWeights[a]));
    return total + uint64_t(ring) * (piece(uint64_t(elementSize) * planeElements) +
                                     piece(uint64_t(elementSize) * rowElements));
}

}  // namespace lumr
