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

namespace lumr {
namespace avx512 {
namespace {

constexpr int kLanes = 16;

// The bounds test lo <= v <= hi of sixteen points (false for NaN).
inline __mmask16 Within(__m512 v, float lo, float hi) {
    return _mm512_cmp_ps_mask(v, _mm512_set1_ps(lo), _CMP_GE_OQ) &
           _mm512_cmp_ps_mask(v, _mm512_set1_ps(hi), _CMP_LE_OQ);
}

// The lower tap of LinearTaps on sixteen points: trunc(v), moved down to
// last - 1 at the top edge; lanes outside (not in inside) take stand, the
// tap of a voxel in the region. f: the fraction of v above the tap.
inline __m512i LowerTap(__m512 v, int32_t last, __mmask16 inside, int32_t stand, __m512* f) {
    __m512i lo = _mm512_cvttps_epi32(v);
    if (last > 0) {
        const __mmask16 top = _mm512_cmpeq_epi32_mask(lo, _mm512_set1_epi32(last));
        lo = _mm512_mask_sub_epi32(lo, top, lo, _mm512_set1_epi32(1));
    }
    *f = _mm512_sub_ps(v, _mm512_cvtepi32_ps(lo));
    return _mm512_mask_blend_epi32(inside, _mm512_set1_epi32(stand), lo);
}

// The tap pairs (x, x + 1) of the four rows of sixteen points, at base +
// offset[lane] + distance[row], as two float32 vectors per row.
struct Rows16 {
    __m512 first[4], second[4];
};

// One pair per lane of a vector of int32 lanes: bits 0-7 (8u) or 0-15
// (16u) hold x, the next ones x + 1.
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
    for (int r = 0; r < 4; ++r) {
        out->first[r] = _mm512_cvtepi32_ps(_mm512_and_si512(rows[r], _mm512_set1_epi32(0xFF)));
        out->second[r] = _mm512_cvtepi32_ps(_mm512_srli_epi32(rows[r], 8));
    }
}

inline void TapRows(const uint16_t*, const char* base, const int32_t* offset,
                    const ptrdiff_t* distance, Rows16* out) {
    __m512i rows[4];
    LoadPairLanes(base, offset, distance, rows, [](__m512i v, int lane, const char* p) {
        return _mm512_mask_set1_epi32(v, __mmask16(1u << lane), LoadAs<int32_t>(p));
    });
    for (int r = 0; r < 4; ++r) {
        out->first[r] = _mm512_cvtepi32_ps(_mm512_and_si512(rows[r], _mm512_set1_epi32(0xFFFF)));
        out->second[r] = _mm512_cvtepi32_ps(_mm512_srli_epi32(rows[r], 16));
    }
}

inline void TapRows(const float*, const char* base, const int32_t* offset,
                    const ptrdiff_t* distance, Rows16* out) {
    // Lanes 0-7 and 8-15 of a row as eight pairs each (x, x + 1 in a 64-bit
    // lane), then split into the x and the x + 1 taps.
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
        out->first[r] = _mm512_permutex2var_ps(a, even, b);
        out->second[r] = _mm512_permutex2var_ps(a, odd, b);
    }
}

// Whole blocks take plain loads and stores: the masked ones cost more.
inline __m512 LoadPoints(const float* p, __mmask16 live) {
    return live == 0xFFFF ? _mm512_loadu_ps(p) : _mm512_maskz_loadu_ps(live, p);
}
// RoundSaturate of sixteen lanes, stored where mask is set.
inline void Store(__m512 v, __mmask16 mask, float* out) {
    if (mask == 0xFFFF)
        _mm512_storeu_ps(out, v);
    else
        _mm512_mask_storeu_ps(out, mask, v);
}
template <class T>
inline __m512i Saturated(__m512 v) {
    // Nearest in the current mode, NaN and below 0 to 0, above the top to it.
    const float top = sizeof(T) == 1 ? 255.0f : 65535.0f;
    const __m512 r = _mm512_roundscale_ps(v, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
    return _mm512_cvttps_epi32(
        _mm512_min_ps(_mm512_max_ps(r, _mm512_setzero_ps()), _mm512_set1_ps(top)));
}
// The low byte (8u) or word (16u) of each int32 lane, packed into the low
// 128 or 256 bits, by shuffles (the packing vpmov* form with a memory
// operand is slow on some processors).
inline __m128i Narrowed(__m512i v, uint8_t*) {
    const __m512i bytes = _mm512_shuffle_epi8(
        v, _mm512_set4_epi32(-1, -1, -1, 0x0C080400));  // per 128 bits: 4 bytes, zeros
    return _mm512_castsi512_si128(_mm512_permutexvar_epi32(
        _mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), bytes));
}
inline __m256i Narrowed(__m512i v, uint16_t*) {
    const __m512i words = _mm512_shuffle_epi8(
        v, _mm512_set4_epi32(-1, -1, 0x0D0C0908, 0x05040100));  // 4 words per 128 bits
    return _mm512_castsi512_si256(
        _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 0, 0, 0, 0), words));
}
inline void Store(__m512 v, __mmask16 mask, uint8_t* out) {
    const __m128i bytes = Narrowed(Saturated<uint8_t>(v), out);
    if (mask == 0xFFFF)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    else
        _mm_mask_storeu_epi8(out, mask, bytes);
}
inline void Store(__m512 v, __mmask16 mask, uint16_t* out) {
    const __m256i words = Narrowed(Saturated<uint16_t>(v), out);
    if (mask == 0xFFFF)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
    else
        _mm256_mask_storeu_epi16(out, mask, words);
}

// A block of sixteen points ready for its tap reads: which lie inside, the
// fractions and the int32 offsets of the taps (x lo, y lo, z lo).
struct Block {
    __mmask16 inside;
    __m512 fx, fy, fz;
    __m512i offset;
};

template <class T>
class TrilinearBlocks {
public:
    explicit TrilinearBlocks(const SourceView<T, float>& s)
        : b_(s.bounds),
          region_(s.region),
          // The taps of the region's first voxel, read by the lanes outside.
          first_{LinearTaps(float(s.region.x0), s.region.x1).lo,
                 LinearTaps(float(s.region.y0), s.region.y1).lo,
                 LinearTaps(float(s.region.z0), s.region.z1).lo},
          distance_{0, s.region.y1 > 0 ? s.rowStep : 0, s.region.z1 > 0 ? s.planeStep : 0,
                    (s.region.y1 > 0 ? s.rowStep : 0) + (s.region.z1 > 0 ? s.planeStep : 0)},
          base_(reinterpret_cast<const char*>(s.planes[s.tapPlane])),
          planeStep_(_mm512_set1_epi32(static_cast<int32_t>(s.planeStep))),
          rowStep_(_mm512_set1_epi32(s.rowStep)),
          tapPlane_(_mm512_set1_epi32(s.tapPlane)) {}

    // The points of `live` lanes at X, Y, Z.
    Block Prepare(const float* X, const float* Y, const float* Z, __mmask16 live) const {
        Block k;
        const __m512 x = LoadPoints(X, live);
        const __m512 y = LoadPoints(Y, live);
        const __m512 z = LoadPoints(Z, live);
        k.inside =
            live & Within(x, b_.x0, b_.x1) & Within(y, b_.y0, b_.y1) & Within(z, b_.z0, b_.z1);
        if (!k.inside) return k;
        const __m512i tx = LowerTap(x, region_.x1, k.inside, first_[0], &k.fx);
        const __m512i ty = LowerTap(y, region_.y1, k.inside, first_[1], &k.fy);
        const __m512i tz = LowerTap(z, region_.z1, k.inside, first_[2], &k.fz);
        k.offset = _mm512_add_epi32(
            _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(tz, tapPlane_), planeStep_),
                             _mm512_slli_epi32(tx, sizeof(T) == 1   ? 0
                                                   : sizeof(T) == 2 ? 1
                                                                    : 2)),
            _mm512_mullo_epi32(ty, rowStep_));
        return k;
    }

    // Asks for the cache lines of the taps of lanes 0, 4, 8 and 12 of the
    // points of `live` lanes at X, Y, Z (neighbouring points mostly share
    // their lines); lanes outside ask for the base. The top-edge move of the
    // lower taps is left out: it stays within the lines asked for.
    void Prefetch(const float* X, const float* Y, const float* Z, __mmask16 live) const {
        const __m512 x = LoadPoints(X, live), y = LoadPoints(Y, live), z = LoadPoints(Z, live);
        const __mmask16 inside =
            live & Within(x, b_.x0, b_.x1) & Within(y, b_.y0, b_.y1) & Within(z, b_.z0, b_.z1);
        const __m512i offset = _mm512_maskz_add_epi32(
            inside,
            _mm512_add_epi32(
                _mm512_mullo_epi32(_mm512_sub_epi32(_mm512_cvttps_epi32(z), tapPlane_), planeStep_),
                _mm512_slli_epi32(_mm512_cvttps_epi32(x), sizeof(T) == 1   ? 0
                                                          : sizeof(T) == 2 ? 1
                                                                           : 2)),
            _mm512_mullo_epi32(_mm512_cvttps_epi32(y), rowStep_));
        alignas(64) int32_t offsets[kLanes];
        _mm512_store_si512(offsets, offset);
        for (int lane = 0; lane < kLanes; lane += 4)
            for (int r = 0; r < 4; ++r)
                _mm_prefetch(base_ + offsets[lane] + distance_[r], _MM_HINT_T0);
    }

    // Reads the taps of a prepared block, blends them and stores the lanes
    // inside.
    void Finish(const Block& k, T* out) const {
        alignas(64) int32_t offsets[kLanes];
        _mm512_store_si512(offsets, k.offset);
        Rows16 rows;
        TapRows(out, base_, offsets, distance_, &rows);
        auto alongX = [&](int r) {
            return LerpByWeights(vfloat16(rows.first[r]), vfloat16(rows.second[r]), vfloat16(k.fx));
        };
        const vfloat16 nearPlane = LerpByWeights(alongX(0), alongX(1), vfloat16(k.fy));
        const vfloat16 farPlane = LerpByWeights(alongX(2), alongX(3), vfloat16(k.fy));
        Store(LerpByWeights(nearPlane, farPlane, vfloat16(k.fz)).m, k.inside, out);
    }

private:
    CoordBounds<float> b_;
    RegionBounds region_;
    int32_t first_[3];
    ptrdiff_t distance_[4];
    const char* base_;
    __m512i planeStep_, rowStep_, tapPlane_;
};

// The blocks go through in two stages, a block's taps read while the next
// block is prepared: a block's work is one long chain of dependent steps
// (points, offsets, tap loads, blend), too long for the processor to overlap
// with the next block by itself.
template <class T>
int32_t TrilinearRow(const SourceView<T, float>& s, const float* X, const float* Y, const float* Z,
                     int32_t n, T* dest) {
    const TrilinearBlocks<T> blocks(s);
    auto live = [n](int32_t i) {
        return n - i >= kLanes ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1);
    };
    Block now = blocks.Prepare(X, Y, Z, live(0));
    for (int32_t i = 0; i < n; i += kLanes) {
        const int32_t next = i + kLanes;
        Block after;
        after.inside = 0;
        if (next < n) after = blocks.Prepare(X + next, Y + next, Z + next, live(next));
        if (now.inside) blocks.Finish(now, dest + i);
        now = after;
    }
    return n;
}

// The taps of a row of points asked for, sixteen points a step.
template <class T>
void PrefetchRow(const SourceView<T, float>& s, const float* X, const float* Y, const float* Z,
                 int32_t n) {
    const TrilinearBlocks<T> blocks(s);
    for (int32_t i = 0; i < n; i += kLanes)
        blocks.Prefetch(X + i, Y + i, Z + i,
                        n - i >= kLanes ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1));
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
