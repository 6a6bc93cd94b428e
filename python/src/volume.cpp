// SPDX-License-Identifier: Apache-2.0
// Low-level volume operations: resize, remap, affine warp and filter with the
// C arguments in full (sizes, regions and coordinates in absolute voxels, in
// (x, y, z) order as the C interface takes them). Arrays are indexed
// [z, y, x]. Each call takes a block of the source and of the destination
// volume with the absolute voxel of its element [0, 0, 0], so a task can work
// on one chunk of a larger volume; the binding checks that the voxels the
// operation reads and writes lie inside the blocks before calling.
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "lumr.hpp"
#include "pool.h"
#include "sampled_footprint.h"
#include "volume_block.h"

namespace lumrpy {

namespace {

using Cube = std::array<int32_t, 6>;  // x, y, z, width, height, depth
using Triple = std::array<double, 3>;

// A size is valid only if all three of its axes are at least one voxel.
bool ValidSize(Axis3 s) { return s.x >= 1 && s.y >= 1 && s.z >= 1; }
// A Cube is laid out as x, y, z, width, height, depth. It is valid when its corner is non-negative
// and each extent is at least 1.
bool ValidCube(const Cube& c) {
    return c[0] >= 0 && c[3] >= 1 && c[1] >= 0 && c[4] >= 1 && c[2] >= 0 && c[5] >= 1;
}
// The three element types of resize, remap and warp.
enum class Elem { U8, U16, F32 };
// The element type of a resize, remap or warp call by the source's dtype,
// which dest must share.
Elem ElemOf(const py::array& source, const py::array& dest) {
    // BadType raises, so every path that reaches the return has assigned `e`.
    Elem e;
    if (SameDtype(source.dtype(), py::dtype::of<uint8_t>()))
        e = Elem::U8;
    else if (SameDtype(source.dtype(), py::dtype::of<uint16_t>()))
        e = Elem::U16;
    else if (SameDtype(source.dtype(), py::dtype::of<float>()))
        e = Elem::F32;
    else
        BadType("source: expected dtype uint8, uint16 or float32, got " +
                std::string(py::str(source.dtype())));
    // Mixed dtypes are refused even when both are supported; for example, a uint8 source with a
    // float32 dest raises TypeError.
    if (!SameDtype(source.dtype(), dest.dtype()))
        BadType("dest: expected the dtype of the source, " + std::string(py::str(source.dtype())) +
                ", got " + std::string(py::str(dest.dtype())));
    return e;
}

// Destination voxels written and source voxels read along one axis of a
// resize, by the C++ face's resize geometry (the library's own); false when
// nothing is written.
bool ResizeAxis(int32_t rStart, int32_t rExtent, int32_t size, double scale, double offset,
                int32_t dStart, int32_t dExtent, int32_t code, Span* written, Span* read) {
    namespace rg = lumr::resize_geometry;
    // writtenRange returns nullopt when the source region maps to no destination voxel inside the
    // destination region.
    const std::optional<rg::AxisRange> range =
        rg::writtenRange(rStart, rExtent, size, scale, offset, dStart, dExtent);
    if (!range) return false;
    // footprint gives the source taps read to produce the written range under this interpolation
    // code, with taps clamped to the volume.
    const rg::AxisRange taps =
        rg::footprint(static_cast<lumr::Interp>(code), scale, offset, size, *range);
    *written = {range->start, int64_t(range->stop) - 1};
    *read = {taps.start, int64_t(taps.stop) - 1};
    return true;
}

// The library's operations of element type T, called on checked blocks.
template <class T>
Status CallResize(const VolumeBlock& s, Axis3 size, const Cube& sr, const VolumeBlock& d,
                  const Cube& dr, const Triple& scale, const Triple& offset, int32_t interp,
                  void* work) {
    // The plane arrays are stored untyped and are cast to T here. All region and size arguments go
    // to the library unchanged, in (x, y, z) order.
    return lumr::VolumeOps<T>::resizePV(
        reinterpret_cast<const T* const*>(s.planes()), size.x, size.y, size.z, s.rowStep(), sr[0],
        sr[1], sr[2], sr[3], sr[4], sr[5], reinterpret_cast<T* const*>(d.planes()), d.rowStep(),
        dr[0], dr[1], dr[2], dr[3], dr[4], dr[5], scale[0], scale[1], scale[2], offset[0],
        offset[1], offset[2], interp, work);
}

// Passes only map[0]'s row step for all three maps; PrepareRemapChecked refuses maps whose row
// steps differ.
template <class T>
Status CallRemap(const VolumeBlock& s, Axis3 size, const Cube& sr, const VolumeBlock (&map)[3],
                 const VolumeBlock& d, Axis3 dsize, int32_t interp) {
    return lumr::VolumeOps<T>::remap(
        reinterpret_cast<const T* const*>(s.planes()), size.x, size.y, size.z, s.rowStep(), sr[0],
        sr[1], sr[2], sr[3], sr[4], sr[5], reinterpret_cast<const float* const*>(map[0].planes()),
        reinterpret_cast<const float* const*>(map[1].planes()),
        reinterpret_cast<const float* const*>(map[2].planes()), map[0].rowStep(),
        reinterpret_cast<T* const*>(d.planes()), d.rowStep(), dsize.x, dsize.y, dsize.z, interp);
}

// Passes nullptr as the last library argument, so the warp call gets no scratch buffer from here.
template <class T>
Status CallWarp(const VolumeBlock& s, Axis3 size, const Cube& sr, const VolumeBlock& d,
                const Cube& dr, const double* matrix, int32_t interp) {
    return lumr::VolumeOps<T>::warp(reinterpret_cast<const T* const*>(s.planes()), size.x, size.y,
                                    size.z, s.rowStep(), sr[0], sr[1], sr[2], sr[3], sr[4], sr[5],
                                    reinterpret_cast<T* const*>(d.planes()), d.rowStep(), dr[0],
                                    dr[1], dr[2], dr[3], dr[4], dr[5], matrix, interp, nullptr);
}

// Runs f<T>() for the element type of the source.
template <class F>
Status ByElement(Elem e, F&& f) {
    // The value passed to f only carries the type T. Any element type other than U8 and U16 falls
    // to the float case.
    switch (e) {
        case Elem::U8:
            return f(uint8_t{});
        case Elem::U16:
            return f(uint16_t{});
        default:
            return f(float{});
    }
}

Axis3 ToAxis3(const std::array<int32_t, 3>& v) { return {v[0], v[1], v[2]}; }

// The source block of a resize, remap or warp call, with a plane pointer for
// every plane of the volume (sourceSize's depth).
VolumeBlock SourceBlock(const py::array& source, std::array<int32_t, 3> sourceOrigin,
                        std::array<int32_t, 3> sourceSize) {
    // The block's origin is the absolute voxel of source[0, 0, 0]. The false flag marks it as not
    // written, unlike dest's true, and coverPlanes supplies a plane pointer for every one of the
    // volume's sourceSize[2] planes.
    VolumeBlock block(source, ToAxis3(sourceOrigin), "source", false);
    block.coverPlanes(sourceSize[2]);
    return block;
}

// A checked library call, ready to run without the GIL. It holds no Python
// object: the arrays it addresses are kept alive by whoever holds its
// arguments.
using VolumeCall = std::function<Status()>;

// Runs prepared calls as the pieces of one operation on `threads` threads.
Status RunCalls(const std::vector<VolumeCall>& calls, int threads, const char* operation) {
    // RunPieces calls each prepared call once, on up to `threads` threads. Check then reports the
    // combined status under the operation's name.
    return Check(RunPieces(calls.size(), threads, [&](size_t i) { return calls[i](); }), operation);
}

// The operation of one call, as a function of prepare's arguments: the call
// runs on the calling thread (without the GIL).
template <class... Args>
auto RunOne(VolumeCall (*prepare)(Args...), const char* operation) {
    // Produces a Python-callable taking prepare's own arguments. Validation happens in prepare
    // with the GIL held, and the single call then runs on one thread.
    return
        [prepare, operation](Args... args) { return RunCalls({prepare(args...)}, 1, operation); };
}

// The operation of several calls, as a function (calls, threads): it
// prepares one call per entry of `calls` (each a tuple of prepare's
// arguments) and runs them on `threads` threads, the slabs of one operation,
// each writing its own part of the result.
template <class... Args>
auto RunEach(VolumeCall (*prepare)(Args...), const char* operation) {
    // All tuples are cast and prepared before any call runs. If the third tuple fails a check, the
    // exception leaves before the first two have written anything.
    return [prepare, operation](const py::sequence& calls, int threads) {
        std::vector<VolumeCall> prepared;
        for (py::handle call : calls)
            prepared.push_back(std::apply(prepare, call.cast<std::tuple<std::decay_t<Args>...>>()));
        return RunCalls(prepared, threads, operation);
    };
}

VolumeCall PrepareResize(const py::array& source, std::array<int32_t, 3> sourceOrigin,
                         std::array<int32_t, 3> sourceSize, Cube sourceRegion,
                         const py::array& dest, std::array<int32_t, 3> destOrigin, Cube destRegion,
                         Triple scale, Triple offset, int32_t interp) {
    // The dtype check comes first, so a wrong dtype raises before any block is built.
    const Elem elem = ElemOf(source, dest);
    const VolumeBlock src = SourceBlock(source, sourceOrigin, sourceSize);
    const VolumeBlock dst(dest, ToAxis3(destOrigin), "dest", true);
    const Axis3 size = ToAxis3(sourceSize);

    // The scratch size is asked for now, while the GIL is held, so a size error raises here. The
    // buffer itself is allocated only when the call runs.
    int32_t bufferSize = 0;
    Check(lumrResizeGetBufSize(sourceRegion[0], sourceRegion[1], sourceRegion[2], sourceRegion[3],
                               sourceRegion[4], sourceRegion[5], destRegion[0], destRegion[1],
                               destRegion[2], destRegion[3], destRegion[4], destRegion[5], 1,
                               interp, &bufferSize),
          "lumrResizeGetBufSize");
    // The library checks sizes, factors and code itself; the footprint is
    // checked when it would go on to read and write.
    bool proceeds = ValidSize(size) && lumr::isInterp(interp) && scale[0] > 0 && scale[1] > 0 &&
                    scale[2] > 0 && sourceRegion[0] < size.x && sourceRegion[1] < size.y &&
                    sourceRegion[2] < size.z;
    Span written[3], read[3];
    // Stops at the first axis that writes nothing; that leaves proceeds false, so neither block is
    // checked.
    for (int a = 0; a < 3 && proceeds; ++a)
        proceeds = ResizeAxis(sourceRegion[a], sourceRegion[3 + a], size.at(a), scale[a], offset[a],
                              destRegion[a], destRegion[3 + a], interp, &written[a], &read[a]);
    if (proceeds) {
        // src.require raises ValueError when a read span lies outside the block; dst.require does
        // the same for written spans.
        src.require(read, "read");
        dst.require(written, "written");
    }
    // The closure copies the blocks, regions and factors by value, so it can run later without the
    // GIL. A fresh Scratch is made on each run.
    return [=]() {
        Scratch work(static_cast<size_t>(bufferSize));
        return ByElement(elem, [&](auto t) {
            return CallResize<decltype(t)>(src, size, sourceRegion, dst, destRegion, scale, offset,
                                           interp, work.data());
        });
    };
}

// TypeError or ValueError unless the three remap maps are float32 arrays of
// the 3-D shape of `like` (named `likeName`).
void RequireMaps(const py::array& mapX, const py::array& mapY, const py::array& mapZ,
                 const py::array& like, const char* likeName) {
    // Each map must be float32 and have exactly the 3-D shape of `like`; the first map that fails
    // raises.
    const char* names[3] = {"map_x", "map_y", "map_z"};
    const py::array* maps[3] = {&mapX, &mapY, &mapZ};
    for (int i = 0; i < 3; ++i) {
        if (!SameDtype(maps[i]->dtype(), py::dtype::of<float>()))
            BadType(std::string(names[i]) + ": expected dtype float32, got " +
                    std::string(py::str(maps[i]->dtype())));
        bool same = maps[i]->ndim() == 3 && like.ndim() == 3;
        for (int a = 0; same && a < 3; ++a) same = maps[i]->shape(a) == like.shape(a);
        if (!same) BadValue(std::string(names[i]) + ": expected the shape of " + likeName);
    }
}

// What a remap or warp call checks its source block against: every voxel its
// source region can give, or (the region being the whole volume) the voxels
// around the points it samples, for a block that holds only those.
enum class SourceCheck { Region, Points };

// Validates a remap and returns it as a deferred call. Dest and the maps are addressed from their
// own voxel (0, 0, 0), and only the source is a block of a larger volume.
VolumeCall PrepareRemapChecked(const py::array& source, std::array<int32_t, 3> sourceOrigin,
                               std::array<int32_t, 3> sourceSize, Cube sourceRegion,
                               const py::array& mapX, const py::array& mapY, const py::array& mapZ,
                               const py::array& dest, int32_t interp, SourceCheck check) {
    const Elem elem = ElemOf(source, dest);
    RequireMaps(mapX, mapY, mapZ, dest, "dest");
    const VolumeBlock src = SourceBlock(source, sourceOrigin, sourceSize);
    // The dest block's origin is fixed at zero, so its whole extent is what the library writes.
    const VolumeBlock dst(dest, {0, 0, 0}, "dest", true);
    const VolumeBlock map[3] = {VolumeBlock(mapX, {0, 0, 0}, "map_x", false),
                                VolumeBlock(mapY, {0, 0, 0}, "map_y", false),
                                VolumeBlock(mapZ, {0, 0, 0}, "map_z", false)};
    // Only one row step is passed for all three maps, so they must agree. For example, a map
    // sliced along x with a different stride is refused.
    if (map[1].rowStep() != map[0].rowStep() || map[2].rowStep() != map[0].rowStep())
        BadValue("map_x, map_y, map_z: the three maps must share one row step");
    const Axis3 size = ToAxis3(sourceSize);
    // The C destSize comes from the dest block's extents, with index 0 as x and 2 as z.
    const Axis3 dsize = {static_cast<int32_t>(dst.extent(0)), static_cast<int32_t>(dst.extent(1)),
                         static_cast<int32_t>(dst.extent(2))};
    // RegionFootprint returns nullopt when the region or code leaves the library nothing to read.
    // In that case no source check is made and the library reports the status.
    const std::optional<Footprint> region = RegionFootprint(size, sourceRegion, interp);
    if (region) {
        // Region mode checks every voxel the region can supply. Points mode checks only the voxels
        // around the maps' points, which lets a block hold just those.
        const std::optional<Footprint> read =
            check == SourceCheck::Region ? region : RemapFootprint(mapX, mapY, mapZ, size, interp);
        // A points footprint of nullopt means no point falls inside the volume, so nothing is
        // checked.
        if (read) src.require(read->axis, "read");
    }
    return [=]() {
        return ByElement(elem, [&](auto t) {
            return CallRemap<decltype(t)>(src, size, sourceRegion, map, dst, dsize, interp);
        });
    };
}

VolumeCall PrepareRemap(const py::array& source, std::array<int32_t, 3> sourceOrigin,
                        std::array<int32_t, 3> sourceSize, Cube sourceRegion, const py::array& mapX,
                        const py::array& mapY, const py::array& mapZ, const py::array& dest,
                        int32_t interp) {
    return PrepareRemapChecked(source, sourceOrigin, sourceSize, sourceRegion, mapX, mapY, mapZ,
                               dest, interp, SourceCheck::Region);
}

// A warp whose destination region's first `lead` planes lie before the dest
// block: those planes carry the library's walk only, and go to a scratch
// plane.
VolumeCall PrepareWarpChecked(const py::array& source, std::array<int32_t, 3> sourceOrigin,
                              std::array<int32_t, 3> sourceSize, Cube sourceRegion,
                              const py::array& dest, std::array<int32_t, 3> destOrigin,
                              Cube destRegion, const py::handle& matrix, int32_t interp,
                              SourceCheck check, int32_t lead) {
    // Shared by both warp entry points. `check` picks how much of the source block is required,
    // and `lead` allows the region to begin before the dest block.
    const Elem elem = ElemOf(source, dest);
    // The matrix must be float64 with shape (3, 4); its 12 numbers are copied out below.
    py::array_t<double> m = Require<double>(matrix, "matrix");
    RequireShape(m, "matrix", {3, 4}, "(3, 4)");
    const VolumeBlock src = SourceBlock(source, sourceOrigin, sourceSize);
    // The dest block is not const, because lead planes may be pointed at scratch before any check.
    VolumeBlock dst(dest, ToAxis3(destOrigin), "dest", true);
    const Axis3 size = ToAxis3(sourceSize);
    // Lead must name planes immediately before the block. For example, a region at z = 8 with
    // depth 6 and a dest origin at z = 10 allows lead = 2 (2 < 6 and 8 + 2 = 10). A source one
    // plane deep allows no lead.
    if (lead < 0 || (lead > 0 && (size.z == 1 || destRegion[2] < 0 || lead >= destRegion[5] ||
                                  int64_t(destRegion[2]) + lead != destOrigin[2])))
        BadValue("lead: expected the number of the region's planes just before the dest block");
    // The scratch is shared-owned, so every copy of the returned closure keeps it alive.
    std::shared_ptr<Scratch> discarded;
    if (lead > 0) {
        // The scratch is one plane: rowStep bytes times the block's row count.
        discarded = std::make_shared<Scratch>(size_t(dst.rowStep()) * size_t(dst.extent(1)));
        // All `lead` planes from destRegion[2] on point at the same scratch plane, and whatever
        // the library writes there is discarded.
        dst.redirectPlanes(destRegion[2], lead, discarded->data());
    }
    const std::optional<Footprint> region = RegionFootprint(size, sourceRegion, interp);
    // An invalid dest region skips both checks and leaves the library to report it.
    if (region && ValidCube(destRegion)) {
        const std::optional<Footprint> read =
            check == SourceCheck::Region
                ? region
                : WarpFootprint(m.data(), {destRegion[0], destRegion[1], destRegion[2]},
                                {destRegion[3], destRegion[4], destRegion[5]}, size, interp);
        if (read) src.require(read->axis, "read");
        // A source one plane deep is warped into destination plane 0.
        const Span written[3] = {{destRegion[0], int64_t(destRegion[0]) + destRegion[3] - 1},
                                 {destRegion[1], int64_t(destRegion[1]) + destRegion[4] - 1},
                                 size.z == 1 ? Span{0, 0}
                                             : Span{int64_t(destRegion[2]) + lead,
                                                    int64_t(destRegion[2]) + destRegion[5] - 1}};
        dst.require(written, "written");
    }
    // Copying the coefficients lets the closure run without reaching into the Python matrix array.
    std::array<double, 12> coefficients;
    std::copy(m.data(), m.data() + 12, coefficients.begin());
    // The call holds the scratch plane of the lead planes until it is gone.
    return [=, discarded = std::move(discarded)]() {
        return ByElement(elem, [&](auto t) {
            return CallWarp<decltype(t)>(src, size, sourceRegion, dst, destRegion,
                                         coefficients.data(), interp);
        });
    };
}

// Region-checked warp with no lead planes.
VolumeCall PrepareWarpAffine(const py::array& source, std::array<int32_t, 3> sourceOrigin,
                             std::array<int32_t, 3> sourceSize, Cube sourceRegion,
                             const py::array& dest, std::array<int32_t, 3> destOrigin,
                             Cube destRegion, const py::handle& matrix, int32_t interp) {
    return PrepareWarpChecked(source, sourceOrigin, sourceSize, sourceRegion, dest, destOrigin,
                              destRegion, matrix, interp, SourceCheck::Region, 0);
}

// The whole source volume of `size` (x, y, z) as the source region.
Cube WholeRegion(std::array<int32_t, 3> size) { return {0, 0, 0, size[0], size[1], size[2]}; }

// Remap of the whole volume whose source block is checked only against the points the maps sample.
VolumeCall PrepareRemapBlock(const py::array& source, std::array<int32_t, 3> sourceOrigin,
                             std::array<int32_t, 3> sourceSize, const py::array& mapX,
                             const py::array& mapY, const py::array& mapZ, const py::array& dest,
                             int32_t interp) {
    return PrepareRemapChecked(source, sourceOrigin, sourceSize, WholeRegion(sourceSize), mapX,
                               mapY, mapZ, dest, interp, SourceCheck::Points);
}

// Warp of the whole volume whose source block is checked only against the destination region's
// sample points, with optional lead planes.
VolumeCall PrepareWarpAffineBlock(const py::array& source, std::array<int32_t, 3> sourceOrigin,
                                  std::array<int32_t, 3> sourceSize, const py::array& dest,
                                  std::array<int32_t, 3> destOrigin, Cube destRegion,
                                  const py::handle& matrix, int32_t interp, int32_t lead) {
    return PrepareWarpChecked(source, sourceOrigin, sourceSize, WholeRegion(sourceSize), dest,
                              destOrigin, destRegion, matrix, interp, SourceCheck::Points, lead);
}

// A footprint as numpy slices take it: (start, stop) per axis in (z, y, x)
// order, or None.
py::object FootprintTuple(const std::optional<Footprint>& f) {
    // No footprint becomes None.
    if (!f) return py::none();
    py::list axes;
    // The axes are emitted z first, and the inclusive hi becomes an exclusive stop. For example, x
    // = {3, 7} becomes (3, 8), placed last.
    for (int a = 2; a >= 0; --a) axes.append(py::make_tuple(f->axis[a].lo, f->axis[a].hi + 1));
    // The list is returned as a py::object, which covers both the list and the None case.
    return std::move(axes);
}

// An int32 kernel with its sizes and anchor in (x, y, z) order.
struct FilterKernel {
    // The pointer is borrowed; the int32 array that owns the data must outlive the kernel.
    const int32_t* values;
    // Both arrays are in (x, y, z) order, which is the reverse of the kernel array's shape.
    std::array<int32_t, 3> size, anchor;
    // The divisor is passed to the library as given.
    int32_t divisor;
};

FilterKernel KernelOf(const py::handle& kernelObj, std::array<int32_t, 3> anchor, int32_t divisor,
                      py::array_t<int32_t>& keep) {
    // `keep` receives the checked array, so the returned values pointer stays valid for as long as
    // the caller holds `keep`.
    keep = Require<int32_t>(kernelObj, "kernel");
    RequireShape(keep, "kernel", {-1, -1, -1}, "(depth, height, width)");
    // The shape (depth, height, width) is reversed into the library's (x, y, z) order.
    const int64_t size[3] = {keep.shape(2), keep.shape(1), keep.shape(0)};
    for (int a = 0; a < 3; ++a)
        if (size[a] < 1 || size[a] > INT32_MAX) BadValue("kernel: expected a non-empty kernel");
    return {keep.data(), {int32_t(size[0]), int32_t(size[1]), int32_t(size[2])}, anchor, divisor};
}

void RequireInt16(const py::array& a, const char* name) {
    if (!SameDtype(a.dtype(), py::dtype::of<int16_t>()))
        BadType(std::string(name) + ": expected dtype int16, got " +
                std::string(py::str(a.dtype())));
}

// The arguments of a filter call, checked in order: int16 source and dest
// arrays, the kernel, and the two arrays as blocks from voxel (0, 0, 0).
struct FilterOperands {
    // This field owns the kernel's values, and it must be declared before `kernel`, whose pointer
    // refers into it.
    py::array_t<int32_t> values;  // keeps the kernel's values alive
    FilterKernel kernel;
    VolumeBlock source, dest;
};

// Checks run in a fixed order: source dtype, dest dtype, kernel, then the blocks. The first
// failure raises.
FilterOperands CheckFilter(const py::array& source, const char* sourceName, const py::array& dest,
                           const py::handle& kernelObj, std::array<int32_t, 3> anchor,
                           int32_t divisor) {
    RequireInt16(source, sourceName);
    RequireInt16(dest, "dest");
    py::array_t<int32_t> values;
    const FilterKernel kernel = KernelOf(kernelObj, anchor, divisor, values);
    return {values, kernel, VolumeBlock(source, {0, 0, 0}, sourceName, false),
            VolumeBlock(dest, {0, 0, 0}, "dest", true)};
}

// lumrFilter_16s_C1PV into `size` (x, y, z) voxels of dest from source planes
// (rows of rowStep bytes) whose voxel `offset` (x, y, z) lines up with dest
// voxel (0, 0, 0); the caller has checked that the source holds every voxel
// read. Allocates the library's scratch.
Status FilterInto(const void* const* sourcePlanes, size_t planeCount, int32_t rowStep,
                  const std::array<int64_t, 3>& offset, void* const* dest, int32_t destRowStep,
                  const std::array<int32_t, 3>& size, const FilterKernel& k) {
    // The scratch size is asked for again in the worker, without the GIL. A negative status
    // returns before anything is allocated.
    int32_t bufferSize = 0;
    const Status sized = lumrFilterGetBufSize(size[0], size[1], size[2], k.size[0], k.size[1],
                                              k.size[2], 1, &bufferSize);
    if (sized < 0) return sized;
    Scratch work(static_cast<size_t>(bufferSize));
    // Plane pointers at the source voxel that lines up with dest (0, 0, z).
    std::vector<const int16_t*> planes(planeCount);
    // The byte offset within a plane uses 2 bytes per int16 voxel. For example, offset (3, 2) with
    // a row step of 128 gives 2·128 + 3·2 = 262.
    const uintptr_t shift = static_cast<uintptr_t>(offset[1] * rowStep + offset[0] * 2);
    // Every plane pointer is moved by the same in-plane shift; the z offset is applied to the
    // array base below.
    for (size_t z = 0; z < planeCount; ++z)
        planes[z] =
            reinterpret_cast<const int16_t*>(reinterpret_cast<uintptr_t>(sourcePlanes[z]) + shift);
    // The library indexes the plane array relative to dest plane 0, from
    // anchor - kernelDepth + 1 on (checked by the caller to lie in the source).
    return lumrFilter_16s_C1PV(planes.data() + offset[2], rowStep,
                               reinterpret_cast<int16_t* const*>(dest), destRowStep, size[0],
                               size[1], size[2], k.values, k.size[0], k.size[1], k.size[2],
                               k.anchor[0], k.anchor[1], k.anchor[2], k.divisor, work.data());
}

// Filters one int16 source block into dest; sourceOffset says which source voxel lines up with
// dest[0, 0, 0].
Status Filter(const py::array& source, std::array<int32_t, 3> sourceOffset, const py::array& dest,
              const py::handle& kernelObj, std::array<int32_t, 3> anchor, int32_t divisor) {
    const FilterOperands args = CheckFilter(source, "source", dest, kernelObj, anchor, divisor);
    const FilterKernel& k = args.kernel;
    const VolumeBlock &src = args.source, &dst = args.dest;
    // Source voxels read along each axis, relative to the block: from
    // offset + anchor - kernel + 1 to offset + extent - 1 + anchor.
    Span read[3];
    // For each axis, the reads span from offset + anchor - kernel + 1 to offset + anchor + extent
    // - 1. For example, offset 0, anchor 1, kernel 3 and extent 10 give -1..10, which fails the
    // check. Offset 1 gives 0..11, which needs 12 source voxels.
    for (int a = 0; a < 3; ++a) {
        const int64_t shift = int64_t(sourceOffset[a]) + anchor[a];
        read[a] = {shift - k.size[a] + 1, shift + dst.extent(a) - 1};
    }
    src.require(read, "read");
    const std::array<int32_t, 3> size = {int32_t(dst.extent(0)), int32_t(dst.extent(1)),
                                         int32_t(dst.extent(2))};
    // The size query raises here, with the GIL held, before the filter runs.
    int32_t bufferSize = 0;
    Check(lumrFilterGetBufSize(size[0], size[1], size[2], k.size[0], k.size[1], k.size[2], 1,
                               &bufferSize),
          "lumrFilterGetBufSize");
    // The offset is widened to int64 for the byte and plane arithmetic in FilterInto.
    const std::array<int64_t, 3> offset = {sourceOffset[0], sourceOffset[1], sourceOffset[2]};
    // The single call captures locals by reference. This is sound because RunCalls finishes before
    // Filter returns.
    return RunCalls({[&]() {
                        return FilterInto(src.planes(), size_t(src.extent(2)), src.rowStep(),
                                          offset, dst.planes(), dst.rowStep(), size, k);
                    }},
                    1, "lumrFilter_16s_C1PV");
}

// For each voxel of the whole call's footprint along one axis (from
// anchor - kernel + 1 to extent - 1 + anchor), the volume voxel it stands
// for, or -1 for cval; inside the volume, the voxel itself.
const int64_t* BorderIndex(const py::handle& obj, const char* name, int64_t extent, int32_t kernel,
                           int32_t anchor, py::array_t<int64_t>& keep) {
    // `keep` owns the index array, and the returned pointer is valid while `keep` lives.
    keep = Require<int64_t>(obj, name);
    RequireShape(keep, name, {extent + kernel - 1}, "(extent + kernel - 1,)");
    const int64_t* index = keep.data();
    // Footprint position j stands for voxel j + anchor - kernel + 1.
    const int64_t first = int64_t(anchor) - kernel + 1;
    // Inside the volume an entry must be the identity; outside, it must be -1 or a real voxel. For
    // example, with extent 5, kernel 3 and anchor 1, entry 0 stands for voxel -1 and may hold -1,
    // 0..4, but not 5.
    for (int64_t j = 0; j < extent + kernel - 1; ++j) {
        const int64_t voxel = j + first;
        const bool inside = voxel >= 0 && voxel < extent;
        if (inside ? index[j] != voxel : index[j] < -1 || index[j] >= extent)
            BadValue(std::string(name) + ": entry " + std::to_string(j) + " names voxel " +
                     std::to_string(index[j]));
    }
    return index;
}

// Convolution of a whole int16 volume into dest (its shape), one piece per
// slab of dest planes [start, stop). Each piece gathers the voxels its slab
// reads into a padded block of its own (the border voxels as the index
// arrays name them, cval where they say -1), then filters the block.
Status FilterBordered(const py::array& volume, const py::array& dest, const py::handle& kernelObj,
                      std::array<int32_t, 3> anchor, int32_t divisor, const py::handle& indexX,
                      const py::handle& indexY, const py::handle& indexZ, int16_t cval,
                      const std::vector<std::pair<int32_t, int32_t>>& slabs, int threads) {
    // The whole volume is the source block, from voxel (0, 0, 0), and dest must have the same
    // shape.
    const FilterOperands args = CheckFilter(volume, "volume", dest, kernelObj, anchor, divisor);
    const FilterKernel& k = args.kernel;
    const VolumeBlock &src = args.source, &dst = args.dest;
    int64_t extent[3];
    for (int a = 0; a < 3; ++a) {
        extent[a] = src.extent(a);
        if (dst.extent(a) != extent[a]) BadValue("dest: expected the shape of the volume");
    }
    // The three index arrays stay owned here until every slab has run.
    py::array_t<int64_t> keep[3];
    const py::handle objs[3] = {indexX, indexY, indexZ};
    const char* names[3] = {"index_x", "index_y", "index_z"};
    const int64_t* index[3];
    for (int a = 0; a < 3; ++a)
        index[a] = BorderIndex(objs[a], names[a], extent[a], k.size[a], k.anchor[a], keep[a]);
    // All slabs are checked before any runs, so a bad range raises with nothing written. Slabs are
    // not checked for overlap.
    for (const auto& [start, stop] : slabs)
        if (start < 0 || stop <= start || stop > extent[2])
            BadValue("slabs: expected ranges of planes within 0.." + std::to_string(extent[2]));

    // The padded block of a slab: rows of the footprint's width, planes of
    // its height. Inside the volume a row's voxels are copied in one run.
    const size_t width = size_t(extent[0] + k.size[0] - 1);
    const size_t height = size_t(extent[1] + k.size[1] - 1);
    // firstX is the volume x of padded column 0.
    const int64_t firstX = int64_t(k.anchor[0]) - k.size[0] + 1;
    // The run is the padded columns that lie inside the volume. For example, extent 5, kernel 3
    // and anchor 1 give firstX -1 and width 7, so columns 1..5 are copied as one run and columns 0
    // and 6 go through index_x.
    const size_t runStart = size_t(std::clamp<int64_t>(-firstX, 0, int64_t(width)));
    const size_t runStop =
        size_t(std::clamp<int64_t>(extent[0] - firstX, int64_t(runStart), int64_t(width)));
    // offset is kernel - 1 - anchor, which is -firstX. It lines dest voxel 0 up with padded column
    // offset, which holds volume voxel 0.
    const std::array<int64_t, 3> offset = {k.size[0] - 1 - k.anchor[0], k.size[1] - 1 - k.anchor[1],
                                           k.size[2] - 1 - k.anchor[2]};
    // The lambda is invoked at once and only builds the call list; the calls run inside RunCalls.
    return RunCalls(
        [&] {
            std::vector<VolumeCall> calls;
            for (const auto& [start, stop] : slabs)
                calls.push_back([&, start = start, stop = stop]() {
                    // Depth is the slab's planes plus kernel depth - 1; footprint plane start + p
                    // stands for volume plane start + p + anchor - kernel + 1.
                    const size_t depth = size_t(stop - start + k.size[2] - 1);
                    // Each piece owns its own padded int16 block (2 bytes per voxel), so pieces
                    // never share buffers.
                    Scratch block(depth * height * width * 2);
                    std::vector<const void*> planes(depth);
                    for (size_t p = 0; p < depth; ++p) {
                        int16_t* plane = block.as<int16_t>() + p * height * width;
                        planes[p] = plane;
                        const int64_t z = index[2][start + p];
                        for (size_t q = 0; q < height; ++q) {
                            int16_t* row = plane + q * width;
                            const int64_t y = index[1][q];
                            // When either the plane or the row stands for cval, the whole row is
                            // cval.
                            if (z < 0 || y < 0) {
                                std::fill(row, row + width, cval);
                                continue;
                            }
                            const int16_t* from = reinterpret_cast<const int16_t*>(
                                static_cast<const char*>(src.planes()[z]) + y * src.rowStep());
                            // Volume column runStart + firstX onward is copied straight into the
                            // run.
                            std::copy(from + runStart + firstX, from + runStop + firstX,
                                      row + runStart);
                            // Only the border columns outside the run go through index_x; -1 there
                            // yields cval.
                            for (size_t r = 0; r < width; ++r)
                                if (r < runStart || r >= runStop)
                                    row[r] = index[0][r] < 0 ? cval : from[index[0][r]];
                        }
                    }
                    // The padded rows are width·2 bytes. Dest planes start at the slab's first
                    // plane, and the z size is the slab depth.
                    return FilterInto(planes.data(), depth, int32_t(width * 2), offset,
                                      dst.planes() + start, dst.rowStep(),
                                      {int32_t(extent[0]), int32_t(extent[1]), stop - start}, k);
                });
            return calls;
        }(),
        threads, "lumrFilter_16s_C1PV");
}

}  // namespace

void RegisterVolume(py::module_& m) {
    using namespace pybind11::literals;
    namespace rg = lumr::resize_geometry;
    // Maps each interpolation name to its int32 code, iterating lumr::kInterps in order.
    m.def(
        "interpolations",
        []() {
            py::dict table;
            for (lumr::Interp i : lumr::kInterps)
                table[lumr::interpName(i)] = static_cast<int32_t>(i);
            return table;
        },
        "The interpolations by name ('nearest', ...) with their codes, in code order.");
    // Returns the exclusive (start, stop) of destination voxels along one axis, which is the same
    // range ResizeAxis turns into an inclusive span.
    m.def(
        "resize_written",
        [](int32_t regionStart, int32_t regionExtent, int32_t sourceSize, double scale,
           double offset, int32_t destStart, int32_t destExtent) -> py::object {
            const auto range = rg::writtenRange(regionStart, regionExtent, sourceSize, scale,
                                                offset, destStart, destExtent);
            if (!range) return py::none();
            return py::make_tuple(range->start, range->stop);
        },
        "region_start"_a, "region_extent"_a, "source_size"_a, "scale"_a, "offset"_a, "dest_start"_a,
        "dest_extent"_a,
        "The destination voxels (start, stop) that a resize of the source region\n"
        "[region_start, region_start + region_extent) writes along one axis, cut to the\n"
        "destination region; None when it writes nothing there.");
    // The arguments are checked before footprint is called. The code must satisfy isInterp, scale
    // must be finite and positive, and the destination range must be non-empty.
    m.def(
        "resize_footprint",
        [](int32_t interp, double scale, double offset, int32_t sourceSize, int32_t destStart,
           int32_t destStop) {
            if (!lumr::isInterp(interp))
                BadValue("interp: expected a code 1, 2, 4, 5, 6 or 7, got " +
                         std::to_string(interp));
            // The negated comparison also rejects a NaN scale, which scale <= 0 would let through.
            if (!(scale > 0) || !std::isfinite(scale) || !std::isfinite(offset))
                BadValue("scale, offset: expected a positive finite scale and a finite offset");
            if (sourceSize < 1) BadValue("source_size: expected at least one voxel");
            if (destStop <= destStart)
                BadValue("dest_start, dest_stop: expected a non-empty range");
            const rg::AxisRange taps = rg::footprint(static_cast<lumr::Interp>(interp), scale,
                                                     offset, sourceSize, {destStart, destStop});
            return std::make_pair(taps.start, taps.stop);
        },
        "interp"_a, "scale"_a, "offset"_a, "source_size"_a, "dest_start"_a, "dest_stop"_a,
        "The source voxels (start, stop) that destination voxels [dest_start, dest_stop) of a\n"
        "resize read along one axis of a source of source_size voxels (taps beyond the source\n"
        "repeat its edge).");
    // Check passes warnings through, and only the empty-region warning becomes None.
    m.def(
        "resize_cuboid",
        [](Cube sourceRegion, Triple scale, Triple offset, int32_t interp) {
            Cuboid result{};
            const Status s =
                Check(lumrGetResizeCuboid(sourceRegion[0], sourceRegion[1], sourceRegion[2],
                                          sourceRegion[3], sourceRegion[4], sourceRegion[5],
                                          &result, scale[0], scale[1], scale[2], offset[0],
                                          offset[1], offset[2], interp),
                      "lumrGetResizeCuboid");
            if (s == StatusEmptyRegion) return py::object(py::none());
            return py::object(py::make_tuple(result.x, result.y, result.z, result.width,
                                             result.height, result.depth));
        },
        "source_region"_a, "scale"_a, "offset"_a, "interp"_a,
        "lumrGetResizeCuboid: the destination region (x, y, z, width, height, depth) that a\n"
        "resize of source_region (x, y, z, width, height, depth) by scale and offset (x, y, z)\n"
        "covers, or None when it is empty.");
    // Returns the int32 scratch size for a resize of these regions.
    m.def(
        "resize_buffer_size",
        [](Cube sourceRegion, Cube destRegion, int32_t interp) {
            int32_t size = 0;
            Check(lumrResizeGetBufSize(sourceRegion[0], sourceRegion[1], sourceRegion[2],
                                       sourceRegion[3], sourceRegion[4], sourceRegion[5],
                                       destRegion[0], destRegion[1], destRegion[2], destRegion[3],
                                       destRegion[4], destRegion[5], 1, interp, &size),
                  "lumrResizeGetBufSize");
            return size;
        },
        "source_region"_a, "dest_region"_a, "interp"_a,
        "lumrResizeGetBufSize: scratch bytes of a resize (the binding allocates it itself).");
    // Returns the scratch size for a filter of destSize with kernelSize.
    m.def(
        "filter_buffer_size",
        [](std::array<int32_t, 3> destSize, std::array<int32_t, 3> kernelSize) {
            int32_t size = 0;
            Check(lumrFilterGetBufSize(destSize[0], destSize[1], destSize[2], kernelSize[0],
                                       kernelSize[1], kernelSize[2], 1, &size),
                  "lumrFilterGetBufSize");
            return size;
        },
        "dest_size"_a, "kernel_size"_a,
        "lumrFilterGetBufSize: scratch bytes of a filter call (sizes as (x, y, z)).");
    // The Python resize runs one prepared call; resize_calls below uses the same preparation.
    m.def("resize", RunOne(&PrepareResize, "lumrResize_C1PV"), "source"_a, "source_origin"_a,
          "source_size"_a, "source_region"_a, "dest"_a, "dest_origin"_a, "dest_region"_a, "scale"_a,
          "offset"_a, "interp"_a,
          R"(lumrResize_{8u,16u,32f}_C1PV with its arguments in full.

source: block of the source volume, [z, y, x], uint8/uint16/float32, rows x-adjacent;
source_origin: absolute voxel (x, y, z) of source[0, 0, 0]; source_size: (width, height,
depth) of the whole source volume; source_region: (x, y, z, width, height, depth),
absolute. dest: block of the destination (same dtype), written in place; dest_origin:
absolute voxel of dest[0, 0, 0]; dest_region: absolute region. scale, offset: (x, y, z);
a source point u maps to u * scale + offset. interp: code 1, 2, 4, 5, 6 or 7.
The source block must hold every voxel the resize reads (its taps, clamped to the whole
volume) and the dest block every voxel it writes; otherwise ValueError.
Returns the status (0, or a warning: 1 empty region, 40 source outside); errors raise
LumrError. The scratch buffer is allocated by the binding.)");
    // Remap checked against the whole source region.
    m.def("remap", RunOne(&PrepareRemap, "lumrRemap_C1PV"), "source"_a, "source_origin"_a,
          "source_size"_a, "source_region"_a, "map_x"_a, "map_y"_a, "map_z"_a, "dest"_a, "interp"_a,
          R"(lumrRemap_{8u,16u,32f}_C1PV with its arguments in full.

map_x, map_y, map_z: float32 [z, y, x] arrays of dest's shape holding, per destination
voxel, the absolute source coordinate (voxel centres at integers); they must share one row
step. dest: the destination block (its shape is the C destSize), written where the point
lies inside the source region (cut back to the volume). source as for resize; the block
must hold the region cut back to the volume plus one voxel before it on each axis (cubic
taps; from index 0 up to index 2 at least). Returns the status (29, 40 are warnings).)");
    // Warp checked against the whole source region, with no lead planes.
    m.def("warp_affine", RunOne(&PrepareWarpAffine, "lumrWarpAffine_C1PV"), "source"_a,
          "source_origin"_a, "source_size"_a, "source_region"_a, "dest"_a, "dest_origin"_a,
          "dest_region"_a, "matrix"_a, "interp"_a,
          R"(lumrWarpAffine_{8u,16u,32f}_C1PV with its arguments in full.

matrix: (3, 4) float64, C-contiguous, mapping source voxel coordinates (x, y, z, 1) to
destination ones. dest_region (absolute) must lie in the dest block (plane 0 for a source
one plane deep); the source block as for remap. Returns the status (29, 30, 40 warnings).)");
    // Remap checked only against the points that the maps sample.
    m.def("remap_block", RunOne(&PrepareRemapBlock, "lumrRemap_C1PV"), "source"_a,
          "source_origin"_a, "source_size"_a, "map_x"_a, "map_y"_a, "map_z"_a, "dest"_a, "interp"_a,
          R"(remap of the whole source volume (source_size (width, height, depth)) from a block
of it that holds only what the maps' points read.

source: the block, [z, y, x]; source_origin: absolute voxel (x, y, z) of source[0, 0, 0].
map_x, map_y, map_z, dest and interp as for remap. The block must hold remap_footprint
of the maps (ValueError otherwise). Returns the status; errors raise LumrError.)");
    // lead defaults to 0, which means no planes before the dest block.
    m.def("warp_affine_block", RunOne(&PrepareWarpAffineBlock, "lumrWarpAffine_C1PV"), "source"_a,
          "source_origin"_a, "source_size"_a, "dest"_a, "dest_origin"_a, "dest_region"_a,
          "matrix"_a, "interp"_a, "lead"_a = 0,
          R"(warp_affine of the whole source volume (source_size (width, height, depth)) from a
block of it that holds only what the destination region's points read.

source, source_origin as for remap_block; dest, dest_origin, dest_region, matrix, interp as
for warp_affine. The region's first `lead` planes may lie just before the dest block: they
are computed into a scratch plane (they carry the walk only). The block must hold
warp_footprint of the region (ValueError otherwise). Returns the status.)");
    // Lets a caller size a source block for remap_block before slicing it.
    m.def(
        "remap_footprint",
        [](const py::array& mapX, const py::array& mapY, const py::array& mapZ,
           std::array<int32_t, 3> sourceSize, int32_t interp) {
            const Axis3 size = ToAxis3(sourceSize);
            if (!RegionFootprint(size, WholeRegion(sourceSize), interp))
                BadValue("source_size, interp: expected a non-empty volume and a code");
            // The maps are checked against map_x itself, so they need only share one shape.
            RequireMaps(mapX, mapY, mapZ, mapX, "map_x");
            // The checked arrays are viewed as float32 arrays, which RemapFootprint takes.
            const py::array_t<float> maps[3] = {mapX, mapY, mapZ};
            return FootprintTuple(RemapFootprint(maps[0], maps[1], maps[2], size, interp));
        },
        "map_x"_a, "map_y"_a, "map_z"_a, "source_size"_a, "interp"_a,
        "The source voxels a remap of the whole volume (source_size (x, y, z)) reads for the\n"
        "points of float32 maps of one shape: (start, stop) per axis in (z, y, x) order, or\n"
        "None when no point lies inside the volume.");
    // Validates the matrix, the volume size, the code and the destination region before computing
    // the warp footprint.
    m.def(
        "warp_footprint",
        [](const py::handle& matrix, Cube destRegion, std::array<int32_t, 3> sourceSize,
           int32_t interp) {
            py::array_t<double> m = Require<double>(matrix, "matrix");
            RequireShape(m, "matrix", {3, 4}, "(3, 4)");
            const Axis3 size = ToAxis3(sourceSize);
            if (!RegionFootprint(size, WholeRegion(sourceSize), interp) || !ValidCube(destRegion))
                BadValue("source_size, dest_region, interp: expected non-empty boxes and a code");
            return FootprintTuple(
                WarpFootprint(m.data(), {destRegion[0], destRegion[1], destRegion[2]},
                              {destRegion[3], destRegion[4], destRegion[5]}, size, interp));
        },
        "matrix"_a, "dest_region"_a, "source_size"_a, "interp"_a,
        "The source voxels a warp of the whole volume (source_size (x, y, z)) by matrix reads\n"
        "for dest_region (x, y, z, width, height, depth): (start, stop) per axis in (z, y, x)\n"
        "order, or None when the region maps wholly outside the volume.");
    // Takes and returns 12 numbers in row-major order, using the inversion the warp computes.
    m.def(
        "invert_affine",
        [](const std::array<double, 12>& matrix) {
            const std::array<double, 12> c = InvertAffine(matrix.data());
            return std::vector<double>(c.begin(), c.end());
        },
        "matrix"_a,
        "The inverse of a 3 x 4 row-major affine matrix (12 numbers) as the warp computes\n"
        "it, as a list of 12.");
    // Every tuple is prepared before any call runs, so one bad tuple raises with nothing written.
    m.def("resize_calls", RunEach(&PrepareResize, "lumrResize_C1PV"), "calls"_a, "threads"_a,
          "Runs resize calls (tuples of resize's arguments, each writing its own part of the\n"
          "result) on `threads` threads; returns the largest status.");
    m.def("remap_calls", RunEach(&PrepareRemap, "lumrRemap_C1PV"), "calls"_a, "threads"_a,
          "remap's calls on `threads` threads, as resize_calls.");
    m.def("warp_affine_calls", RunEach(&PrepareWarpAffine, "lumrWarpAffine_C1PV"), "calls"_a,
          "threads"_a, "warp_affine's calls on `threads` threads, as resize_calls.");
    // The Python arguments map to FilterBordered's parameters in order.
    m.def("filter_bordered", &FilterBordered, "volume"_a, "dest"_a, "kernel"_a, "anchor"_a,
          "divisor"_a, "index_x"_a, "index_y"_a, "index_z"_a, "cval"_a, "slabs"_a, "threads"_a,
          R"(lumrFilter_16s_C1PV of a whole int16 volume into dest, one call per slab.

anchor: (x, y, z). index_x, index_y, index_z: int64, for each voxel of the footprint
along that axis (from anchor - kernel + 1 to extent - 1 + anchor) the volume voxel that
stands for it, -1 for cval. slabs: (start, stop) ranges of dest planes; each is padded
on its own and filtered on one of `threads` threads. Returns the status.)");
    // A single filter call on one thread, with sourceOffset aligning the source block to dest.
    m.def("filter", &Filter, "source"_a, "source_offset"_a, "dest"_a, "kernel"_a, "anchor"_a,
          "divisor"_a,
          R"(lumrFilter_16s_C1PV with its arguments in full.

source, dest: int16 [z, y, x]; dest's shape is the C destSize. source_offset: (x, y, z)
index in source of the voxel that lines up with dest[0, 0, 0]. kernel: int32 (kd, kh, kw),
C-contiguous; anchor: (x, y, z); divisor: nonzero int. Destination voxel (x, y, z) is
sum K[k, j, i] * src(x + ax - i, y + ay - j, z + az - k), divided and rounded as the
library does; the source block must hold every voxel this reads. Returns the status.)");
}

}  // namespace lumrpy
