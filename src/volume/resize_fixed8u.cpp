// SPDX-License-Identifier: Apache-2.0
// Trilinear resize of 8u volumes in 14-bit fixed point.
//
// Interior voxels keep 6 extra bits through the passes: the x pass writes
// value * 64 as int16, the y pass keeps that scale, the z pass drops it with
// the final rounding. Voxels in the border rows or columns of a plane (a
// clamped x or y tap) round every pass to 8 bits. Planes whose z coordinate
// is a border one read a single source plane and have no z pass.
#include <emmintrin.h>

#include <cstdint>

#include "frame/isa.h"
#include "simd/simd.h"
#include "volume/fixed_blend.h"
#include "volume/resize.h"

namespace lumr {
namespace {

// Half a unit of the shift added, so each rounds half up.
constexpr Rounding kToRow = {1 << (kRowShift - 1), kRowShift};  // x pass: value * 64
constexpr Rounding kEightBit = {kFixedOne / 2, 14};             // border voxels, every pass
constexpr Rounding kToEightBit = {1 << (kToEightBitShift - 1),
                                  kToEightBitShift};  // interior voxels: value * 64 to 8 bits

// Eight lanes of BlendFixed: pairs (p, q) times (1 - w, w) by pmaddwd.
inline vshort8 BlendFixed8(const int16_t* p, const int16_t* q, vint4 weights, Rounding r) {
    const vshort8 a = vshort8::loadu(p), b = vshort8::loadu(q);
    const vint4 add(r.add);
    return packSaturated((dotPairs(interleaveLo(a, b), weights) + add) >> r.shift,
                         (dotPairs(interleaveHi(a, b), weights) + add) >> r.shift);
}

// The two taps row[i], row[i + 1] as one little-endian word.
inline int16_t TapPair(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// The weight pairs (1 - w, w) of dotPairs.
inline vint4 WeightPairs(vint4 w) { return (w << 16) | (vint4(kFixedOne) - w); }

inline void Store8(int16_t* out, vshort8 v) { v.storeu(out); }
inline void Store8(uint8_t* out, vshort8 v) { storeSaturated(out, v); }

// out[i] = BlendFixed(p[i], q[i], w, r) over [from, to), eight at a time.
template <class Out>
void BlendSpan(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from, int32_t to,
               Out* out) {
    const vint4 weights = WeightPairs(vint4(w));
    int32_t i = from;
    for (; i + 8 <= to; i += 8) Store8(out + i, BlendFixed8(p + i, q + i, weights, r));
    for (; i < to; ++i) {
        const int32_t v = BlendFixed(p[i], q[i], w, r);
        out[i] = static_cast<Out>(sizeof(Out) == 1 ? SaturateU8(v) : v);
    }
}

void BlendToRow(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from, int32_t to,
                int16_t* out) {
    BlendSpan(p, q, w, r, from, to, out);
}
void BlendToBytes(const int16_t* p, const int16_t* q, int32_t w, Rounding r, int32_t from,
                  int32_t to, uint8_t* out) {
    BlendSpan(p, q, w, r, from, to, out);
}

// Eight columns a step: the tap pairs (a, b) are adjacent bytes, read as one
// 16-bit word each, widened to int16 pairs and weighted with (16384 - w, w).
void TapPairsToRow(const uint8_t* row, int32_t /*length*/, const int32_t* ix, const int32_t* w,
                   Rounding r, int32_t from, int32_t to, int16_t* out) {
    const vint4 add(r.add);
    int32_t k = from;
    for (; k + 8 <= to; k += 8) {
        const vshort8 taps(TapPair(row + ix[k]), TapPair(row + ix[k + 1]), TapPair(row + ix[k + 2]),
                           TapPair(row + ix[k + 3]), TapPair(row + ix[k + 4]),
                           TapPair(row + ix[k + 5]), TapPair(row + ix[k + 6]),
                           TapPair(row + ix[k + 7]));
        const vint4 lo = dotPairs(widenBytesLo(taps), WeightPairs(vint4::loadu(w + k)));
        const vint4 hi = dotPairs(widenBytesHi(taps), WeightPairs(vint4::loadu(w + k + 4)));
        packSaturated((lo + add) >> r.shift, (hi + add) >> r.shift).storeu(out + k);
    }
    for (; k < to; ++k) {
        const uint8_t* p = row + ix[k];
        out[k] = static_cast<int16_t>(BlendFixed(p[0], p[1], w[k], r));
    }
}

// Eight sums of adjacent byte pairs of sixteen bytes, as int16 lanes.
inline __m128i PairSums(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_add_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_srli_epi16(v, 8));
}

// Eight outputs of HalvedBox from sixteen bytes of each row.
inline __m128i Halve8(const uint8_t* const rows[4], int32_t i) {
    __m128i sum = _mm_set1_epi16(4);
    for (int r = 0; r < 4; ++r) sum = _mm_add_epi16(sum, PairSums(rows[r] + 2 * i));
    return _mm_srli_epi16(sum, 3);
}

void HalveRows(const uint8_t* const rows[4], int32_t count, uint8_t* out) {
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_packus_epi16(Halve8(rows, i), Halve8(rows, i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    for (; i < count; ++i) out[i] = HalvedBox(rows, i);
}

const FixedBlendKernels kSse2Blend = {BlendToRow, BlendToBytes, TapPairsToRow, HalveRows};

const FixedBlendKernels& ActiveFixedBlendKernels() {
#if defined(LUMR_WIDE_KERNELS)
    static const FixedBlendKernels* const kByLevel[] = {&kSse2Blend, &avx2::kFixedBlendKernels,
                                                        &avx2::kFixedBlendKernels};
    return *kByLevel[ActiveIsaIndex()];
#else
    return kSse2Blend;
#endif
}

class FixedTrilinear {
public:
    FixedTrilinear(const VolumeAccess<const uint8_t>& source, const VolumeAccess<uint8_t>& dest,
                   const ResizeJob& job, ScratchArena* arena)
        : source_(source),
          dest_(dest),
          job_(job),
          pitch_(job.layout.rowElements),
          blend_(ActiveFixedBlendKernels()) {
        for (int16_t*& plane : planes_) plane = arena->take<int16_t>(job.layout.planeElements);
        for (int16_t*& row : rows_) row = arena->take<int16_t>(pitch_);
    }

    void Run() {
        if (HalvesEveryAxis()) {
            Halve();
            return;
        }
        const AxisTable& z = job_.z;
        planeRing_.clear();
        for (int32_t k = 0; k < z.count; ++k) {
            int32_t taps[2];
            ClampedTaps<2>(z.index[k], z.sourceSize, taps);
            uint8_t* const firstRow =
                dest_.row(job_.spanZ.start + k, job_.spanY.start) + job_.spanX.start;
            auto out = [&](int32_t j) { return firstRow + j * dest_.rowStep; };
            if (z.border(k)) {
                // Both taps read the same plane: the y pass gives the result.
                RowPasses(source_.plane(taps[0]),
                          [&](int32_t j, const int16_t* r0, const int16_t* r1) {
                              OutputRow(r0, r1, job_.y.fixedWeights[j], job_.y.border(j), out(j));
                          });
                continue;
            }
            const int16_t* q[2];
            for (int t = 0; t < 2; ++t) {
                int16_t* plane = planes_[TapRing<2>::slot(taps[t])];
                if (planeRing_.claim(taps[t], taps[t])) BuildPlane(source_.plane(taps[t]), plane);
                q[t] = plane;
            }
            for (int32_t j = 0; j < job_.y.count; ++j) {
                const size_t at = static_cast<size_t>(j) * pitch_;
                OutputRow(q[0] + at, q[1] + at, z.fixedWeights[k], job_.y.border(j), out(j));
            }
        }
    }

private:
    // True when every weight of the axis is one half and no tap is clamped;
    // with `contiguous`, the taps also step by two from the first.
    static bool HalvesAxis(const AxisTable& a, bool contiguous) {
        for (int32_t k = 0; k < a.count; ++k)
            if (a.fixedWeights[k] != kFixedOne / 2 || a.border(k) ||
                (contiguous && a.index[k] != a.index[0] + 2 * k))
                return false;
        return true;
    }

    bool HalvesEveryAxis() const {
        return HalvesAxis(job_.x, true) && HalvesAxis(job_.y, false) && HalvesAxis(job_.z, false);
    }

    // The exact 2x downscale: each destination row from four source rows.
    void Halve() {
        const AxisTable &x = job_.x, &y = job_.y, &z = job_.z;
        for (int32_t k = 0; k < z.count; ++k)
            for (int32_t j = 0; j < y.count; ++j) {
                const uint8_t* rows[4];
                for (int t = 0; t < 4; ++t)
                    rows[t] = source_.row(z.index[k] + t / 2, y.index[j] + t % 2) + x.index[0];
                blend_.halve(
                    rows, x.count,
                    dest_.row(job_.spanZ.start + k, job_.spanY.start + j) + job_.spanX.start);
            }
    }

    // x passes of the source rows that destination row j needs, handed to
    // use(j, row0, row1); passed rows are reused while the source row stays.
    template <class Use>
    void RowPasses(const uint8_t* sourcePlane, Use use) {
        const AxisTable& y = job_.y;
        rowRing_.clear();
        for (int32_t j = 0; j < y.count; ++j) {
            int32_t taps[2];
            ClampedTaps<2>(y.index[j], y.sourceSize, taps);
            const bool borderRow = y.border(j);
            const int16_t* r[2];
            for (int t = 0; t < 2; ++t) {
                int16_t* row = rows_[TapRing<2>::slot(taps[t])];
                if (rowRing_.claim(taps[t], 2 * taps[t] + borderRow))
                    XPass(sourcePlane + taps[t] * source_.rowStep, borderRow, row);
                r[t] = row;
            }
            use(j, r[0], r[1]);
        }
    }

    void BuildPlane(const uint8_t* sourcePlane, int16_t* plane) {
        RowPasses(sourcePlane, [&](int32_t j, const int16_t* r0, const int16_t* r1) {
            blend_.toRow(r0, r1, job_.y.fixedWeights[j], kEightBit, 0, job_.x.count,
                         plane + static_cast<size_t>(j) * pitch_);
        });
    }

    // Interior columns of an interior row keep value * 64; the rest is 8-bit.
    void XPass(const uint8_t* row, bool borderRow, int16_t* out) const {
        const AxisTable& x = job_.x;
        const int32_t* ix = x.index;
        const int32_t* w = x.fixedWeights;
        const int32_t size = x.sourceSize;
        auto eightBit = [&](int32_t k) {
            const int32_t i = ix[k];
            const int32_t p = row[i < 0 ? 0 : i >= size ? size - 1 : i];
            const int32_t q = row[i + 1 < 0 ? 0 : i + 1 >= size ? size - 1 : i + 1];
            out[k] = static_cast<int16_t>(BlendFixed(p, q, w[k], kEightBit));
        };
        const int32_t lo = borderRow ? x.count : x.lo;
        const int32_t hi = borderRow ? x.count : x.hi;
        for (int32_t k = 0; k < lo; ++k) eightBit(k);
        blend_.tapPairs(row, size, ix, w, kToRow, lo, hi, out);
        for (int32_t k = hi; k < x.count; ++k) eightBit(k);
    }

    // Last pass of a destination row, from two int16 rows: interior voxels
    // drop the 6 extra bits, border voxels stay 8-bit.
    void OutputRow(const int16_t* a, const int16_t* b, int32_t w, bool borderRow,
                   uint8_t* out) const {
        const AxisTable& x = job_.x;
        const int32_t lo = borderRow ? x.count : x.lo;
        const int32_t hi = borderRow ? x.count : x.hi;
        blend_.toBytes(a, b, w, kEightBit, 0, lo, out);
        blend_.toBytes(a, b, w, kToEightBit, lo, hi, out);
        blend_.toBytes(a, b, w, kEightBit, hi, x.count, out);
    }

    const VolumeAccess<const uint8_t>& source_;
    const VolumeAccess<uint8_t>& dest_;
    const ResizeJob& job_;
    const size_t pitch_;
    const FixedBlendKernels& blend_;
    int16_t* planes_[2];
    int16_t* rows_[2];
    TapRing<2> planeRing_, rowRing_;
};

}  // namespace

void ResizeTrilinearFixed8u(const VolumeAccess<const uint8_t>& source,
                            const VolumeAccess<uint8_t>& dest, const ResizeJob& job,
                            ScratchArena* arena) {
    FixedTrilinear(source, dest, job, arena).Run();
}

}  // namespace lumr
