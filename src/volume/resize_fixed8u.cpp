// SPDX-License-Identifier: Apache-2.0
// Trilinear resize of 8u volumes in 14-bit fixed point.
//
// Interior voxels keep 6 extra bits through the passes: the x pass writes
// value * 64 as int16, the y pass keeps that scale, the z pass drops it with
// the final rounding. Voxels in the border rows or columns of a plane (a
// clamped x or y tap) round every pass to 8 bits. Planes whose z coordinate
// is a border one read a single source plane and have no z pass. A result far
// larger than the cache is written past it.
#include <algorithm>
#include <cstdint>

#include "frame/stream.h"
#include "volume/resize.h"
#include "volume/resize_kernels.h"

namespace lumr {
namespace {

// Half a unit of the shift added, so each rounds half up.
constexpr Rounding kToRow = {1 << (kRowShift - 1), kRowShift};  // x pass: value * 64
constexpr Rounding kEightBit = {kFixedOne / 2, 14};             // border voxels, every pass
constexpr Rounding kToEightBit = {1 << (kToEightBitShift - 1),
                                  kToEightBitShift};  // interior voxels: value * 64 to 8 bits

class FixedTrilinear {
public:
    FixedTrilinear(const VolumeAccess<const uint8_t>& source, const VolumeAccess<uint8_t>& dest,
                   const ResizeJob& job, ScratchArena* arena)
        : source_(source),
          dest_(dest),
          job_(job),
          pitch_(job.layout.rowElements),
          blend_(ActiveFixedBlendKernels()),
          streaming_(StreamsResult(job, 1)) {
        for (int16_t*& plane : planes_) plane = arena->take<int16_t>(job.layout.planeElements);
        for (int16_t*& row : rows_) row = arena->take<int16_t>(pitch_);
    }

    void Run() {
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
        if (streaming_) EndStreaming();
    }

private:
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
        for (int32_t k = 0; k < x.lo; ++k) eightBit(k);
        blend_.tapPairs(row, size, ix, w, borderRow ? kEightBit : kToRow, x.lo, x.hi, out);
        for (int32_t k = x.hi; k < x.count; ++k) eightBit(k);
    }

    // Last pass of a destination row, from two int16 rows (WriteRow).
    void OutputRow(const int16_t* a, const int16_t* b, int32_t w, bool borderRow, uint8_t* out) {
        WriteRow(out, job_.x.count, streaming_, piece_, [&](int32_t from, int32_t to, uint8_t* at) {
            OutputPiece(a, b, w, borderRow, from, to, at);
        });
    }

    // The elements [from, to) of a destination row, element i to
    // out[i - from]: interior voxels drop the 6 extra bits, border voxels
    // stay 8-bit (the few border columns one by one, as toBytes makes them).
    void OutputPiece(const int16_t* a, const int16_t* b, int32_t w, bool borderRow, int32_t from,
                     int32_t to, uint8_t* out) const {
        if (borderRow) {
            blend_.toBytes(a + from, b + from, w, kEightBit, 0, to - from, out);
            return;
        }
        const int32_t lo = std::min(std::max(job_.x.lo, from), to);
        const int32_t hi = std::min(std::max(job_.x.hi, lo), to);
        auto border = [&](int32_t i) {
            out[i - from] = SaturateU8(BlendFixed(a[i], b[i], w, kEightBit));
        };
        for (int32_t i = from; i < lo; ++i) border(i);
        blend_.toBytes(a + from, b + from, w, kToEightBit, lo - from, hi - from, out);
        for (int32_t i = hi; i < to; ++i) border(i);
    }

    const VolumeAccess<const uint8_t>& source_;
    const VolumeAccess<uint8_t>& dest_;
    const ResizeJob& job_;
    const size_t pitch_;
    const FixedBlendKernels& blend_;
    // Whether the result goes past the cache, in pieces made in piece_.
    const bool streaming_;
    alignas(64) uint8_t piece_[kStreamPiece];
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
