# SPDX-License-Identifier: Apache-2.0
"""One chunk of a volume operation: calls the library on a source block that
holds (at least) the chunk's footprint, with the whole call's geometry in
absolute coordinates.

The library addresses volumes through plane pointers relative to voxel
(0, 0, 0) of the whole volume. A block that starts at voxel ``origin`` is
handed over as plane pointers placed ``origin`` voxels before the block, so the
library sees the whole volume while only the footprint is in memory; the
footprint functions of ``geometry`` guarantee that every voxel the library
reads or writes lies inside the blocks.
"""

import ctypes

import numpy as np

from . import _library

_SUFFIX = {np.dtype(np.uint8): "8u", np.dtype(np.uint16): "16u", np.dtype(np.float32): "32f"}


def suffix(dtype):
    try:
        return _SUFFIX[np.dtype(dtype)]
    except KeyError:
        raise TypeError(f"volume dtype must be uint8, uint16 or float32, got {np.dtype(dtype)}")


def _planes(block, origin, count):
    """Plane pointers for ``count`` planes of a volume of which ``block`` holds
    the voxels from ``origin`` (z, y, x) on. Planes outside the block point at
    its first plane: they are never read (an operation reads only planes its
    footprint holds), but stay valid addresses."""
    assert block.flags.c_contiguous
    z0, y0, x0 = origin
    row, plane = block.strides[1], block.strides[0]
    first = block.ctypes.data
    shift = y0 * row + x0 * block.itemsize
    pointers = np.full(max(count, 1), first, dtype=np.uintp)
    inside = np.arange(max(z0, 0), min(z0 + block.shape[0], count))
    pointers[inside] = first + (inside - z0) * plane - shift
    return pointers


def _ptr(array):
    # The caller keeps ``array`` referenced until the call returns.
    return ctypes.c_void_p(array.ctypes.data)


def _check(status, operation):
    if status < 0:
        raise RuntimeError(f"{operation} failed with status {status}")
    return status


def resize(block, origin, source_shape, source_region, out, out_origin, scale, offset, interp):
    """Writes into ``out`` (a block starting at ``out_origin``, all of it inside
    the written region) the voxels of the resize of the whole source volume.
    Regions are (x, y, z, width, height, depth); scale and offset in x, y, z."""
    block = np.ascontiguousarray(block)
    depth, height, width = source_shape
    dz, dy, dx = out_origin
    region = (dx, dy, dz, out.shape[2], out.shape[1], out.shape[0])
    size = ctypes.c_int32()
    _check(_library.lib.lumrResizeGetBufSize(*source_region, *region, 1, interp,
                                             ctypes.byref(size)), "resize buffer size")
    work = np.empty(size.value, dtype=np.uint8)
    source_planes = _planes(block, origin, depth)
    dest_planes = _planes(out, out_origin, dz + out.shape[0])
    name = f"lumrResize_{suffix(block.dtype)}_C1PV"
    status = getattr(_library.lib, name)(
        _ptr(source_planes), width, height, depth, block.strides[1], *source_region,
        _ptr(dest_planes), out.strides[1], *region, *map(float, scale), *map(float, offset),
        interp, _ptr(work))
    _check(status, name)
    return out


def remap(block, origin, source_shape, source_region, map_x, map_y, map_z, out, interp):
    """Remaps into ``out`` (the destination block of the maps' shape)."""
    depth, height, width = source_shape
    maps = [np.ascontiguousarray(m, dtype=np.float32) for m in (map_x, map_y, map_z)]
    map_planes = [_planes(m, (0, 0, 0), m.shape[0]) for m in maps]
    source_planes = _planes(block, origin, depth)
    dest_planes = _planes(out, (0, 0, 0), out.shape[0])
    name = f"lumrRemap_{suffix(block.dtype)}_C1PV"
    status = getattr(_library.lib, name)(
        _ptr(source_planes), width, height, depth, block.strides[1],
        *source_region, *(_ptr(p) for p in map_planes), maps[0].strides[1],
        _ptr(dest_planes), out.strides[1], out.shape[2],
        out.shape[1], out.shape[0], interp)
    _check(status, name)
    return out


def warp_affine(block, origin, source_shape, source_region, out, region, region_origin, matrix,
                interp, lead=0):
    """Warps into ``out``, whose voxel (0, 0, 0) is destination voxel
    ``region_origin`` (z, y, x) of the call; ``region`` is the destination region
    (x, y, z, width, height, depth) in the call's coordinates. The first
    ``lead`` planes of the region lie before ``out``: they are computed into a
    scratch plane and dropped (they only carry the warp's walk)."""
    depth, height, width = source_shape
    matrix = np.ascontiguousarray(matrix, dtype=np.float64)
    source_planes = _planes(block, origin, depth)
    dest_planes = _planes(out, region_origin, region[2] + region[5])
    if lead:
        scratch = np.empty(out.shape[1:], dtype=out.dtype)[None]
        first = region_origin[0] - lead
        dest_planes[first:region_origin[0]] = _planes(scratch, (first, *region_origin[1:]),
                                                      first + 1)[first]
    name = f"lumrWarpAffine_{suffix(block.dtype)}_C1PV"
    status = getattr(_library.lib, name)(
        _ptr(source_planes), width, height, depth, block.strides[1], *source_region,
        _ptr(dest_planes), out.strides[1], *region, _ptr(matrix), interp, None)
    _check(status, name)
    return out


def convolve(block, origin, kernel, anchor, divisor, out, out_origin):
    """Filters into ``out`` (destination voxels from ``out_origin``); ``block``
    holds the source voxels from ``origin`` on, in the destination's frame."""
    kernel = np.ascontiguousarray(kernel, dtype=np.int32)
    kd, kh, kw = kernel.shape
    size = ctypes.c_int32()
    _check(_library.lib.lumrFilterGetBufSize(out.shape[2], out.shape[1], out.shape[0], kw, kh,
                                             kd, 1, ctypes.byref(size)), "filter buffer size")
    work = np.empty(size.value, dtype=np.uint8)
    # Plane pointers of the block relative to destination voxel out_origin.
    rel = tuple(o - d for o, d in zip(origin, out_origin))
    first = -rel[0]
    count = block.shape[0]
    source_planes = _planes(block, (0, rel[1], rel[2]), count)
    address = source_planes.ctypes.data + first * source_planes.itemsize
    dest_planes = _planes(out, (0, 0, 0), out.shape[0])
    status = _library.lib.lumrFilter_16s_C1PV(
        ctypes.c_void_p(address), block.strides[1], _ptr(dest_planes),
        out.strides[1], out.shape[2], out.shape[1], out.shape[0], _ptr(kernel), kw, kh, kd,
        anchor[0], anchor[1], anchor[2], int(divisor), _ptr(work))
    _check(status, "lumrFilter_16s_C1PV")
    return out
