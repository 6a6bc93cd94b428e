// SPDX-License-Identifier: Apache-2.0
// The exact 2x trilinear downscale: where every weight is one half and no
// tap is clamped, each destination row blends four source rows in one pass
// (the row kernels' halve), with the result the separable or fixed-point
// passes give, and no intermediate planes.
#include <cstdint>

#include "frame/stream.h"
#include "volume/resize.h"
#include "volume/resize_row_kernels.h"

namespace lumr {
namespace {

// Every weight of the axis one half and no tap clamped; with `contiguous`,
// the taps also step by two from the first.
bool HalvesAxis(const AxisTable& a, bool contiguous) {
    for (int32_t k = 0; k < a.count; ++k) {
        const bool half =
            a.fixedWeights ? a.fixedWeights[k] == kFixedOne / 2 : a.fraction[k] == 0.5f;
        if (!half || a.border(k) || (contiguous && a.index[k] != a.index[0] + 2 * k)) return false;
    }
    return true;
}

}  // namespace

bool HalvesEveryAxis(const ResizeJob& job) {
    return job.code == InterpTrilinear && HalvesAxis(job.x, true) && HalvesAxis(job.y, false) &&
           HalvesAxis(job.z, false);
}

template <class T>
void ResizeHalving(const VolumeAccess<const T>& source, const VolumeAccess<T>& dest,
                   const ResizeJob& job) {
    const AxisTable &x = job.x, &y = job.y, &z = job.z;
    const auto halve = ActiveResizeRowKernels().of<T>().halve;
    const bool streaming = StreamsResult(job, sizeof(T));
    alignas(64) T piece[kStreamPiece];
    auto sourceRows = [&](int32_t k, int32_t j, const T** rows) {
        for (int t = 0; t < 4; ++t)
            rows[t] = source.row(z.index[k] + t / 2, y.index[j] + t % 2) + x.index[0];
    };
    const size_t rowBytes = 2 * size_t(x.count) * sizeof(T);
    const int32_t aheadRows = int32_t(kPrefetchBytes / rowBytes);
    for (int32_t k = 0; k < z.count; ++k)
        for (int32_t j = 0; j < y.count; ++j) {
            // The source rows of the destination row aheadRows on (in this
            // plane or the next) are fetched ahead (kPrefetchBytes).
            const int64_t next = int64_t(k) * y.count + j + aheadRows;
            if (aheadRows > 0 && next < int64_t(z.count) * y.count) {
                const T* ahead[4];
                sourceRows(int32_t(next / y.count), int32_t(next % y.count), ahead);
                for (const T* row : ahead) PrefetchBytes(row, rowBytes);
            }
            const T* rows[4];
            sourceRows(k, j, rows);
            T* out = dest.row(job.spanZ.start + k, job.spanY.start + j) + job.spanX.start;
            WriteRow(out, x.count, streaming, piece, [&](int32_t from, int32_t to, T* at) {
                const T* pieceRows[4];
                for (int t = 0; t < 4; ++t) pieceRows[t] = rows[t] + 2 * from;
                halve(pieceRows, to - from, at);
            });
        }
    if (streaming) EndStreaming();
}

template void ResizeHalving<uint8_t>(const VolumeAccess<const uint8_t>&,
                                     const VolumeAccess<uint8_t>&, const ResizeJob&);
template void ResizeHalving<uint16_t>(const VolumeAccess<const uint16_t>&,
                                      const VolumeAccess<uint16_t>&, const ResizeJob&);
template void ResizeHalving<float>(const VolumeAccess<const float>&, const VolumeAccess<float>&,
                                   const ResizeJob&);

}  // namespace lumr
