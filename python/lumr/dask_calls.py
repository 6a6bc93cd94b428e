# SPDX-License-Identifier: Apache-2.0
"""One chunk of a volume operation: a library call on a source block that
holds the chunk's footprint, with the whole call's geometry in absolute
coordinates.

The library addresses volumes through plane pointers relative to voxel
(0, 0, 0) of the whole volume, so a block starting at voxel ``origin`` is
handed over as pointers placed ``origin`` voxels before it: the library sees
the whole volume while only the footprint is in memory.

Resize and filter go through the checked low-level binding
(``lumr.volume.raw``), which verifies that the block holds what the call
reads. Remap and warp read where their points fall, so the binding asks for
the whole source region; their chunks call the library through ctypes on a
block whose extent ``lumr.dask_geometry`` derived from the points themselves.
"""

import ctypes

import numpy as np

from . import _lumr
from .volume import raw

_SUFFIX = {np.dtype(np.uint8): "8u", np.dtype(np.uint16): "16u", np.dtype(np.float32): "32f"}
_i32, _p = ctypes.c_int32, ctypes.c_void_p


def _library():
    """The library's remap and warp operations, declared for ctypes. They are
    looked up through the extension module, which links the library: symbol
    lookup on a loaded object also searches the libraries it depends on, so
    this is the very library the binding calls, found without any path."""
    library = ctypes.CDLL(_lumr.__file__)
    for t in _SUFFIX.values():
        remap = getattr(library, f"lumrRemap_{t}_C1PV")
        remap.argtypes = [_p] + [_i32] * 10 + [_p, _p, _p, _i32, _p] + [_i32] * 5
        warp = getattr(library, f"lumrWarpAffine_{t}_C1PV")
        warp.argtypes = [_p] + [_i32] * 10 + [_p] + [_i32] * 7 + [_p, _i32, _p]
        remap.restype = warp.restype = _i32
    return library


_lib = _library()


def suffix(dtype):
    try:
        return _SUFFIX[np.dtype(dtype)]
    except KeyError:
        raise TypeError(f"volume: expected dtype uint8, uint16 or float32, got "
                        f"{np.dtype(dtype)}") from None


def _planes(block, origin, count):
    """Plane pointers for planes 0 to count - 1 of a volume of which ``block``
    holds the voxels from ``origin`` (z, y, x) on. Planes outside the block
    point at its first plane: never read, but valid addresses."""
    z0, y0, x0 = origin
    first = block.ctypes.data
    shift = y0 * block.strides[1] + x0 * block.itemsize
    pointers = np.full(max(count, 1), first, dtype=np.uintp)
    inside = np.arange(max(z0, 0), min(z0 + block.shape[0], count))
    pointers[inside] = first + (inside - z0) * block.strides[0] - shift
    return pointers


def _address(array):
    # The caller keeps ``array`` referenced until the call returns.
    return ctypes.c_void_p(array.ctypes.data)


def _check(status, operation):
    if status < 0:
        raise RuntimeError(f"{operation} failed with status {status}")


def resize(block, origin, source_shape, out, out_origin, scale, offset, interp):
    """Resize of the whole source volume (region: all of it) into ``out``,
    whose voxel [0, 0, 0] is destination voxel ``out_origin``; origins (z, y,
    x), scale and offset (x, y, z)."""
    d, h, w = source_shape
    region = (*out_origin[::-1], *out.shape[::-1])
    raw.resize(np.ascontiguousarray(block), tuple(origin[::-1]), (w, h, d), (0, 0, 0, w, h, d), out,
               tuple(out_origin[::-1]), region, scale, offset, interp)
    return out


def remap(block, origin, source_shape, map_x, map_y, map_z, out, interp):
    """Remap of the whole source volume into ``out`` (the maps' shape)."""
    d, h, w = source_shape
    maps = [np.ascontiguousarray(m, dtype=np.float32) for m in (map_x, map_y, map_z)]
    map_planes = [_planes(m, (0, 0, 0), m.shape[0]) for m in maps]
    source_planes = _planes(block, origin, d)
    dest_planes = _planes(out, (0, 0, 0), out.shape[0])
    name = f"lumrRemap_{suffix(block.dtype)}_C1PV"
    _check(getattr(_lib, name)(
        _address(source_planes), w, h, d, block.strides[1], 0, 0, 0, w, h, d,
        *(_address(p) for p in map_planes), maps[0].strides[1], _address(dest_planes),
        out.strides[1], out.shape[2], out.shape[1], out.shape[0], interp), name)
    return out


def warp_affine(block, origin, source_shape, out, region, out_origin, matrix, interp, lead=0):
    """Warp of the whole source volume into ``out``, whose voxel [0, 0, 0] is
    voxel ``out_origin`` (z, y, x) of the call's destination; ``region`` is
    the call's destination region (x, y, z, width, height, depth). Its first
    ``lead`` planes lie before ``out``: they go to a scratch plane (they only
    carry the warp's walk)."""
    d, h, w = source_shape
    matrix = np.ascontiguousarray(matrix, dtype=np.float64)
    source_planes = _planes(block, origin, d)
    dest_planes = _planes(out, out_origin, region[2] + region[5])
    if lead:
        scratch = np.empty((1,) + out.shape[1:], dtype=out.dtype)
        first = out_origin[0] - lead
        dest_planes[first:out_origin[0]] = _planes(scratch, (first, *out_origin[1:]),
                                                   first + 1)[first]
    name = f"lumrWarpAffine_{suffix(block.dtype)}_C1PV"
    _check(getattr(_lib, name)(
        _address(source_planes), w, h, d, block.strides[1], 0, 0, 0, w, h, d,
        _address(dest_planes), out.strides[1], *region, _address(matrix), interp, None), name)
    return out


def convolve(block, origin, kernel, anchor, divisor, out, out_origin):
    """Filter into ``out`` (destination voxels from ``out_origin``, z, y, x);
    ``block`` holds the source voxels from ``origin`` on, in the destination's
    frame; anchor (z, y, x)."""
    offset = tuple(o - b for o, b in zip(out_origin, origin))
    raw.filter(np.ascontiguousarray(block, dtype=np.int16), offset[::-1], out, np.ascontiguousarray(kernel, dtype=np.int32),
               tuple(anchor[::-1]), divisor)
    return out
