// SPDX-License-Identifier: Apache-2.0
// The choice of the wider volume row kernels by instruction-set level.
#include "volume/sampling_wide.h"

#include <type_traits>

#include "frame/isa.h"

namespace lumr {

template <class T, class Coord>
WideRowKernel<T, Coord> WideVolumeKernel(VolumeSampler sampler) {
#if defined(LUMR_WIDE_KERNELS)
    if (ActiveIsa() == Isa::Sse2) return nullptr;
    if (sampler == VolumeSampler::Nearest) return avx2::SampleNearestRow<T, Coord>;
    if (sampler != VolumeSampler::Trilinear) return nullptr;
    if constexpr (std::is_same<Coord, float>::value) {
        if (ActiveIsa() == Isa::Avx512) return avx512::SampleTrilinearRow<T>;
    }
    return avx2::SampleTrilinearRow<T, Coord>;
#endif
    static_cast<void>(sampler);
    return nullptr;
}

// Float32 sources only: the taps of a row of points spread over four times
// the cache lines of a byte source's, and the lines first read in a row
// come too late from memory. For bytes the extra pass over the points costs
// more than it saves.
template <class T>
TapPrefetch<T> TapPrefetchOf(VolumeSampler sampler) {
#if defined(LUMR_WIDE_KERNELS)
    if constexpr (std::is_same<T, float>::value) {
        if (sampler != VolumeSampler::Trilinear || ActiveIsa() == Isa::Sse2) return nullptr;
        return ActiveIsa() == Isa::Avx512 ? avx512::PrefetchTrilinearTaps
                                          : avx2::PrefetchTrilinearTaps;
    }
#endif
    static_cast<void>(sampler);
    return nullptr;
}

template <class T>
WideWarpKernel<T> WideWarpKernelOf(VolumeSampler sampler) {
#if defined(LUMR_WIDE_KERNELS)
    if (ActiveIsa() == Isa::Sse2) return nullptr;
    if (sampler == VolumeSampler::Nearest) return avx2::WarpNearestRows<T>;
    if (sampler == VolumeSampler::Trilinear) return avx2::WarpTrilinearRows<T>;
#endif
    static_cast<void>(sampler);
    return nullptr;
}

template TapPrefetch<uint8_t> TapPrefetchOf(VolumeSampler);
template TapPrefetch<uint16_t> TapPrefetchOf(VolumeSampler);
template TapPrefetch<float> TapPrefetchOf(VolumeSampler);
template WideWarpKernel<uint8_t> WideWarpKernelOf(VolumeSampler);
template WideWarpKernel<uint16_t> WideWarpKernelOf(VolumeSampler);
template WideWarpKernel<float> WideWarpKernelOf(VolumeSampler);
template WideRowKernel<uint8_t, float> WideVolumeKernel(VolumeSampler);
template WideRowKernel<uint8_t, double> WideVolumeKernel(VolumeSampler);
template WideRowKernel<uint16_t, float> WideVolumeKernel(VolumeSampler);
template WideRowKernel<uint16_t, double> WideVolumeKernel(VolumeSampler);
template WideRowKernel<float, float> WideVolumeKernel(VolumeSampler);
template WideRowKernel<float, double> WideVolumeKernel(VolumeSampler);

}  // namespace lumr
