# SPDX-License-Identifier: Apache-2.0
"""How lumr.dask splits warps and convolutions into chunks.

Which source voxels a resize, remap or warp reads comes from the binding
(``lumr.volume.raw``: resize_written, resize_footprint, remap_footprint,
warp_footprint), which checks every chunk's block with the same functions.
Here: where a slab of a warp can restart the library's walk exactly (float64
Python arithmetic, the same IEEE operations in the same order as the
library), the filter's footprint and the border modes of convolve.
Ranges are half-open ``(start, stop)`` pairs of voxel indices along one axis.
"""

import math

import numpy as np

from . import _lumr


# ------------------------------------------------------------------ warp --

def invert_affine(a):
    """The library's affine inverse of a 3x4 row-major matrix (12 numbers in
    any shape), operation for operation, as a list of 12."""
    return _lumr.invert_affine([float(v) for v in np.ravel(a)])


def warp_plane_starts(c, region_y, region_z, count):
    """Source point of the first voxel column's row start in each of the first
    ``count`` planes of a warp whose destination region starts at row
    ``region_y`` and plane ``region_z``: the library starts from
    c01*y + c03 + c02*z and adds (c02, c12, c22) per plane."""
    point = [c[1] * region_y + c[3] + c[2] * region_z, c[5] * region_y + c[7] + c[6] * region_z,
             c[9] * region_y + c[11] + c[10] * region_z]
    starts = []
    for _ in range(count):
        starts.append(tuple(point))
        point = [point[0] + c[2], point[1] + c[6], point[2] + c[10]]
    return starts


def _translation(a, t):
    """The inverse's translation column for forward translation t."""
    return invert_affine([a[0], a[1], a[2], t[0], a[4], a[5], a[6], t[1], a[8], a[9], a[10],
                          t[2]])[3::4]


def translation_for_start(matrix, target, search=3):
    """A forward translation ``(a03, a13, a23)`` for which the library's inverse
    has exactly ``target`` as translation column, keeping the linear part; or
    None when none is found within a few units in the last place.

    A warp whose destination region starts at row 0 and plane 0 begins its walk
    exactly at the inverse's translation, so a slab of a larger warp can be
    computed exactly by one call whose translation equals the point that the
    larger walk reached at the slab's first plane."""
    a = [float(v) for v in np.ravel(matrix)]
    linear = np.array([a[0:3], a[4:7], a[8:11]])
    target = np.array(target, dtype=float)
    t = -linear @ target
    for _ in range(4):  # Newton steps on the rounded evaluation
        error = np.array(_translation(a, t)) - target
        if not error.any():
            return tuple(float(v) for v in t)
        t = t + linear @ error
    steps = range(-search, search + 1)
    for dx in steps:
        tx = _ulps(t[0], dx)
        for dy in steps:
            ty = _ulps(t[1], dy)
            for dz in steps:
                candidate = (tx, ty, _ulps(t[2], dz))
                if _translation(a, candidate) == list(target):
                    return candidate
    return None


def _ulps(v, n):
    v = float(v)
    for _ in range(abs(n)):
        v = math.nextafter(v, math.inf if n > 0 else -math.inf)
    return v


# ---------------------------------------------------------------- filter --

def filter_footprint(dest_start, dest_stop, kernel_size, anchor):
    """Source voxels ``(start, stop)`` that the filter reads along one axis for
    destination ``[dest_start, dest_stop)``: from start + anchor - kernel + 1
    to stop - 1 + anchor (the kernel is applied mirrored)."""
    return dest_start + anchor - kernel_size + 1, dest_stop + anchor


def warp_slab_call(matrix, region, slab_start, slab_stop, max_lead=None):
    """How to compute planes ``[slab_start, slab_stop)`` of the warp of the
    destination region (x, y, z, width, height, depth) exactly as the whole
    call does, in one call over the slab's full rows and columns.

    Returns ``(matrix, call_region, out_origin, lead)``: the call's matrix and
    destination region, the call coordinates (z, y, x) of the slab's first
    voxel, and the number of planes before the slab that the call computes
    only to carry its walk. The call starts its walk at the nearest plane at
    or before the slab whose start point a changed translation reproduces
    exactly (searching at most ``max_lead`` planes back when given); failing
    that, it walks from the region's first plane with the matrix itself.
    Each plane tried costs about a millisecond of search."""
    x0, y0, z0, width, height, _ = region
    c = invert_affine(matrix)
    ahead = slab_start - z0
    starts = warp_plane_starts(c, y0, z0, ahead + 1)
    for lead in range((ahead if max_lead is None else min(ahead, max_lead)) + 1):
        t = translation_for_start(matrix, starts[ahead - lead])
        if t is not None:
            shifted = [float(v) for v in np.ravel(matrix)]
            shifted[3], shifted[7], shifted[11] = t
            call = (x0, 0, 0, width, height, lead + slab_stop - slab_start)
            return shifted, call, (lead, 0, x0), lead
    call = (x0, y0, z0, width, height, slab_stop - z0)
    return [float(v) for v in np.ravel(matrix)], call, (slab_start, y0, x0), ahead


BORDER_MODES = ("constant", "nearest", "reflect", "mirror", "wrap")


def border_index(index, size, mode):
    """The volume voxel that stands for voxel ``index`` (an integer array,
    possibly beyond [0, size)) under a border mode of ``lumr.volume.convolve``
    ('constant' takes the nearest voxel; its caller overwrites those beyond
    the volume): 'nearest' repeats the edge, 'reflect' mirrors about the edge
    (d c b a | a b c d), 'mirror' about the edge voxel (d c b | a b c d), 'wrap'
    repeats the volume."""
    index = np.asarray(index, dtype=np.int64)
    if mode in ("constant", "nearest"):
        return np.clip(index, 0, size - 1)
    if mode == "wrap":
        return index % size
    if mode == "mirror" and size == 1:
        return np.zeros_like(index)
    period = 2 * size if mode == "reflect" else 2 * size - 2
    folded = index % period
    return np.where(folded < size, folded, period - 1 - folded if mode == "reflect"
                    else period - folded)


def runs(index):
    """Sorted runs (start, stop) of consecutive values covering an index array."""
    values = np.unique(index)
    cuts = np.flatnonzero(np.diff(values) > 1) + 1
    return [(int(r[0]), int(r[-1]) + 1) for r in np.split(values, cuts)]


def run_positions(index, axis_runs):
    """Positions of volume voxels ``index`` in a block that holds ``axis_runs``
    one after the other."""
    starts = np.array([lo for lo, _ in axis_runs])
    placed = np.concatenate([[0], np.cumsum([hi - lo for lo, hi in axis_runs])[:-1]])
    which = np.searchsorted(starts, index, "right") - 1
    return placed[which] + index - starts[which]
