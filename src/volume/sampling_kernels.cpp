// SPDX-License-Identifier: Apache-2.0
// The choice of the volume row kernels by instruction-set level.
#include "volume/sampling_kernels.h"

#include <type_traits>

#include "frame/isa.h"

namespace lumr {
namespace {

// The SSE2 entries: the whole row by the sampler's row kernel; no tap
// prefetch; no warp columns.
template <class Sampler, class T, class Coord>
int32_t WholeRow(const SourceView<T, Coord>& s, const Coord* X, const Coord* Y, const Coord* Z,
                 int32_t n, T* dest) {
    SampleRow<Sampler, T, Coord>(s, X, Y, Z, n, dest);
    return n;
}

template <class T>
void NoPrefetch(const SourceView<T, float>&, const float*, const float*, const float*, int32_t) {}

template <class T>
int32_t NoColumns(const SourceView<T, double>&, const double*, double*, double*, double*, int32_t,
                  T* const*) {
    return 0;
}

#if defined(LUMR_WIDE_KERNELS)
// AVX-512 widens the trilinear kernel of float32 points only.
template <class T, class Coord>
LevelRowKernel<T, Coord> Avx512Trilinear() {
    if constexpr (std::is_same<Coord, float>::value) return avx512::SampleTrilinearRow<T>;
    return nullptr;
}

// The tap prefetch pays for float32 sources only: the taps of a row of
// points spread over four times the cache lines of a byte source's, and the
// lines first read in a row come too late from memory. For bytes the extra
// pass over the points costs more than it saves.
template <class T>
TapPrefetch<T> WidePrefetch(TapPrefetch<float> prefetch) {
    if constexpr (std::is_same<T, float>::value) return prefetch;
    return nullptr;
}
#endif

}  // namespace

template <class T, class Coord>
LevelRowKernel<T, Coord> ActiveVolumeKernel(VolumeSampler sampler) {
    if (sampler == VolumeSampler::Nearest)
        return ActiveEntry(WholeRow<NearestVolume, T, Coord>,
                           LUMR_WIDE_ENTRY(avx2::SampleNearestRow<T, Coord>), nullptr);
    if (sampler == VolumeSampler::Linear)
        return ActiveEntry(WholeRow<TrilinearVolume, T, Coord>,
                           LUMR_WIDE_ENTRY(avx2::SampleTrilinearRow<T, Coord>),
                           LUMR_WIDE_ENTRY((Avx512Trilinear<T, Coord>())));
    return WholeRow<CubicVolume, T, Coord>;  // the cubic samplers differ by their table
}

template <class T>
TapPrefetch<T> ActiveTapPrefetch(VolumeSampler sampler) {
    if (sampler != VolumeSampler::Linear) return NoPrefetch<T>;
    return ActiveEntry(NoPrefetch<T>, LUMR_WIDE_ENTRY(WidePrefetch<T>(avx2::PrefetchTrilinearTaps)),
                       LUMR_WIDE_ENTRY(WidePrefetch<T>(avx512::PrefetchTrilinearTaps)));
}

template <class T>
LevelWarpKernel<T> ActiveWarpKernel(VolumeSampler sampler) {
    if (sampler == VolumeSampler::Nearest)
        return ActiveEntry(NoColumns<T>, LUMR_WIDE_ENTRY(avx2::WarpNearestRows<T>), nullptr);
    if (sampler == VolumeSampler::Linear)
        return ActiveEntry(NoColumns<T>, LUMR_WIDE_ENTRY(avx2::WarpTrilinearRows<T>), nullptr);
    return NoColumns<T>;
}

template TapPrefetch<uint8_t> ActiveTapPrefetch(VolumeSampler);
template TapPrefetch<uint16_t> ActiveTapPrefetch(VolumeSampler);
template TapPrefetch<float> ActiveTapPrefetch(VolumeSampler);
template LevelWarpKernel<uint8_t> ActiveWarpKernel(VolumeSampler);
template LevelWarpKernel<uint16_t> ActiveWarpKernel(VolumeSampler);
template LevelWarpKernel<float> ActiveWarpKernel(VolumeSampler);
template LevelRowKernel<uint8_t, float> ActiveVolumeKernel(VolumeSampler);
template LevelRowKernel<uint8_t, double> ActiveVolumeKernel(VolumeSampler);
template LevelRowKernel<uint16_t, float> ActiveVolumeKernel(VolumeSampler);
template LevelRowKernel<uint16_t, double> ActiveVolumeKernel(VolumeSampler);
template LevelRowKernel<float, float> ActiveVolumeKernel(VolumeSampler);
template LevelRowKernel<float, double> ActiveVolumeKernel(VolumeSampler);

}  // namespace lumr
