// SPDX-License-Identifier: Apache-2.0
// Row kernels of remap and the volume affine warp on AVX2, eight points a
// step. Per point they compute what NearestVolume / TrilinearVolume::Sample
// do, operation for operation: the bounds test, the rounding and the taps in
// the coordinate type, the fractions as FractionAbove forms them, the three
// LerpByWeights passes in float32 (no fused multiply-adds) and the same
// rounding and saturation, on the lane types. Only the tap reads stay
// scalar (two adjacent taps in one load, inserted into a vector): gathers are
// slower than plain loads here.

#include <cstdint>
#include <cstring>
#include <utility>

#include "simd/intrinsics.h"
#include "simd/simd_avx2.h"
#include "volume/sampling_kernels.h"
#include "volume/sampling_lanes.h"

namespace lumr {
namespace avx2 {
namespace {

// Eight points of one coordinate in registers: float32 in one vector,
// float64 in two (lanes 0-3, 4-7).
struct Points8d {
    vdouble4 lo, hi;
};
inline Points8d Load8(const double* p) { return {vdouble4::loadu(p), vdouble4::loadu(p + 4)}; }
inline vfloat8 Load8(const float* p) { return vfloat8::loadu(p); }

// The bounds test lo <= v <= hi of eight points (false for NaN), one bit per
// point.
inline int WithinMask8(Points8d v, double lo, double hi) {
    auto within = [&](vdouble4 h) { return movemask((h >= vdouble4(lo)) & (h <= vdouble4(hi))); };
    return within(v.lo) | within(v.hi) << 4;
}
inline int WithinMask8(vfloat8 v, float lo, float hi) {
    return movemask((v >= vfloat8(lo)) & (v <= vfloat8(hi)));
}

// The bounds test of eight points, one bit per point.
template <class Coord, class P>
inline int InsideMask8(const CoordBounds<Coord>& b, P x, P y, P z) {
    return WithinMask8(x, b.x0, b.x1) & WithinMask8(y, b.y0, b.y1) & WithinMask8(z, b.z0, b.z1);
}

// Eight points rounded to the nearest integer in the current mode (halves
// to even), as cvtsd2si / cvtss2si round them.
inline vint8 Round8(Points8d v) { return vint8(roundToInt(v.lo), roundToInt(v.hi)); }
inline vint8 Round8(vfloat8 v) { return roundToInt(v); }

// Eight points truncated to int32.
inline vint8 Trunc8(Points8d v) { return vint8(truncToInt(v.lo), truncToInt(v.hi)); }
inline vint8 Trunc8(vfloat8 v) { return truncToInt(v); }

// FractionAbove on eight points: float(v - i) in float64, v - float(i) in
// float32.
inline vfloat8 Fraction8(Points8d v, vint8 i) {
    return vfloat8(toFloat(v.lo - toDouble(lowHalf(i))), toFloat(v.hi - toDouble(highHalf(i))));
}
inline vfloat8 Fraction8(vfloat8 v, vint8 i) { return v - toFloat(i); }

// The taps of LinearTaps on eight points: lo = trunc(v), moved down to
// last - 1 at the top edge; hi = lo + 1 below last; f the fraction above lo.
struct Taps8 {
    vint8 lo, hi;
    vfloat8 f;
};
template <class P>
inline Taps8 LinearTaps8(P v, int32_t last) {
    vint8 lo = Trunc8(v);
    const vint8 lastV(last);
    // The masks are -1 where set.
    if (last > 0) lo = lo + asInt(lo == lastV);
    const vint8 hi = lo - asInt(lo < lastV);
    return {lo, hi, Fraction8(v, lo)};
}

// Where the taps of eight lanes lie: at int32 byte offsets from one base
// where the planes are evenly spaced (Even), else one pointer per lane.
template <bool Even>
struct Spots8;
template <>
struct Spots8<true> {
    const char* base;
    alignas(32) int32_t offset[8];
    const char* operator[](int lane) const { return base + offset[lane]; }
};
template <>
struct Spots8<false> {
    alignas(32) const char* at[8];
    const char* operator[](int lane) const { return at[lane]; }
};

// The taps (x, y, z) of eight lanes.
template <class T, class Coord>
inline void TapSpots8(const SourceView<T, Coord>& s, vint8 x, vint8 y, vint8 z,
                      Spots8<true>* spots) {
    spots->base = reinterpret_cast<const char*>(s.planes[s.tapPlane]);
    TapOffsets(s, x, y, z).store(spots->offset);
}
template <class T, class Coord>
inline void TapSpots8(const SourceView<T, Coord>& s, vint8 x, vint8 y, vint8 z,
                      Spots8<false>* spots) {
    alignas(32) int32_t xs[8], ys[8], zs[8];
    x.store(xs);
    y.store(ys);
    z.store(zs);
    for (int lane = 0; lane < 8; ++lane)
        spots->at[lane] = reinterpret_cast<const char*>(s.planes[zs[lane]]) +
                          static_cast<ptrdiff_t>(ys[lane]) * s.rowStep +
                          static_cast<ptrdiff_t>(xs[lane]) * static_cast<ptrdiff_t>(sizeof(T));
}

// The taps of the four rows of the trilinear neighbourhood, c = 2 z + y
// over (lo, hi). With evenly spaced planes, hi (lo or lo + 1) adds one
// step to the offset of lo where they differ (lo - hi is -1 there).
template <class T, class Coord>
inline void TrilinearSpots8(const SourceView<T, Coord>& s, const Taps8& ax, const Taps8& ay,
                            const Taps8& az, Spots8<true> (&spots)[4]) {
    const vint8 lo = TapOffsets(s, ax.lo, ay.lo, az.lo);
    const vint8 dy = (ay.lo - ay.hi) & vint8(s.rowStep);
    const vint8 dz = (az.lo - az.hi) & vint8(static_cast<int32_t>(s.planeStep));
    const vint8 offsets[4] = {lo, lo + dy, lo + dz, lo + (dz + dy)};
    for (int c = 0; c < 4; ++c) {
        spots[c].base = reinterpret_cast<const char*>(s.planes[s.tapPlane]);
        offsets[c].store(spots[c].offset);
    }
}
template <class T, class Coord>
inline void TrilinearSpots8(const SourceView<T, Coord>& s, const Taps8& ax, const Taps8& ay,
                            const Taps8& az, Spots8<false> (&spots)[4]) {
    TapSpots8(s, ax.lo, ay.lo, az.lo, &spots[0]);
    TapSpots8(s, ax.lo, ay.hi, az.lo, &spots[1]);
    TapSpots8(s, ax.lo, ay.lo, az.hi, &spots[2]);
    TapSpots8(s, ax.lo, ay.hi, az.hi, &spots[3]);
}

// Lanes of v where the bit of inside is set, tap elsewhere: lanes outside
// the region read a voxel of the region instead of following their point.
inline vint8 StandIn(vint8 v, int inside, int32_t tap) {
    return select(vbool8::fromBits(inside), v, vint8(tap));
}

// Nearest: the addresses of the voxels of eight points (lanes outside read
// a stand-in); returns the inside mask.
template <class T, class Coord, class P, bool Even>
inline int NearestTaps8(const SourceView<T, Coord>& s, P X, P Y, P Z, Spots8<Even>* at) {
    const int inside = InsideMask8(s.bounds, X, Y, Z);
    if (!inside) return 0;
    vint8 x = Round8(X), y = Round8(Y), z = Round8(Z);
    if (inside != 0xFF) {
        x = StandIn(x, inside, s.region.x0);
        y = StandIn(y, inside, s.region.y0);
        z = StandIn(z, inside, s.region.z0);
    }
    TapSpots8(s, x, y, z, at);
    return inside;
}

// The taps at[lane] and the element after it, of eight lanes, as float32.
// The pairs are read by scalar loads into the lanes of a vector (inserts
// and shuffles, which have no lane-type form): gathers are slower here.
template <bool Even>
inline void TapPairs8(const uint8_t*, const Spots8<Even>& at, vfloat8* first, vfloat8* second) {
    __m128i v = _mm_cvtsi32_si128(LoadAs<uint16_t>(at[0]));
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[1]), 1);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[2]), 2);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[3]), 3);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[4]), 4);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[5]), 5);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[6]), 6);
    v = _mm_insert_epi16(v, LoadAs<uint16_t>(at[7]), 7);
    SplitPairs<8>(vint8(_mm256_cvtepu16_epi32(v)), first, second);
}
template <bool Even>
inline void TapPairs8(const uint16_t*, const Spots8<Even>& at, vfloat8* first, vfloat8* second) {
    auto four = [&](int l) {
        __m128i v = _mm_cvtsi32_si128(static_cast<int32_t>(LoadAs<uint32_t>(at[l])));
        v = _mm_insert_epi32(v, static_cast<int32_t>(LoadAs<uint32_t>(at[l + 1])), 1);
        v = _mm_insert_epi32(v, static_cast<int32_t>(LoadAs<uint32_t>(at[l + 2])), 2);
        return vint4(_mm_insert_epi32(v, static_cast<int32_t>(LoadAs<uint32_t>(at[l + 3])), 3));
    };
    SplitPairs<16>(vint8(four(0), four(4)), first, second);
}
template <bool Even>
inline void TapPairs8(const float*, const Spots8<Even>& at, vfloat8* first, vfloat8* second) {
    auto pair = [&](int lane) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[lane])));
    };
    auto half = [&](int lane) {  // (a0 b0 a1 b1), (a2 b2 a3 b3)
        return std::make_pair(_mm_movelh_ps(pair(lane), pair(lane + 1)),
                              _mm_movelh_ps(pair(lane + 2), pair(lane + 3)));
    };
    const auto lo = half(0), hi = half(4);
    *first = vfloat8(vfloat4(_mm_shuffle_ps(lo.first, lo.second, _MM_SHUFFLE(2, 0, 2, 0))),
                     vfloat4(_mm_shuffle_ps(hi.first, hi.second, _MM_SHUFFLE(2, 0, 2, 0))));
    *second = vfloat8(vfloat4(_mm_shuffle_ps(lo.first, lo.second, _MM_SHUFFLE(3, 1, 3, 1))),
                      vfloat4(_mm_shuffle_ps(hi.first, hi.second, _MM_SHUFFLE(3, 1, 3, 1))));
}

// RoundSaturate of eight lanes into out.
inline void Saturate8(vfloat8 v, float* out) { v.store(out); }
template <class T>
inline void Saturate8(vfloat8 v, T* out) {
    storeSaturated(out, Saturated<T>(v));
}

// Eight points ready for their tap reads: which lie inside, the fractions
// and where the taps x and x + 1 of each row lie.
template <bool Even>
struct TrilinearBlock8 {
    int inside;
    vfloat8 fx, fy, fz;
    Spots8<Even> at[4];
};

// Trilinear, first stage: the taps of eight points (first: the taps of the
// region's first voxel, read by the lanes outside); returns the inside mask.
template <bool Even, class T, class Coord, class P>
__attribute__((always_inline)) inline int PrepareTrilinear8(const SourceView<T, Coord>& s,
                                                            const LinearAxis (&first)[3], P X, P Y,
                                                            P Z, TrilinearBlock8<Even>* k) {
    k->inside = InsideMask8(s.bounds, X, Y, Z);
    if (!k->inside) return 0;
    Taps8 ax = LinearTaps8(X, s.region.x1);
    Taps8 ay = LinearTaps8(Y, s.region.y1);
    Taps8 az = LinearTaps8(Z, s.region.z1);
    if (k->inside != 0xFF) {
        ax.lo = StandIn(ax.lo, k->inside, first[0].lo);
        ay.lo = StandIn(ay.lo, k->inside, first[1].lo);
        ay.hi = StandIn(ay.hi, k->inside, first[1].hi);
        az.lo = StandIn(az.lo, k->inside, first[2].lo);
        az.hi = StandIn(az.hi, k->inside, first[2].hi);
    }
    k->fx = ax.f;
    k->fy = ay.f;
    k->fz = az.f;
    TrilinearSpots8(s, ax, ay, az, k->at);
    return k->inside;
}

// Trilinear, second stage: the values of the eight points, rounded and
// saturated into out.
template <bool Even, class T>
__attribute__((always_inline)) inline void FinishTrilinear8(const TrilinearBlock8<Even>& k,
                                                            T* out) {
    vfloat8 first[4], second[4];
    for (int c = 0; c < 4; ++c) TapPairs8(out, k.at[c], &first[c], &second[c]);
    Saturate8(BlendTrilinear(first, second, k.fx, k.fy, k.fz), out);
}

// Trilinear: the values of eight points, rounded and saturated into out;
// returns the inside mask. Inlined by force: as a call (the compiler's
// choice in the warp), the points would pass through memory.
template <bool Even, class T, class Coord, class P>
__attribute__((always_inline)) inline int Trilinear8(const SourceView<T, Coord>& s,
                                                     const LinearAxis (&first)[3], P X, P Y, P Z,
                                                     T* out) {
    TrilinearBlock8<Even> k;
    if (!PrepareTrilinear8(s, first, X, Y, Z, &k)) return 0;
    FinishTrilinear8(k, out);
    return k.inside;
}

// The taps of the region's first voxel, for the lanes outside.
template <class T, class Coord>
inline void FirstTaps(const SourceView<T, Coord>& s, LinearAxis (&first)[3]) {
    first[0] = LinearTaps(Coord(s.region.x0), s.region.x1);
    first[1] = LinearTaps(Coord(s.region.y0), s.region.y1);
    first[2] = LinearTaps(Coord(s.region.z0), s.region.z1);
}

// Stores the inside lanes of out; lane l goes to at(l).
template <class T, class At>
inline void StoreInside(const T* out, int inside, At at) {
    for (int lane = 0; lane < 8; ++lane)
        if (inside >> lane & 1) *at(lane) = out[lane];
}

// Warp rows: lanes 0-3 take column i of rows 0-3, lanes 4-7 column i + 1.
// The points step along each row by the additions WarpVolume makes, so
// each lane sees the very point the row's chain of additions gives.
struct WarpPoints {
    Points8d x, y, z;
};
inline WarpPoints PairOfColumns(vdouble4 x, vdouble4 y, vdouble4 z, const double* step) {
    return {{x, x + step[0]}, {y, y + step[1]}, {z, z + step[2]}};
}

// Runs pairs of columns of four warp rows through sample(points, i, store
// lane -> element) and returns the columns taken; x, y, z then hold the
// points of that column.
template <class T, class Sample>
inline int32_t WarpColumns(const double* step, double* x, double* y, double* z, int32_t n,
                           T* const* rows, Sample sample) {
    vdouble4 vx = vdouble4::loadu(x), vy = vdouble4::loadu(y), vz = vdouble4::loadu(z);
    int32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const WarpPoints p = PairOfColumns(vx, vy, vz, step);
        sample(p, [&](int lane) { return rows[lane & 3] + i + (lane >> 2); });
        vx = p.x.hi + step[0];
        vy = p.y.hi + step[1];
        vz = p.z.hi + step[2];
    }
    vx.storeu(x);
    vy.storeu(y);
    vz.storeu(z);
    return i;
}

template <bool Even, class T, class Coord>
int32_t NearestRow(const SourceView<T, Coord>& s, const Coord* X, const Coord* Y, const Coord* Z,
                   int32_t n, T* dest) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Spots8<Even> at;
        const int inside = NearestTaps8(s, Load8(X + i), Load8(Y + i), Load8(Z + i), &at);
        if (!inside) continue;
        for (int lane = 0; lane < 8; ++lane)
            if (inside >> lane & 1) std::memcpy(dest + i + lane, at[lane], sizeof(T));
    }
    return i;
}

// The blocks go through in two stages, a block's taps read while the next
// block is prepared: a block's work is one long chain of dependent steps,
// too long for the processor to overlap with the next block by itself.
template <bool Even, class T, class Coord>
int32_t TrilinearRow(const SourceView<T, Coord>& s, const Coord* X, const Coord* Y, const Coord* Z,
                     int32_t n, T* dest) {
    LinearAxis first[3];
    FirstTaps(s, first);
    const int32_t blocks = n / 8 * 8;
    if (blocks == 0) return 0;
    TrilinearBlock8<Even> k[2];
    PrepareTrilinear8(s, first, Load8(X), Load8(Y), Load8(Z), &k[0]);
    for (int32_t i = 0; i < blocks; i += 8) {
        const TrilinearBlock8<Even>& now = k[(i >> 3) & 1];
        TrilinearBlock8<Even>& next = k[((i >> 3) + 1) & 1];
        next.inside = 0;
        const int32_t j = i + 8;
        if (j < blocks)
            PrepareTrilinear8(s, first, Load8(X + j), Load8(Y + j), Load8(Z + j), &next);
        if (!now.inside) continue;
        alignas(32) T out[8];
        FinishTrilinear8(now, out);
        if (now.inside == 0xFF)
            std::memcpy(dest + i, out, sizeof(out));
        else
            StoreInside(out, now.inside, [&](int lane) { return dest + i + lane; });
    }
    return blocks;
}

template <bool Even, class T>
int32_t WarpNearest(const SourceView<T, double>& s, const double* step, double* x, double* y,
                    double* z, int32_t n, T* const* rows) {
    return WarpColumns(step, x, y, z, n, rows, [&](const WarpPoints& p, auto to) {
        Spots8<Even> at;
        const int inside = NearestTaps8(s, p.x, p.y, p.z, &at);
        if (!inside) return;
        for (int lane = 0; lane < 8; ++lane)
            if (inside >> lane & 1) std::memcpy(to(lane), at[lane], sizeof(T));
    });
}

template <bool Even, class T>
int32_t WarpTrilinear(const SourceView<T, double>& s, const double* step, double* x, double* y,
                      double* z, int32_t n, T* const* rows) {
    LinearAxis first[3];
    FirstTaps(s, first);
    return WarpColumns(step, x, y, z, n, rows, [&](const WarpPoints& p, auto to) {
        alignas(32) T out[8];
        StoreInside(out, Trilinear8<Even>(s, first, p.x, p.y, p.z, out), to);
    });
}

}  // namespace

template <class T, class Coord>
int32_t SampleNearestRow(const SourceView<T, Coord>& s, const Coord* X, const Coord* Y,
                         const Coord* Z, int32_t n, T* dest) {
    return s.planeStep != 0 ? NearestRow<true>(s, X, Y, Z, n, dest)
                            : NearestRow<false>(s, X, Y, Z, n, dest);
}

void PrefetchTrilinearTaps(const SourceView<float, float>& s, const float* X, const float* Y,
                           const float* Z, int32_t n) {
    if (s.planeStep == 0 || s.region.x1 == 0) return;
    const char* base = reinterpret_cast<const char*>(s.planes[s.tapPlane]);
    const ptrdiff_t dy = s.region.y1 > 0 ? s.rowStep : 0;
    const ptrdiff_t dz = s.region.z1 > 0 ? s.planeStep : 0;
    const ptrdiff_t distance[4] = {0, dy, dz, dz + dy};
    for (int32_t i = 0; i + 8 <= n; i += 8) {
        const vfloat8 x = Load8(X + i), y = Load8(Y + i), z = Load8(Z + i);
        const int inside = InsideMask8(s.bounds, x, y, z);
        if (!inside) continue;
        // Lanes 0 and 4 (neighbouring points mostly share their lines);
        // lanes outside ask for the base.
        alignas(32) int32_t offsets[8];
        StandIn(TapOffsets(s, Trunc8(x), Trunc8(y), Trunc8(z)), inside, 0).store(offsets);
        for (int lane = 0; lane < 8; lane += 4)
            for (int r = 0; r < 4; ++r) __builtin_prefetch(base + offsets[lane] + distance[r]);
    }
}

template <class T, class Coord>
int32_t SampleTrilinearRow(const SourceView<T, Coord>& s, const Coord* X, const Coord* Y,
                           const Coord* Z, int32_t n, T* dest) {
    // A region one column wide reads one voxel for both x taps: left to
    // the scalar kernel. Elsewhere the taps are x and x + 1, read together.
    if (s.region.x1 == 0) return 0;
    return s.planeStep != 0 ? TrilinearRow<true>(s, X, Y, Z, n, dest)
                            : TrilinearRow<false>(s, X, Y, Z, n, dest);
}

template <class T>
int32_t WarpNearestRows(const SourceView<T, double>& s, const double* step, double* x, double* y,
                        double* z, int32_t n, T* const* rows) {
    return s.planeStep != 0 ? WarpNearest<true>(s, step, x, y, z, n, rows)
                            : WarpNearest<false>(s, step, x, y, z, n, rows);
}

template <class T>
int32_t WarpTrilinearRows(const SourceView<T, double>& s, const double* step, double* x, double* y,
                          double* z, int32_t n, T* const* rows) {
    if (s.region.x1 == 0) return 0;
    return s.planeStep != 0 ? WarpTrilinear<true>(s, step, x, y, z, n, rows)
                            : WarpTrilinear<false>(s, step, x, y, z, n, rows);
}

template int32_t SampleNearestRow(const SourceView<uint8_t, float>&, const float*, const float*,
                                  const float*, int32_t, uint8_t*);
template int32_t SampleNearestRow(const SourceView<uint8_t, double>&, const double*, const double*,
                                  const double*, int32_t, uint8_t*);
template int32_t SampleNearestRow(const SourceView<uint16_t, float>&, const float*, const float*,
                                  const float*, int32_t, uint16_t*);
template int32_t SampleNearestRow(const SourceView<uint16_t, double>&, const double*, const double*,
                                  const double*, int32_t, uint16_t*);
template int32_t SampleNearestRow(const SourceView<float, float>&, const float*, const float*,
                                  const float*, int32_t, float*);
template int32_t SampleNearestRow(const SourceView<float, double>&, const double*, const double*,
                                  const double*, int32_t, float*);
template int32_t SampleTrilinearRow(const SourceView<uint8_t, float>&, const float*, const float*,
                                    const float*, int32_t, uint8_t*);
template int32_t SampleTrilinearRow(const SourceView<uint8_t, double>&, const double*,
                                    const double*, const double*, int32_t, uint8_t*);
template int32_t SampleTrilinearRow(const SourceView<uint16_t, float>&, const float*, const float*,
                                    const float*, int32_t, uint16_t*);
template int32_t SampleTrilinearRow(const SourceView<uint16_t, double>&, const double*,
                                    const double*, const double*, int32_t, uint16_t*);
template int32_t SampleTrilinearRow(const SourceView<float, float>&, const float*, const float*,
                                    const float*, int32_t, float*);
template int32_t SampleTrilinearRow(const SourceView<float, double>&, const double*, const double*,
                                    const double*, int32_t, float*);

template int32_t WarpNearestRows(const SourceView<uint8_t, double>&, const double*, double*,
                                 double*, double*, int32_t, uint8_t* const*);
template int32_t WarpNearestRows(const SourceView<uint16_t, double>&, const double*, double*,
                                 double*, double*, int32_t, uint16_t* const*);
template int32_t WarpNearestRows(const SourceView<float, double>&, const double*, double*, double*,
                                 double*, int32_t, float* const*);
template int32_t WarpTrilinearRows(const SourceView<uint8_t, double>&, const double*, double*,
                                   double*, double*, int32_t, uint8_t* const*);
template int32_t WarpTrilinearRows(const SourceView<uint16_t, double>&, const double*, double*,
                                   double*, double*, int32_t, uint16_t* const*);
template int32_t WarpTrilinearRows(const SourceView<float, double>&, const double*, double*,
                                   double*, double*, int32_t, float* const*);

}  // namespace avx2
}  // namespace lumr
