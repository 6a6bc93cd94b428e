// SPDX-License-Identifier: Apache-2.0
// Trilinear row kernel of remap on AVX-512, sixteen points a step. Per point
// it computes what TrilinearVolume::Sample does, operation for operation, as
// the AVX2 kernel does: the bounds test, the taps and fractions of
// LinearTaps, the three LerpByWeights passes in float32 (no fused
// multiply-adds) and the same rounding and saturation.
//
// The tap reads cost most. With evenly spaced planes the eight taps of a
// point lie at one int32 offset (x lo, y lo, z lo) and at fixed distances
// from it: one row on unless the region's last row is row 0, one plane on
// unless its last plane is plane 0 (LinearTaps reads hi = lo + 1 where the
// last index is above 0, hi = lo otherwise). So a point takes one offset
// and four loads of a tap pair (x, x + 1), each a masked broadcast into the
// point's lane: a load and a merge, no shuffle (gathers are slower than
// plain loads here).

#include <cstdint>

#include "simd/simd_avx512.h"
#include "volume/sampling_kernels.h"
#include "volume/sampling_lanes.h"

namespace lumr {
namespace avx512 {
namespace {

constexpr int kLanes = 16;

// The bounds test lo <= v <= hi of sixteen points (false for NaN).
inline vbool16 Within(vfloat16 v, float lo, float hi) {
    return (v >= vfloat16(lo)) & (v <= vfloat16(hi));
}

// The lower tap of LinearTaps on sixteen points: trunc(v), moved down to
// last - 1 at the top edge; lanes outside (not in inside) take stand, the
// tap of a voxel in the region. f: the fraction of v above the tap.
inline vint16 LowerTap(vfloat16 v, int32_t last, vbool16 inside, int32_t stand, vfloat16* f) {
    vint16 lo = truncToInt(v);
    if (last > 0) lo = select(lo == vint16(last), lo - vint16(1), lo);
    *f = v - toFloat(lo);
    return select(inside, lo, vint16(stand));
}

// The tap pairs (x, x + 1) of the four rows of sixteen points, at base +
// offset[lane] + distance[row], as two float32 vectors per row.
struct Rows16 {
    vfloat16 first[4], second[4];
};

// One pair per lane of a vector of int32 lanes: bits 0-7 (8u) or 0-15
// (16u) hold x, the next ones x + 1. The pairs are read by scalar loads,
// each a masked broadcast into its lane (which has no lane-type form).
template <class Load>
inline void LoadPairLanes(const char* base, const int32_t* offset, const ptrdiff_t* distance,
                          __m512i* rows, Load load) {
    for (int r = 0; r < 4; ++r) rows[r] = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int lane = 0; lane < kLanes; ++lane) {
        const char* p = base + offset[lane];
        for (int r = 0; r < 4; ++r) rows[r] = load(rows[r], lane, p + distance[r]);
    }
}

inline void TapRows(const uint8_t*, const char* base, const int32_t* offset,
                    const ptrdiff_t* distance, Rows16* out) {
    __m512i rows[4];
    // The pair as a word into the low half of the lane's int32.
    LoadPairLanes(base, offset, distance, rows, [](__m512i v, int lane, const char* p) {
        return _mm512_mask_set1_epi16(v, __mmask32(1u) << (2 * lane), LoadAs<int16_t>(p));
    });
    for (int r = 0; r < 4; ++r) SplitPairs<8>(vint16(rows[r]), &out->first[r], &out->second[r]);
}

inline void TapRows(const uint16_t*, const char* base, const int32_t* offset,
                    const ptrdiff_t* distance, Rows16* out) {
    __m512i rows[4];
    LoadPairLanes(base, offset, distance, rows, [](__m512i v, int lane, const char* p) {
        return _mm512_mask_set1_epi32(v, __mmask16(1u << lane), LoadAs<int32_t>(p));
    });
    for (int r = 0; r < 4; ++r) SplitPairs<16>(vint16(rows[r]), &out->first[r], &out->second[r]);
}

inline void TapRows(const float*, const char* base, const int32_t* offset,
                    const ptrdiff_t* distance, Rows16* out) {
    // Lanes 0-7 and 8-15 of a row as eight pairs each (x, x + 1 in a 64-bit
    // lane), then split into the x and the x + 1 taps by two-source permutes.
    __m512i lo[4], hi[4];
    for (int r = 0; r < 4; ++r) lo[r] = hi[r] = _mm512_setzero_si512();
#pragma GCC unroll 8
    for (int lane = 0; lane < 8; ++lane) {
        const char* p = base + offset[lane];
        const char* q = base + offset[lane + 8];
        for (int r = 0; r < 4; ++r) {
            lo[r] = _mm512_mask_set1_epi64(lo[r], __mmask8(1u << lane),
                                           LoadAs<long long>(p + distance[r]));
            hi[r] = _mm512_mask_set1_epi64(hi[r], __mmask8(1u << lane),
                                           LoadAs<long long>(q + distance[r]));
        }
    }
    const __m512i even =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
    for (int r = 0; r < 4; ++r) {
        const __m512 a = _mm512_castsi512_ps(lo[r]), b = _mm512_castsi512_ps(hi[r]);
        out->first[r] = vfloat16(_mm512_permutex2var_ps(a, even, b));
        out->second[r] = vfloat16(_mm512_permutex2var_ps(a, odd, b));
    }
}

// RoundSaturate of sixteen lanes, stored where mask is set.
inline void Store(vfloat16 v, vbool16 mask, float* out) { v.storeu(out, mask); }
template <class T>
inline void Store(vfloat16 v, vbool16 mask, T* out) {
    storeLow(out, Saturated<T>(v), mask);
}

// A block of sixteen points ready for its tap reads: which lie inside, the
// fractions and the int32 offsets of the taps (x lo, y lo, z lo).
struct Block {
    vbool16 inside;
    vfloat16 fx, fy, fz;
    vint16 offset;
};

template <class T>
class TrilinearBlocks {
public:
    explicit TrilinearBlocks(const SourceView<T, float>& s)
        : s_(s),
          // The taps of the region's first voxel, read by the lanes outside.
          first_{LinearTaps(float(s.region.x0), s.region.x1).lo,
                 LinearTaps(float(s.region.y0), s.region.y1).lo,
                 LinearTaps(float(s.region.z0), s.region.z1).lo},
          distance_{0, s.region.y1 > 0 ? s.rowStep : 0, s.region.z1 > 0 ? s.planeStep : 0,
                    (s.region.y1 > 0 ? s.rowStep : 0) + (s.region.z1 > 0 ? s.planeStep : 0)},
          base_(reinterpret_cast<const char*>(s.planes[s.tapPlane])) {}

    // The points of `live` lanes at X, Y, Z.
    Block Prepare(const float* X, const float* Y, const float* Z, vbool16 live) const {
        Block k;
        const vfloat16 x = vfloat16::loadu(X, live);
        const vfloat16 y = vfloat16::loadu(Y, live);
        const vfloat16 z = vfloat16::loadu(Z, live);
        k.inside = Inside(x, y, z, live);
        if (none(k.inside)) return k;
        const vint16 tx = LowerTap(x, s_.region.x1, k.inside, first_[0], &k.fx);
        const vint16 ty = LowerTap(y, s_.region.y1, k.inside, first_[1], &k.fy);
        const vint16 tz = LowerTap(z, s_.region.z1, k.inside, first_[2], &k.fz);
        k.offset = TapOffsets(s_, tx, ty, tz);
        return k;
    }

    // Asks for the cache lines of the taps of lanes 0, 4, 8 and 12 of the
    // points of `live` lanes at X, Y, Z (neighbouring points mostly share
    // their lines); lanes outside ask for the base. The top-edge move of the
    // lower taps is left out: it stays within the lines asked for.
    void Prefetch(const float* X, const float* Y, const float* Z, vbool16 live) const {
        const vfloat16 x = vfloat16::loadu(X, live), y = vfloat16::loadu(Y, live),
                       z = vfloat16::loadu(Z, live);
        const vint16 offset =
            select(Inside(x, y, z, live),
                   TapOffsets(s_, truncToInt(x), truncToInt(y), truncToInt(z)), vint16::zero());
        alignas(64) int32_t offsets[kLanes];
        offset.store(offsets);
        for (int lane = 0; lane < kLanes; lane += 4)
            for (int r = 0; r < 4; ++r) __builtin_prefetch(base_ + offsets[lane] + distance_[r]);
    }

    // Reads the taps of a prepared block, blends them and stores the lanes
    // inside.
    void Finish(const Block& k, T* out) const {
        alignas(64) int32_t offsets[kLanes];
        k.offset.store(offsets);
        Rows16 rows;
        TapRows(out, base_, offsets, distance_, &rows);
        Store(BlendTrilinear(rows.first, rows.second, k.fx, k.fy, k.fz), k.inside, out);
    }

private:
    vbool16 Inside(vfloat16 x, vfloat16 y, vfloat16 z, vbool16 live) const {
        const CoordBounds<float>& b = s_.bounds;
        return live & Within(x, b.x0, b.x1) & Within(y, b.y0, b.y1) & Within(z, b.z0, b.z1);
    }

    const SourceView<T, float> s_;
    int32_t first_[3];
    ptrdiff_t distance_[4];
    const char* base_;
};

// Lanes 0 to n - i - 1 of the block at i, up to sixteen.
inline vbool16 Live(int32_t i, int32_t n) {
    return vbool16(n - i >= kLanes ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1));
}

// The blocks go through in two stages, a block's taps read while the next
// block is prepared: a block's work is one long chain of dependent steps
// (points, offsets, tap loads, blend), too long for the processor to overlap
// with the next block by itself.
template <class T>
int32_t TrilinearRow(const SourceView<T, float>& s, const float* X, const float* Y, const float* Z,
                     int32_t n, T* dest) {
    const TrilinearBlocks<T> blocks(s);
    Block now = blocks.Prepare(X, Y, Z, Live(0, n));
    for (int32_t i = 0; i < n; i += kLanes) {
        const int32_t next = i + kLanes;
        Block after;
        after.inside = vbool16(0);
        if (next < n) after = blocks.Prepare(X + next, Y + next, Z + next, Live(next, n));
        if (any(now.inside)) blocks.Finish(now, dest + i);
        now = after;
    }
    return n;
}

// The taps of a row of points asked for, sixteen points a step.
template <class T>
void PrefetchRow(const SourceView<T, float>& s, const float* X, const float* Y, const float* Z,
                 int32_t n) {
    const TrilinearBlocks<T> blocks(s);
    for (int32_t i = 0; i < n; i += kLanes) blocks.Prefetch(X + i, Y + i, Z + i, Live(i, n));
}

}  // namespace

template <class T>
int32_t SampleTrilinearRow(const SourceView<T, float>& s, const float* X, const float* Y,
                           const float* Z, int32_t n, T* dest) {
    // The taps at fixed distances need evenly spaced planes, the pairs two
    // columns.
    if (s.planeStep != 0 && s.region.x1 > 0) return TrilinearRow(s, X, Y, Z, n, dest);
    return avx2::SampleTrilinearRow(s, X, Y, Z, n, dest);
}

void PrefetchTrilinearTaps(const SourceView<float, float>& s, const float* X, const float* Y,
                           const float* Z, int32_t n) {
    if (s.planeStep != 0 && s.region.x1 > 0) PrefetchRow(s, X, Y, Z, n);
}

template int32_t SampleTrilinearRow(const SourceView<uint8_t, float>&, const float*, const float*,
                                    const float*, int32_t, uint8_t*);
template int32_t SampleTrilinearRow(const SourceView<uint16_t, float>&, const float*, const float*,
                                    const float*, int32_t, uint16_t*);
template int32_t SampleTrilinearRow(const SourceView<float, float>&, const float*, const float*,
                                    const float*, int32_t, float*);

}  // namespace avx512
}  // namespace lumr
