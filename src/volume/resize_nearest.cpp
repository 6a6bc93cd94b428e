// SPDX-License-Identifier: Apache-2.0
// Nearest-voxel resize: a gather through the three index tables. A plane or
// a row whose source plane or row is that of the one before it is copied
// from the destination plane or row just written.
#include <cstdint>
#include <cstring>

#include "frame/stream.h"
#include "volume/resize.h"
#include "volume/resize_row_kernels.h"

namespace lumr {
namespace {

// Planes larger than this are copied past the cache (StreamCopy), so that
// large plane copies do not evict the source.
constexpr size_t kStreamingCopyBytes = 1048576;

}  // namespace

template <class T>
void ResizeNearest(const VolumeAccess<const T>& source, const VolumeAccess<T>& dest,
                   const ResizeJob& job) {
    const int32_t width = job.x.count, height = job.y.count, depth = job.z.count;
    const int32_t* ix = job.x.index;
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(T);
    const bool streaming = rowBytes * static_cast<size_t>(height) > kStreamingCopyBytes;
    const auto gatherRow = ActiveResizeRowKernels().of<T>().nearestRow;
    // The source rows are fetched ahead where they are short
    // (kPrefetchBytes): those of the destination row aheadRows on.
    const size_t readBytes = static_cast<size_t>(ix[width - 1] - ix[0] + 1) * sizeof(T);
    const int32_t aheadRows = static_cast<int32_t>(kPrefetchBytes / readBytes);
    auto prefetchAhead = [&](int32_t k, int32_t j) {
        const int64_t next = int64_t(k) * height + j + aheadRows;
        if (aheadRows == 0 || next >= int64_t(depth) * height) return;
        const int32_t kk = int32_t(next / height), jj = int32_t(next % height);
        PrefetchBytes(source.row(job.z.index[kk], job.y.index[jj]) + ix[0], readBytes);
    };
    for (int32_t k = 0; k < depth; ++k) {
        const int32_t z = job.spanZ.start + k;
        if (k > 0 && job.z.index[k] == job.z.index[k - 1]) {
            for (int32_t j = 0; j < height; ++j) {
                const int32_t y = job.spanY.start + j;
                const uint8_t* from =
                    reinterpret_cast<const uint8_t*>(dest.row(z - 1, y) + job.spanX.start);
                uint8_t* to = reinterpret_cast<uint8_t*>(dest.row(z, y) + job.spanX.start);
                if (streaming)
                    StreamCopy(to, from, rowBytes);
                else
                    std::memmove(to, from, rowBytes);
            }
            continue;
        }
        const T* plane = source.plane(job.z.index[k]);
        for (int32_t j = 0; j < height; ++j) {
            T* out = dest.row(z, job.spanY.start + j) + job.spanX.start;
            if (j > 0 && job.y.index[j] == job.y.index[j - 1]) {
                std::memcpy(out, dest.row(z, job.spanY.start + j - 1) + job.spanX.start, rowBytes);
                continue;
            }
            prefetchAhead(k, j);
            const T* row = plane + job.y.index[j] * source.rowStep;
            gatherRow(row, job.x.sourceSize, ix, 0, width, out);
        }
    }
    if (streaming) EndStreaming();
}

template void ResizeNearest<uint8_t>(const VolumeAccess<const uint8_t>&,
                                     const VolumeAccess<uint8_t>&, const ResizeJob&);
template void ResizeNearest<uint16_t>(const VolumeAccess<const uint16_t>&,
                                      const VolumeAccess<uint16_t>&, const ResizeJob&);
template void ResizeNearest<float>(const VolumeAccess<const float>&, const VolumeAccess<float>&,
                                   const ResizeJob&);

}  // namespace lumr
