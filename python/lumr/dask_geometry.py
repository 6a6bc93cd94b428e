# SPDX-License-Identifier: Apache-2.0
"""Which source voxels a block of output voxels reads, per volume operation.

The resize's geometry comes from the binding (``lumr.volume.raw.resize_written``
and ``resize_footprint``). Every function here mirrors, in float64 Python
arithmetic (the same IEEE operations in the same order as the library), the
index rules of remap, warp or filter, so that a chunk task can read exactly
its source footprint and call the library with the whole call's geometry in
absolute coordinates.
Ranges are half-open ``(start, stop)`` pairs of voxel indices along one axis.
"""

import math

import numpy as np

from . import _lumr

_CODES = _lumr.interpolations()
NEAREST, TRILINEAR = _CODES["nearest"], _CODES["linear"]


def is_cubic(code):
    """Whether a valid code names one of the cubic kernels (all but nearest and linear)."""
    return code not in (NEAREST, TRILINEAR)


def _trunc(v):
    return int(math.trunc(v))


# ------------------------------------------------------- remap and warp --

def effective_code(code, source_shape_zyx):
    """The code that remap and warp use on a source of this size: a cubic code
    becomes trilinear below 4 voxels on an axis, any code nearest below 2."""
    if min(source_shape_zyx) < 2:
        return NEAREST
    if is_cubic(code) and min(source_shape_zyx) < 4:
        return TRILINEAR
    return code


def _sample_taps(code, i, last):
    """Lowest and highest voxel that a point with integer part i (nearest:
    rounded index) reads, for a region whose last index is ``last``."""
    if code == NEAREST:
        return i, i
    if code == TRILINEAR:
        lo = last - 1 if i == last and last > 0 else i
        return lo, lo + 1 if lo < last else lo
    if i <= 0:
        return 0, 2
    if i == last - 1:
        return i - 1, last
    if i >= last:
        return last - 1, last
    return i - 1, i + 2


def sample_footprint(code, low, high, last):
    """Source voxels ``(start, stop)`` read along one axis by points whose
    coordinates inside the region lie in ``[low, high]`` (remap and warp).

    ``low`` and ``high`` are the extreme coordinates of the sampled points;
    nearest rounds halves to even, the other codes truncate."""
    if code == NEAREST:
        i_low, i_high = int(np.rint(low)), int(np.rint(high))
    else:
        i_low, i_high = _trunc(low), _trunc(high)
    lo = _sample_taps(code, i_low, last)[0]
    hi = max(_sample_taps(code, i_low, last)[1], _sample_taps(code, i_high, last)[1])
    return lo, hi + 1


def remap_footprint(code, map_x, map_y, map_z, bounds):
    """Source footprint ``[(z0, z1), (y0, y1), (x0, x1)]`` of one block of
    remap maps (float32 arrays of one shape), or None when no point of the
    block falls inside the region; ``bounds`` are the region's inclusive
    ``(first, last)`` pairs in x, y, z order."""
    inside = np.ones(map_x.shape, dtype=bool)
    for values, (first, last) in zip((map_x, map_y, map_z), bounds):
        # The library compares float32 points with the bounds as float32.
        inside &= (values >= np.float32(first)) & (values <= np.float32(last))
    if not inside.any():
        return None
    ranges = []
    for values, (_, last) in zip((map_z, map_y, map_x), bounds[::-1]):
        chosen = values[inside]
        ranges.append(sample_footprint(code, float(chosen.min()), float(chosen.max()), last))
    return ranges


# ------------------------------------------------------------------ warp --

def invert_affine(a):
    """The library's affine inverse of a 3x4 row-major matrix, operation for
    operation (so that Python reproduces its float64 results)."""
    a = [float(v) for v in np.ravel(a)]
    m00 = a[5] * a[10] - a[9] * a[6]
    m01 = a[4] * a[10] - a[6] * a[8]
    m02 = a[4] * a[9] - a[5] * a[8]
    det = a[0] * m00 - a[1] * m01 + a[2] * m02
    c = [0.0] * 12
    c[0] = m00 / det
    c[1] = (a[2] * a[9] - a[1] * a[10]) / det
    c[2] = (a[1] * a[6] - a[2] * a[5]) / det
    c[4] = -m01 / det
    c[5] = (a[0] * a[10] - a[2] * a[8]) / det
    c[6] = (a[2] * a[4] - a[0] * a[6]) / det
    c[8] = m02 / det
    c[9] = (a[1] * a[8] - a[0] * a[9]) / det
    c[10] = (a[0] * a[5] - a[1] * a[4]) / det
    for r in range(3):
        c[4 * r + 3] = -(c[4 * r] * a[3] + c[4 * r + 1] * a[7] + c[4 * r + 2] * a[11])
    return c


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


def warp_footprint(code, c, box, bounds, slack=1e-6):
    """Source footprint ``[(z0, z1), (y0, y1), (x0, x1)]`` of the destination
    box ``[(z0, z1), (y0, y1), (x0, x1)]`` (half-open) of a warp with inverse
    c, or None when the box maps wholly outside the region.

    An affine map takes the box to a parallelepiped whose extremes are at its
    corners; ``slack`` covers the rounding of the library's incremental walk.
    ``bounds`` are the region's inclusive ``(first, last)`` pairs in x, y, z."""
    corners = np.array([[x, y, z, 1.0] for z in (box[0][0], box[0][1] - 1)
                        for y in (box[1][0], box[1][1] - 1) for x in (box[2][0], box[2][1] - 1)])
    points = corners @ np.array(c, dtype=float).reshape(3, 4).T
    ranges = []
    for axis in (2, 1, 0):
        first, last = bounds[axis]
        size = max(abs(first), abs(last), 1.0)
        low = points[:, axis].min() - slack * size
        high = points[:, axis].max() + slack * size
        if high < first or low > last:
            return None
        ranges.append(sample_footprint(code, max(low, first), min(high, last), last))
    return ranges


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
