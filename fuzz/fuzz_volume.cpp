// SPDX-License-Identifier: Apache-2.0
// Volume operations on random geometry: sizes, regions, factors, offsets,
// maps, matrices, kernels and codes drawn from the input, with volumes and
// scratch blocks exactly as large as the arguments imply (so that any write
// past them is caught).
#include "fuzz_support.h"
#include "lumr.hpp"

using namespace lumrfuzz;

namespace {

// A region as drawn: a start corner and an extent in voxels, in the argument order of the volume
// operations.
struct Box {
    int32_t x, y, z, w, h, d;
};

// Starts fall in [-1, limit] and extents in [0, limit], so a draw can start before the volume, run
// past it or be empty; with limit 10 it may give x = -1 or a width of 0.
Box DrawRegion(Input* in, int32_t limit) {
    return {in->intIn(-1, limit), in->intIn(-1, limit), in->intIn(-1, limit),
            in->intIn(0, limit),  in->intIn(0, limit),  in->intIn(0, limit)};
}

// Extent a volume needs so that a region (when valid) lies inside it.
int32_t Cover(int32_t start, int32_t extent) {
    // Negative starts count as 0 and the result is at least 1: start 3 and extent 4 give 7, while
    // start -1 and extent 0 give 1, so no volume is ever empty.
    return std::max(1, std::max(start, 0) + std::max(extent, 0));
}

int32_t DrawCode(Input* in) {
    // pick(6) reaches only the six Interp codes; about one draw in four picks from all ten
    // instead, adding 0, 3, 8 and -1, which are none of them.
    static const int32_t codes[] = {1, 2, 4, 5, 6, 7, 0, 3, 8, -1};
    return codes[in->pick(in->rarely(4) ? 10 : 6)];
}

// A volume of T as one block, with plane pointers into it.
template <class T>
struct Volume {
    int32_t w, h, d;
    // One packed block of w * h * d voxels with no row padding, so the steps below are exact.
    Buffer<T> voxels;
    // planes[z] points at voxel (0, 0, z), z * w * h elements into the block; the vector must
    // outlive every call that receives planes.data().
    std::vector<T*> planes;
    Volume(int32_t width, int32_t height, int32_t depth, Input* in)
        : w(width), h(height), d(depth), voxels(static_cast<size_t>(width) * height * depth) {
        // About half the voxels are 0; the others lie in 0 .. 255, which every T used here holds.
        for (size_t i = 0; i < voxels.size(); ++i)
            voxels[i] = static_cast<T>(in->flag() ? 0 : in->intIn(0, 255));
        for (int32_t z = 0; z < d; ++z)
            planes.push_back(voxels.data() + static_cast<size_t>(z) * w * h);
    }
    // Steps are in bytes: a uint16_t volume of width 5 has a row step of 10 and a plane step of 10
    // * h.
    int32_t rowStep() const { return w * static_cast<int32_t>(sizeof(T)); }
    int32_t planeStep() const { return rowStep() * h; }
    // Gives the plane array the const T* const* type of a layout PV source argument.
    const T* const* constPlanes() const { return const_cast<const T* const*>(planes.data()); }
};

template <class T>
void Resize(Input* in) {
    Volume<T> source(in->intIn(1, 9), in->intIn(1, 9), in->intIn(1, 9), in);
    Box sr = DrawRegion(in, 10), dr = DrawRegion(in, 14);
    Volume<T> dest(Cover(dr.x, dr.w), Cover(dr.y, dr.h), Cover(dr.z, dr.d), in);
    double scale[3], offset[3];
    for (int a = 0; a < 3; ++a) {
        // About one factor in ten lies in [-1, 0], a factor the header refuses with
        // StatusBadScale.
        scale[a] = in->rarely(10) ? in->doubleIn(-1, 0) : in->doubleIn(0.05, 4.0);
        offset[a] = in->doubleIn(-6, 6);
    }
    int32_t code = DrawCode(in), bufferSize = 0;
    // When the size query refuses the arguments the scratch block still gets one byte, so the
    // resize runs and its own checks decide the status.
    if (lumrResizeGetBufSize(sr.x, sr.y, sr.z, sr.w, sr.h, sr.d, dr.x, dr.y, dr.z, dr.w, dr.h, dr.d,
                             1, code, &bufferSize) != StatusOk)
        bufferSize = 1;
    Buffer<uint8_t> work(static_cast<size_t>(bufferSize));
    // A coin chooses between layout PV (plane pointers) and layout V (one block with a plane
    // step).
    if (in->flag()) {
        lumr::VolumeOps<T>::resizePV(
            source.constPlanes(), source.w, source.h, source.d, source.rowStep(), sr.x, sr.y, sr.z,
            sr.w, sr.h, sr.d, dest.planes.data(), dest.rowStep(), dr.x, dr.y, dr.z, dr.w, dr.h,
            dr.d, scale[0], scale[1], scale[2], offset[0], offset[1], offset[2], code, work.data());
        return;
    }
    // One block; a negative plane step stores the planes in descending order.
    bool descending = in->flag();
    const T* src = descending ? source.planes.back() : source.planes.front();
    // Descending, plane z of the view is source plane d - 1 - z: with d = 3 and a plane step of 20
    // bytes, view plane 0 lies at byte 40 and view plane 2 at byte 0.
    int32_t srcPlaneStep = descending ? -source.planeStep() : source.planeStep();
    lumr::VolumeOps<T>::resizeV(src, source.w, source.h, source.d, source.rowStep(), srcPlaneStep,
                                sr.x, sr.y, sr.z, sr.w, sr.h, sr.d, dest.planes.front(),
                                dest.rowStep(), dest.planeStep(), dr.x, dr.y, dr.z, dr.w, dr.h,
                                dr.d, scale[0], scale[1], scale[2], offset[0], offset[1], offset[2],
                                code, work.data());
}

template <class T>
void Remap(Input* in) {
    // Depth 1 about half the time, which the header says is remapped in 2-D.
    Volume<T> source(in->intIn(1, 8), in->intIn(1, 8), in->flag() ? 1 : in->intIn(1, 8), in);
    Box sr = DrawRegion(in, 9);
    int32_t w = in->intIn(1, 8), h = in->intIn(1, 8), d = in->intIn(1, 4);
    Volume<T> dest(w, h, d, in);
    // One float per destination voxel for each of the x, y and z maps, laid out like the
    // destination.
    Buffer<float> maps[3] = {Buffer<float>(static_cast<size_t>(w) * h * d),
                             Buffer<float>(static_cast<size_t>(w) * h * d),
                             Buffer<float>(static_cast<size_t>(w) * h * d)};
    std::vector<const float*> mapPlanes[3];
    for (auto& m : maps)
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = in->flag() ? in->floatIn(-2, 10) : in->anyFloat();
    for (int a = 0; a < 3; ++a)
        for (int32_t z = 0; z < d; ++z)
            mapPlanes[a].push_back(maps[a].data() + static_cast<size_t>(z) * w * h);
    // Steps are only validated on the single-plane path.
    int32_t step = source.rowStep(), mapStep = w * 4;
    if (source.d == 1 && in->rarely(6)) step = -step;
    if (source.d == 1 && in->rarely(6)) mapStep = 0;
    lumr::VolumeOps<T>::remap(source.constPlanes(), source.w, source.h, source.d, step, sr.x, sr.y,
                              sr.z, sr.w, sr.h, sr.d, mapPlanes[0].data(), mapPlanes[1].data(),
                              mapPlanes[2].data(), mapStep, dest.planes.data(), dest.rowStep(), w,
                              h, d, DrawCode(in));
}

template <class T>
void Warp(Input* in) {
    Volume<T> source(in->intIn(1, 8), in->intIn(1, 8), in->flag() ? 1 : in->intIn(1, 8), in);
    Box sr = DrawRegion(in, 9), dr = DrawRegion(in, 10);
    Volume<T> dest(Cover(dr.x, dr.w), Cover(dr.y, dr.h), Cover(dr.z, dr.d), in);
    double matrix[12];
    for (int i = 0; i < 12; ++i) {
        // The matrix is 3 x 4 row-major, so indices 0, 5 and 10 are its diagonal and get [-2, 2],
        // the other linear terms [-1, 1]; one draw in eight sets a term to 0, which can make the
        // matrix singular.
        bool diagonal = i == 0 || i == 5 || i == 10;
        matrix[i] = in->rarely(8) ? 0.0 : in->doubleIn(diagonal ? -2 : -1, diagonal ? 2 : 1);
        // Indices 3, 7 and 11 form the translation column, always replaced by a draw in [-8, 8].
        if (i % 4 == 3) matrix[i] = in->doubleIn(-8, 8);
    }
    // One call in about sixteen passes a null matrix; the work buffer is null since the header
    // says the warp does not use it.
    lumr::VolumeOps<T>::warp(source.constPlanes(), source.w, source.h, source.d, source.rowStep(),
                             sr.x, sr.y, sr.z, sr.w, sr.h, sr.d, dest.planes.data(), dest.rowStep(),
                             dr.x, dr.y, dr.z, dr.w, dr.h, dr.d, in->rarely() ? nullptr : matrix,
                             DrawCode(in), nullptr);
}

void Filter(Input* in) {
    // A width of 0 and a kernel depth of 0 are sizes the header refuses with StatusBadSize.
    int32_t w = in->intIn(0, 9), h = in->intIn(1, 7), d = in->intIn(1, 5);
    int32_t kw = in->intIn(1, 6), kh = in->intIn(1, 6), kd = in->intIn(0, 6);
    if (in->flag()) kw = kh = kd = in->flag() ? 3 : 5;  // the fast path
    // std::max keeps each anchor range valid when a kernel size is 0: intIn(0, 0) gives 0.
    int32_t ax = in->intIn(0, std::max(kw - 1, 0)), ay = in->intIn(0, std::max(kh - 1, 0)),
            az = in->intIn(0, std::max(kd - 1, 0));
    // The divisors include 0, which the header refuses, and negatives.
    static const int32_t divisors[] = {1, 2, 4, 1024, 3, 7, -1, -2, 0, 27};
    int32_t divisor = divisors[in->pick(10)];
    // The source holds every voxel the kernel reaches around the block.
    const int32_t mw = std::max(kw, 1), mh = std::max(kh, 1), md = std::max(kd, 1);
    // Each side gets a margin of the kernel's extent: w = 4 and kw = 3 give a source width of 4 +
    // 2 * 3 = 10.
    const int32_t sw = std::max(w, 1) + 2 * mw, sh = h + 2 * mh, sd = d + 2 * md;
    Buffer<int16_t> source(static_cast<size_t>(sw) * sh * sd);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<int16_t>(in->intIn(-32768, 32767));
    std::vector<const int16_t*> planes;
    for (int32_t z = 0; z < sd; ++z)
        planes.push_back(source.data() + (static_cast<size_t>(z) * sh + mh) * sw + mw);
    // std::max(w, 1) keeps the destination non-empty when w is 0.
    Buffer<int16_t> dest(static_cast<size_t>(std::max(w, 1)) * h * d);
    std::vector<int16_t*> destPlanes;
    for (int32_t z = 0; z < d; ++z)
        destPlanes.push_back(dest.data() + static_cast<size_t>(z) * std::max(w, 1) * h);
    // The kernel block has at least one element per axis, so a kernel depth of 0 still has
    // storage.
    Buffer<int32_t> kernel(static_cast<size_t>(mw) * mh * md);
    for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = in->intIn(-300, 300);
    int32_t bufferSize = 0;
    if (lumrFilterGetBufSize(w, h, d, kw, kh, kd, 1, &bufferSize) != StatusOk) bufferSize = 1;
    Buffer<uint8_t> work(static_cast<size_t>(bufferSize));
    // Passing planes.data() + md lets the filter index planes -md .. d + md - 1; row steps are in
    // bytes, 2 per int16_t.
    lumrFilter_16s_C1PV(planes.data() + md, sw * 2, destPlanes.data(), std::max(w, 1) * 2, w, h, d,
                        kernel.data(), kw, kh, kd, ax, ay, az, divisor,
                        in->rarely() ? nullptr : work.data());
}

template <class T>
void Typed(Input* in) {
    // One of resize, remap or warp, all on voxels of type T.
    switch (in->pick(3)) {
        case 0:
            Resize<T>(in);
            break;
        case 1:
            Remap<T>(in);
            break;
        default:
            Warp<T>(in);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // Each pass consumes at least the byte of its pick while more than four bytes remain, so the
    // loop ends.
    while (in.remaining() > 4) {
        switch (in.pick(4)) {
            case 0:
                Typed<uint8_t>(&in);
                break;
            case 1:
                Typed<uint16_t>(&in);
                break;
            case 2:
                Typed<float>(&in);
                break;
            default:
                Filter(&in);
                break;
        }
    }
    return 0;
}
