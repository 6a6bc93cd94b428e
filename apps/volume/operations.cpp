// SPDX-License-Identifier: Apache-2.0
#include "operations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "lumr.h"
#include "lumr.hpp"
#include "slabs.h"
#include "status_text.h"

namespace lumrapp {

namespace {

// Calls f.template operator()<T>() for the volume's voxel type.
template <class F>
bool ForType(VoxelType type, F&& f, std::string* error) {
    // Each supported type calls f with a zero of that type, from which the generic lambdas take T
    // through decltype. S16 reaches the error, so the callers' lambdas never run for int16_t.
    switch (type) {
        case VoxelType::U8:
            return f(uint8_t());
        case VoxelType::U16:
            return f(uint16_t());
        case VoxelType::F32:
            return f(float());
        case VoxelType::S16:
            break;
    }
    *error = "this operation needs u8, u16 or f32 voxels (use smooth for s16)";
    return false;
}

// Memory from std::aligned_alloc is released with std::free on every return path of a slab.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

// Asks the library for the destination cuboid of the factors and interpolation. It then checks
// that the resulting volume can be created and gets the scratch size one resize call needs. main
// runs this early, and ResizeVolume runs it again.
bool PlanResize(VoxelType type, int width, int height, int depth, const ResizeOptions& o,
                ResizePlan* plan, std::string* error) {
    const std::string size =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    Cuboid source = {0, 0, 0, width, height, depth}, dest;
    Status s = lumrGetResizeCuboid(LUMR_CUBOID_ARGS(source), &dest, o.factor[0], o.factor[1],
                                   o.factor[2], 0, 0, 0, o.interp);
    // Factors so small that no voxel remains get their own message.
    if (s == StatusEmptyRegion) {
        *error = "resize factors " + std::to_string(o.factor[0]) + "," +
                 std::to_string(o.factor[1]) + "," + std::to_string(o.factor[2]) + " shrink the " +
                 size + " volume to nothing";
        return false;
    }
    if (s != StatusOk) {
        *error = StatusMessage("sizing the resized volume", s);
        return false;
    }
    // The volume must reach the cuboid's far corner, so each edge is origin plus extent. These are
    // summed in 64 bits so that CheckSize sees sums beyond int's range.
    const int64_t w = int64_t(dest.x) + dest.width, h = int64_t(dest.y) + dest.height,
                  d = int64_t(dest.z) + dest.depth;
    std::string why;
    if (!Volume::CheckSize(type, w, h, d, &why)) {
        *error = "resizing the " + size + " volume: " + why;
        return false;
    }
    int32_t bufferSize = 0;
    s = lumrResizeGetBufSize(LUMR_CUBOID_ARGS(source), LUMR_CUBOID_ARGS(dest), 1, o.interp,
                             &bufferSize);
    if (s != StatusOk) {
        *error = StatusMessage("sizing the resize scratch for the " + size + " volume", s);
        return false;
    }
    *plan = {dest, bufferSize};
    return true;
}

bool ResizeVolume(const Volume& in, const ResizeOptions& o, int threads, Volume* out,
                  std::string* error) {
    const Cuboid source = {0, 0, 0, in.width(), in.height(), in.depth()};
    ResizePlan plan;
    // Planned again from the actual input, which main could not plan for NIfTI.
    if (!PlanResize(in.type(), in.width(), in.height(), in.depth(), o, &plan, error)) return false;
    const Cuboid& dest = plan.region;
    Status s = StatusOk;
    Volume result;
    if (!Volume::Create(in.type(), dest.x + dest.width, dest.y + dest.height, dest.z + dest.depth,
                        &result, error))
        return false;
    bool ok = ForType(
        in.type(),
        [&](auto zero) {
            using T = decltype(zero);
            // A slab is the whole resize cut to some of the destination's
            // planes; its scratch is never larger than the whole call's.
            s = ForEachSlab(
                SlabStarts(dest.depth), dest.depth, threads, [&](int32_t z0, int32_t z1) {
                    // Each slab allocates its own scratch, sized for the whole call, so threads
                    // share none. The size is rounded to a multiple of 64, as aligned_alloc needs,
                    // plus one block: 100 bytes give 128 and 128 give 192.
                    std::unique_ptr<void, FreeDeleter> scratch(std::aligned_alloc(
                        64, (static_cast<size_t>(plan.scratchBytes) / 64 + 1) * 64));
                    if (!scratch) return static_cast<Status>(StatusOutOfMemory);
                    // Only the destination is cut to planes z0 .. z1; every slab reads the whole
                    // source cuboid.
                    const Cuboid slab = {dest.x,     dest.y,      dest.z + z0,
                                         dest.width, dest.height, z1 - z0};
                    return lumr::VolumeOps<T>::resizeV(
                        in.plane<T>(0), in.width(), in.height(), in.depth(), in.rowStep(),
                        in.planeStep(), LUMR_CUBOID_ARGS(source), result.plane<T>(0),
                        result.rowStep(), result.planeStep(), LUMR_CUBOID_ARGS(slab), o.factor[0],
                        o.factor[1], o.factor[2], 0, 0, 0, o.interp, scratch.get());
                });
            return s == StatusOk;
        },
        error);
    // ForType writes error only for an unsupported type; otherwise the failing status is turned
    // into text. out is replaced only on success.
    if (!ok) {
        if (error->empty()) *error = StatusMessage("resize", s);
        return false;
    }
    *out = std::move(result);
    return true;
}

// Builds R = Rz * Ry * Rx from the angles in degrees, so the x rotation applies first. It fills m
// as a 3 by 4 row-major matrix: three linear columns, then the translation.
void AffineMatrix(const AffineOptions& o, int width, int height, int depth, double m[12]) {
    const double pi = 3.14159265358979323846;
    double c[3], s[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = std::cos(o.rotateDegrees[i] * pi / 180);
        s[i] = std::sin(o.rotateDegrees[i] * pi / 180);
    }
    double rx[9] = {1, 0, 0, 0, c[0], -s[0], 0, s[0], c[0]};
    double ry[9] = {c[1], 0, s[1], 0, 1, 0, -s[1], 0, c[1]};
    double rz[9] = {c[2], -s[2], 0, s[2], c[2], 0, 0, 0, 1};
    auto mul = [](const double* a, const double* b, double* r) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    };
    double ryx[9], r[9];
    mul(ry, rx, ryx);
    mul(rz, ryx, r);
    // Rotate and scale about the centre, then translate.
    double centre[3] = {(width - 1) / 2.0, (height - 1) / 2.0, (depth - 1) / 2.0};
    for (int i = 0; i < 3; ++i) {
        double shift = centre[i] + o.translate[i];
        for (int j = 0; j < 3; ++j) {
            m[i * 4 + j] = r[i * 3 + j] * o.scale;
            shift -= r[i * 3 + j] * o.scale * centre[j];
        }
        m[i * 4 + 3] = shift;
    }
}

namespace {

// Slabs of an affine warp. The warp walks its source points by adding the
// inverse's columns from the start of its destination region, so a slab
// begins only at a plane whose start point a changed translation reproduces
// exactly (its call then starts there, to the bit); the other planes stay
// with the slab before them. Returns the starts and each slab's matrix.
void AffineSlabs(const double (&matrix)[12], int32_t depth, std::vector<int32_t>* starts,
                 std::vector<std::array<double, 12>>* matrices) {
    double inverse[12];
    lumr::warp_geometry::invert(matrix, inverse);
    for (int32_t z : SlabStarts(depth)) {
        std::optional<std::array<double, 12>> slabMatrix;
        // Plane 0 keeps the full matrix. Any other start becomes a slab only when matrixStartingAt
        // gives a matrix whose walk begins at that plane's source point.
        if (z == 0) {
            slabMatrix.emplace();
            std::copy(matrix, matrix + 12, slabMatrix->begin());
        } else {
            slabMatrix = lumr::warp_geometry::matrixStartingAt(
                matrix, lumr::warp_geometry::planeStart(inverse, 0, 0, z));
        }
        // Without such a matrix the plane is not a start, and the previous slab also covers it.
        if (!slabMatrix) continue;
        starts->push_back(z);
        matrices->push_back(*slabMatrix);
    }
}

}  // namespace

bool AffineVolume(const Volume& in, const AffineOptions& o, int threads, Volume* out,
                  std::string* error) {
    double matrix[12];
    AffineMatrix(o, in.width(), in.height(), in.depth(), matrix);
    Volume result;
    // The result has the input's size.
    if (!Volume::Create(in.type(), in.width(), in.height(), in.depth(), &result, error))
        return false;
    std::vector<int32_t> starts;
    std::vector<std::array<double, 12>> matrices;
    AffineSlabs(matrix, result.depth(), &starts, &matrices);
    Status s = StatusOk;
    bool ok = ForType(
        in.type(),
        [&](auto zero) {
            using T = decltype(zero);
            // The warp takes one pointer per plane, for both source and destination.
            std::vector<const T*> source(in.depth());
            for (int z = 0; z < in.depth(); ++z) source[z] = in.plane<T>(z);
            std::vector<T*> dest = result.planes<T>();
            s = ForEachSlab(starts, result.depth(), threads, [&](int32_t z0, int32_t z1) {
                // The slab's call writes its planes as planes 0 .. z1 - z0.
                const size_t slab =
                    std::lower_bound(starts.begin(), starts.end(), z0) - starts.begin();
                // lower_bound finds the index of the slab beginning at z0, whose matrix already
                // starts its walk there; every slab reads the whole source.
                return lumr::VolumeOps<T>::warp(source.data(), in.width(), in.height(), in.depth(),
                                                in.rowStep(), 0, 0, 0, in.width(), in.height(),
                                                in.depth(), dest.data() + z0, result.rowStep(), 0,
                                                0, 0, result.width(), result.height(), z1 - z0,
                                                matrices[slab].data(), o.interp, nullptr);
            });
            // A slab that the warp maps onto no destination voxel counts as success.
            return s == StatusOk || s == StatusNoDestinationOverlap;
        },
        error);
    if (!ok) {
        if (error->empty()) *error = StatusMessage("affine warp", s);
        return false;
    }
    *out = std::move(result);
    return true;
}

bool RemapVolume(const Volume& in, const RemapOptions& o, int threads, Volume* out,
                 std::string* error) {
    const int w = in.width(), h = in.height(), d = in.depth();
    // A smooth swirl: every voxel samples the source a few voxels away, the
    // displacement fading out towards the borders.
    size_t planeSize = static_cast<size_t>(w) * h;
    // The maps hold absolute source coordinates, one float per voxel and axis, so 12 bytes per
    // voxel in all. fade is a product of sines of the cell-centre fractions, so it is near 1 at
    // the centre and near 0 beside every face.
    std::vector<float> mx(planeSize * d), my(planeSize * d), mz(planeSize * d);
    const double pi = 3.14159265358979323846;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // For w = 96 the centre voxel x = 47 has u = 47.5/96, about 0.495, while the edge
                // voxel x = 0 has u of about 0.005.
                double u = (x + 0.5) / w, v = (y + 0.5) / h, q = (z + 0.5) / d;
                double fade = std::sin(pi * u) * std::sin(pi * v) * std::sin(pi * q);
                size_t i = z * planeSize + static_cast<size_t>(y) * w + x;
                mx[i] = static_cast<float>(x + o.amplitude * fade * std::sin(2 * pi * v));
                my[i] = static_cast<float>(y + o.amplitude * fade * std::sin(2 * pi * u));
                mz[i] = static_cast<float>(z + o.amplitude * fade * std::cos(2 * pi * u));
            }
    // Per-plane pointers let each slab pass its own first map plane.
    std::vector<const float*> px(d), py(d), pz(d);
    for (int z = 0; z < d; ++z) {
        px[z] = &mx[z * planeSize];
        py[z] = &my[z * planeSize];
        pz[z] = &mz[z * planeSize];
    }
    Volume result;
    if (!Volume::Create(in.type(), w, h, d, &result, error)) return false;
    Status s = StatusOk;
    bool ok = ForType(
        in.type(),
        [&](auto zero) {
            using T = decltype(zero);
            std::vector<const T*> source(d);
            for (int z = 0; z < d; ++z) source[z] = in.plane<T>(z);
            std::vector<T*> dest = result.planes<T>();
            // Every voxel samples on its own: a slab is the maps' and the
            // result's planes z0 .. z1.
            s = ForEachSlab(SlabStarts(d), d, threads, [&](int32_t z0, int32_t z1) {
                // The maps are packed, so their row step is w floats, given in bytes.
                return lumr::VolumeOps<T>::remap(
                    source.data(), w, h, d, in.rowStep(), 0, 0, 0, w, h, d, px.data() + z0,
                    py.data() + z0, pz.data() + z0, static_cast<int32_t>(w * sizeof(float)),
                    dest.data() + z0, result.rowStep(), w, h, z1 - z0, o.interp);
            });
            return s == StatusOk;
        },
        error);
    if (!ok) {
        if (error->empty()) *error = StatusMessage("remap", s);
        return false;
    }
    *out = std::move(result);
    return true;
}

bool SmoothVolume(const Volume& in, int kernelSize, int threads, Volume* out, std::string* error) {
    if (kernelSize != 3 && kernelSize != 5) {
        *error = "the smoothing kernel is 3 or 5 voxels wide";
        return false;
    }
    const int w = in.width(), h = in.height(), d = in.depth(), r = kernelSize / 2;
    // Float voxels keep three decimals through the 16-bit filter.
    const double scale = in.type() == VoxelType::F32 ? 1000.0 : 1.0;
    // The filter reads r voxels around the block: the source is padded by
    // replicating the border.
    const int pw = w + 2 * r, ph = h + 2 * r, pd = d + 2 * r;
    std::vector<int16_t> padded(static_cast<size_t>(pw) * ph * pd);
    for (int z = 0; z < pd; ++z)
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                // Padded coordinate x reads source x - r clamped into range: with r = 1, padded 0
                // and 1 both read source 0.
                int sx = std::min(std::max(x - r, 0), w - 1),
                    sy = std::min(std::max(y - r, 0), h - 1),
                    sz = std::min(std::max(z - r, 0), d - 1);
                // Each value is scaled, rounded to the nearest integer and saturated to int16. The
                // float 1.2346 becomes 1235, and a u16 voxel above 32767 becomes 32767.
                double v = std::nearbyint(in.value(sx, sy, sz) * scale);
                padded[(static_cast<size_t>(z) * ph + y) * pw + x] =
                    static_cast<int16_t>(std::min(32767.0, std::max(-32768.0, v)));
            }
    const int binomial3[3] = {1, 2, 1}, binomial5[5] = {1, 4, 6, 4, 1};
    const int* row = kernelSize == 3 ? binomial3 : binomial5;
    std::vector<int32_t> kernel(static_cast<size_t>(kernelSize) * kernelSize * kernelSize);
    int32_t sum = 0;
    // The 3-D kernel is the outer product of the binomial row, so its weights total 4 cubed = 64
    // for size 3 and 16 cubed = 4096 for size 5; sum is passed along with them.
    for (int k = 0; k < kernelSize; ++k)
        for (int j = 0; j < kernelSize; ++j)
            for (int i = 0; i < kernelSize; ++i)
                sum += kernel[(k * kernelSize + j) * kernelSize + i] = row[i] * row[j] * row[k];

    Volume result;
    if (!Volume::Create(VoxelType::S16, w, h, d, &result, error)) return false;
    // Plane pointers for every padded plane; entry r lines up with plane 0.
    std::vector<const int16_t*> source(pd);
    // Each pointer is advanced by r rows and r voxels, so it aims at the padded plane's first real
    // voxel, and the filter can read r voxels before it.
    for (int z = 0; z < pd; ++z) source[z] = &padded[(static_cast<size_t>(z) * ph + r) * pw + r];
    std::vector<int16_t*> dest = result.planes<int16_t>();
    int32_t bufferSize = 0;
    // The work size is asked for the whole volume, and each slab allocates that much for itself.
    Status s = lumrFilterGetBufSize(w, h, d, kernelSize, kernelSize, kernelSize, 1, &bufferSize);
    if (s == StatusOk)
        s = ForEachSlab(SlabStarts(d), d, threads, [&](int32_t z0, int32_t z1) {
            std::unique_ptr<void, FreeDeleter> work(
                std::aligned_alloc(64, (bufferSize + 63) / 64 * 64));
            if (!work) return static_cast<Status>(StatusOutOfMemory);
            // source.data() + r + z0 is real plane z0, with r padded planes before it in the
            // array. The padded row step is pw int16 values, which is pw * 2 bytes.
            return lumrFilter_16s_C1PV(source.data() + r + z0, pw * 2, dest.data() + z0,
                                       result.rowStep(), w, h, z1 - z0, kernel.data(), kernelSize,
                                       kernelSize, kernelSize, r, r, r, sum, work.get());
        });
    if (s != StatusOk) {
        *error = StatusMessage("smoothing", s);
        return false;
    }
    // s16 input needs no conversion back.
    if (in.type() == VoxelType::S16) {
        *out = std::move(result);
        return true;
    }
    // Converts back to the input type: u8 saturates to 0..255, u16 raises negatives to 0, and f32
    // divides by 1000 to undo the scale.
    Volume converted;
    if (!Volume::Create(in.type(), w, h, d, &converted, error)) return false;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double v = result.value(x, y, z);
                size_t i = (static_cast<size_t>(z) * h + y) * w + x;
                switch (in.type()) {
                    case VoxelType::U8:
                        converted.data()[i] =
                            static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
                        break;
                    case VoxelType::U16:
                        converted.plane<uint16_t>(0)[i] = static_cast<uint16_t>(std::max(0.0, v));
                        break;
                    case VoxelType::F32:
                        converted.plane<float>(0)[i] = static_cast<float>(v / scale);
                        break;
                    case VoxelType::S16:
                        break;
                }
            }
    *out = std::move(converted);
    return true;
}

}  // namespace lumrapp
