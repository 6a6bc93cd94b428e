# SPDX-License-Identifier: Apache-2.0
"""One chunk of a volume operation: a library call on a source block that
holds the chunk's footprint, with the whole call's geometry in absolute
coordinates.

The library addresses volumes through plane pointers relative to voxel
(0, 0, 0) of the whole volume, so a block starting at voxel ``origin`` is
handed over as pointers placed ``origin`` voxels before it: the library sees
the whole volume while only the footprint is in memory. Every call goes
through the checked low-level binding (``lumr.volume.raw``), which verifies
that the block holds what the call reads: for remap and warp, what their
points reach. Origins here are (z, y, x); the binding takes (x, y, z).
"""

import numpy as np

from .volume import raw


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
    maps = [np.ascontiguousarray(m, dtype=np.float32) for m in (map_x, map_y, map_z)]
    raw.remap_block(np.ascontiguousarray(block), tuple(origin[::-1]), tuple(source_shape[::-1]),
                    *maps, out, interp)
    return out


def warp_affine(block, origin, source_shape, out, region, out_origin, matrix, interp, lead=0):
    """Warp of the whole source volume into ``out``, whose voxel [0, 0, 0] is
    voxel ``out_origin`` (z, y, x) of the call's destination; ``region`` is
    the call's destination region (x, y, z, width, height, depth). Its first
    ``lead`` planes lie before ``out``: they only carry the warp's walk."""
    raw.warp_affine_block(np.ascontiguousarray(block), tuple(origin[::-1]),
                          tuple(source_shape[::-1]), out, tuple(out_origin[::-1]), region,
                          np.ascontiguousarray(matrix, dtype=np.float64), interp, lead)
    return out


def convolve(block, origin, kernel, anchor, divisor, out, out_origin):
    """Filter into ``out`` (destination voxels from ``out_origin``, z, y, x);
    ``block`` holds the source voxels from ``origin`` on, in the destination's
    frame; anchor (z, y, x)."""
    offset = tuple(o - b for o, b in zip(out_origin, origin))
    raw.filter(np.ascontiguousarray(block, dtype=np.int16), offset[::-1], out, np.ascontiguousarray(kernel, dtype=np.int32),
               tuple(anchor[::-1]), divisor)
    return out
