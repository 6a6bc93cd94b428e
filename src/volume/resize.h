// SPDX-License-Identifier: Apache-2.0
// Internal pieces of the volume resize: the written region, the per-axis
// tables, the scratch layout and the four drivers (nearest, separable float32
// passes, fixed-point trilinear of 8u, the exact 2x trilinear downscale).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "frame/stream.h"
#include "volume/volume.h"

namespace lumr {

// Scratch bytes the resize needs for a destination region of W x H x D voxels
// with the given code (one channel): the documented size formula, which is
// at least ResizeLayout(...).bytes(). -1 when the size does not fit in int32.
int64_t ResizeScratchSize(int64_t width, int64_t height, int64_t depth, int32_t code);

// The resize scratch, carved in this order from the caller's block, each
// piece on a 64-byte boundary: the index array of each axis, the fraction
// (8u trilinear: 14-bit weight) array of each axis, the cubic weights of
// each axis, then the driver's ring of intermediate planes and its ring of
// rows. Counts are elements of 4 bytes, intermediates of elementSize.
struct ResizeScratchLayout {
    size_t index[3] = {}, fraction[3] = {}, cubicWeights[3] = {};
    int ring = 0;              // intermediate planes, and rows: 2, 4, or 0 for nearest
    size_t rowElements = 0;    // one padded intermediate row
    size_t planeElements = 0;  // one intermediate plane: rowElements * height
    size_t elementSize = 0;    // of the intermediates: 4 (float32) or 2 (int16)
    // Bytes the carving takes, with up to 63 to reach the first boundary.
    uint64_t bytes() const;
};
// The layout for a written region of W x H x D voxels; fixed8u for the
// fixed-point trilinear path of 8u.
ResizeScratchLayout ResizeLayout(int32_t width, int32_t height, int32_t depth, int32_t code,
                                 bool fixed8u);

// The written region along one axis: destination coordinates [start, end).
struct AxisSpan {
    int32_t start, end;
};

// Written region along one axis, or false when it is empty.
bool WrittenSpan(int32_t regionStart, int32_t regionExtent, int32_t sourceSize, double scale,
                 double offset, int32_t destStart, int32_t destExtent, AxisSpan* span);

// Per-axis table over the written span (local coordinate k = d - start).
// Codes 2 and 4 to 7: index = floor(s); coordinates k < lo and k >= hi are the
// border ones whose taps need clamping. Code 1: index is the source voxel.
struct AxisTable {
    int32_t count;
    int32_t lo, hi;
    int32_t sourceSize;
    int32_t* index;
    float* fraction;        // codes 2 and 4 to 7
    float* weights;         // cubic: per group of four coordinates, tap j of coordinate
                            // 4g + l at [16g + 4j + l]
    int32_t* fixedWeights;  // 8u trilinear: trunc(f * 16384 + 1e-7)
    bool border(int32_t k) const { return k < lo || k >= hi; }
};

// Fills index (and fraction, weights or fixed weights where set) for the
// destination coordinates of span.
void BuildAxis(int32_t code, double scale, double offset, AxisSpan span, int32_t sourceSize,
               AxisTable* axis);

// Hands out scratch pieces on 64-byte boundaries inside the caller's block
// of `size` bytes; debug builds check that no piece passes its end.
class ScratchArena {
public:
    ScratchArena(void* block, size_t size)
        : next_((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63)),
          end_(reinterpret_cast<uintptr_t>(block) + size) {}
    template <class U>
    U* take(size_t count) {
        U* p = reinterpret_cast<U*>(next_);
        next_ += (count * sizeof(U) + 63) & ~size_t(63);
        assert(next_ <= end_ && "resize scratch layout passes the block");
        return p;
    }

private:
    uintptr_t next_, end_;
};

// Everything a driver needs: the written region, its tables and the arena
// holding the rest of the scratch.
struct ResizeJob {
    AxisSpan spanX, spanY, spanZ;
    AxisTable x, y, z;
    int32_t code;
    ResizeScratchLayout layout;
};

// Results of more bytes than this are written past the cache (StreamCopy),
// in pieces of kStreamPiece elements.
constexpr size_t kStreamingBytes = size_t(8) << 20;
constexpr int32_t kStreamPiece = 1024;

// Whether the result of the job, of elements of `elementSize` bytes, is far
// larger than the cache.
inline bool StreamsResult(const ResizeJob& job, size_t elementSize) {
    return size_t(job.x.count) * size_t(job.y.count) * size_t(job.z.count) * elementSize >
           kStreamingBytes;
}

// Writes the `count` elements of a destination row at out: make(from, to,
// buffer) makes the elements [from, to) into buffer[0 .. to - from). A
// result far larger than the cache (streaming) goes past it: each piece of
// kStreamPiece elements is made in `piece`, in the cache, then streamed out.
template <class T, class Make>
inline void WriteRow(T* out, int32_t count, bool streaming, T* piece, Make make) {
    if (!streaming) {
        make(0, count, out);
        return;
    }
    for (int32_t from = 0; from < count; from += kStreamPiece) {
        const int32_t to = std::min(count, from + kStreamPiece);
        make(from, to, piece);
        StreamCopy(out + from, piece, size_t(to - from) * sizeof(T));
    }
}

// Source rows of at most this many bytes are fetched ahead of their use by
// about as many bytes: the hardware prefetch does not follow short rows read
// with gaps between them (longer rows it does).
constexpr size_t kPrefetchBytes = 4096;

// Asks for the cache lines of the `bytes` bytes from p.
inline void PrefetchBytes(const void* p, size_t bytes) {
    for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(static_cast<const char*>(p) + b);
}

// True for the exact 2x trilinear downscale: every weight one half, no tap
// clamped, the x taps stepping by two. ResizeHalving then makes the result.
bool HalvesEveryAxis(const ResizeJob& job);
template <class T>
void ResizeHalving(const VolumeAccess<const T>& source, const VolumeAccess<T>& dest,
                   const ResizeJob& job);
template <class T>
void ResizeNearest(const VolumeAccess<const T>& source, const VolumeAccess<T>& dest,
                   const ResizeJob& job);
template <class T>
void ResizeSeparable(const VolumeAccess<const T>& source, const VolumeAccess<T>& dest,
                     const ResizeJob& job, ScratchArena* arena);
void ResizeTrilinearFixed8u(const VolumeAccess<const uint8_t>& source,
                            const VolumeAccess<uint8_t>& dest, const ResizeJob& job,
                            ScratchArena* arena);

}  // namespace lumr

namespace lumr {

// The N source indices (2 for trilinear, 4 for cubic) that the taps of floor
// index i read, clamped into [0, size - 1] of the whole source volume.
template <int N>
inline void ClampedTaps(int32_t i, int32_t size, int32_t* taps) {
    const int32_t first = N == 4 ? i - 1 : i;
    for (int j = 0; j < N; ++j) {
        const int32_t t = first + j;
        taps[j] = t < 0 ? 0 : t >= size ? size - 1 : t;
    }
}

// A ring of N buffers holding the passes of source rows or planes: source
// index t lives in slot t mod N, so the taps of one destination coordinate
// never evict each other, and a buffer is recomputed only when the source
// index moves on.
template <int N>
struct TapRing {
    int32_t key[N];
    void clear() {
        for (int32_t& k : key) k = -1;
    }
    static int slot(int32_t t) { return t & (N - 1); }
    // True when the slot of t does not yet hold the given key (then it does).
    bool claim(int32_t t, int32_t k) {
        if (key[slot(t)] == k) return false;
        key[slot(t)] = k;
        return true;
    }
};

}  // namespace lumr
