# SPDX-License-Identifier: Apache-2.0
"""Chunked volume operations on dask arrays.

Every output chunk is one task. It reads exactly the source footprint its
voxels need (``geometry``) from the source chunks that hold it, and calls the
library with the whole call's geometry in absolute coordinates, so every
output voxel is computed as in one call on the whole volume.
"""

import itertools
import math

import dask.array as da
import numpy as np
from dask.highlevelgraph import HighLevelGraph
from dask.base import tokenize

from . import _blocks, _graph, geometry

_NAMES = {"nearest": 1, "linear": 2, "trilinear": 2, "lagrange": 4, "cubic": 4, "bspline": 5,
          "catmullrom": 6, "catmull-rom": 6, "b50c30": 7}


def interp_code(interp):
    """An interpolation code from a code or a name (nearest, linear, lagrange,
    bspline, catmullrom, b50c30)."""
    code = _NAMES.get(interp.lower()) if isinstance(interp, str) else interp
    if code not in geometry.CODES:
        raise ValueError(f"interp: unknown interpolation {interp!r}")
    return int(code)


def _triple(value, name):
    values = tuple(float(v) for v in np.broadcast_to(np.asarray(value, dtype=float), (3,)))
    if not all(math.isfinite(v) for v in values):
        raise ValueError(f"{name}: expected finite values, got {value!r}")
    return values


def _volume(source):
    source = da.asarray(source)
    if source.ndim != 3:
        raise ValueError(f"source: expected a 3-D [z, y, x] array, got shape {source.shape}")
    _blocks.suffix(source.dtype)
    return source


def _region(region, shape, name):
    depth, height, width = shape
    region = (0, 0, 0, width, height, depth) if region is None else tuple(int(v) for v in region)
    if len(region) != 6 or min(region[:3]) < 0 or min(region[3:]) < 1:
        raise ValueError(f"{name}: expected (x, y, z, width, height, depth) with x, y, z >= 0 "
                         f"and sizes >= 1, got {region!r}")
    if region[0] >= width or region[1] >= height or region[2] >= depth:
        raise ValueError(f"{name}: starts outside the source volume of shape {shape}")
    return region


def _array(name, layer, dependencies, chunks, dtype):
    graph = HighLevelGraph.from_collections(name, layer, dependencies=dependencies)
    return da.Array(graph, name, chunks, dtype=dtype)


def _blocks_of(chunks):
    """Every block of a chunking: its index and its (start, stop) per axis."""
    axes = [list(enumerate(zip(b[:-1], b[1:]))) for b in map(_graph.boundaries, chunks)]
    for combo in itertools.product(*axes):
        yield tuple(i for i, _ in combo), [(int(s), int(e)) for _, (s, e) in combo]


def _source_task(source, footprint, dependencies_keys):
    """Keys and placements of the source chunks holding the footprint."""
    keys, placements = _graph.pieces(source, footprint)
    dependencies_keys.append(_graph.footprint_bytes(source, keys, footprint))
    return keys, placements


# ------------------------------------------------------------------ resize --

def _resize_chunk(parts, *, placements, footprint, dtype, source_shape, region, out_shape,
                  out_origin, scale, offset, interp):
    shape = tuple(hi - lo for lo, hi in footprint)
    block = _graph.assemble(shape, dtype, placements, parts)
    out = np.zeros(out_shape, dtype=dtype)
    _blocks.resize(block, tuple(lo for lo, _ in footprint), source_shape, region, out,
                   out_origin, scale, offset, interp)
    return out


def resize(source, scale, offset=0.0, interp="linear", source_region=None, chunks=None):
    """Resizes a [z, y, x] dask array: a source point u maps to u * scale +
    offset (per axis, given as (x, y, z) or one number). The result covers the
    destination voxels the resize writes; its voxel [0, 0, 0] is the first
    of them (``resize_origin`` gives its absolute position). ``chunks``: the
    result's chunking (default: the source chunks scaled).

    Equal bit for bit to one resize of the whole volume, for every chunking."""
    source = _volume(source)
    code = interp_code(interp)
    scale, offset = _triple(scale, "scale"), _triple(offset, "offset")
    if min(scale) <= 0:
        raise ValueError(f"scale: expected factors > 0, got {scale}")
    region = _region(source_region, source.shape, "source_region")
    size_xyz = source.shape[::-1]
    spans = []
    for a in range(3):
        span = geometry.resize_span(region[a], region[3 + a], size_xyz[a], scale[a], offset[a],
                                    0, 2**31 - 1)
        if span is None:
            raise ValueError("resize: the scaled source region covers no destination voxel")
        spans.append(span)
    spans = spans[::-1]  # z, y, x
    shape = tuple(e - s for s, e in spans)
    default = tuple(_graph.scaled_chunks(source.chunks[a], scale[2 - a], offset[2 - a], spans[a])
                    for a in range(3))
    out_chunks = _graph.normalize_output_chunks(chunks, shape, default, "resize")

    name = "lumr-resize-" + tokenize(source, scale, offset, code, region, out_chunks)
    layer, sizes = {}, []
    for index, ranges in _blocks_of(out_chunks):
        absolute = [(s + spans[a][0], e + spans[a][0]) for a, (s, e) in enumerate(ranges)]
        out_shape = tuple(e - s for s, e in ranges)
        if min(out_shape) == 0:
            layer[(name, *index)] = (np.zeros, out_shape, source.dtype)
            continue
        footprint = [geometry.resize_footprint(code, scale[2 - a], offset[2 - a],
                                               source.shape[a], *absolute[a]) for a in range(3)]
        keys, placements = _source_task(source, footprint, sizes)
        sizes[-1] += math.prod(out_shape) * source.dtype.itemsize
        layer[(name, *index)] = (_graph.task(
            _resize_chunk, placements=placements, footprint=footprint, dtype=source.dtype,
            source_shape=source.shape, region=region, out_shape=out_shape,
            out_origin=tuple(s for s, _ in absolute), scale=scale, offset=offset,
            interp=code), keys)
    _graph.check_fits(max(sizes, default=0), "resize")
    return _array(name, layer, [source], out_chunks, source.dtype)


def resize_origin(source_shape, scale, offset=0.0, source_region=None):
    """Absolute (z, y, x) destination voxel of [0, 0, 0] of ``resize``'s result."""
    region = _region(source_region, source_shape, "source_region")
    scale, offset = _triple(scale, "scale"), _triple(offset, "offset")
    starts = [geometry.resize_span(region[a], region[3 + a], source_shape[2 - a], scale[a],
                                   offset[a], 0, 2**31 - 1) for a in range(3)]
    return tuple(s[0] for s in starts[::-1])


# ------------------------------------------------------------------- remap --

def _remap_box(map_x, map_y, map_z, code, bounds):
    return geometry.remap_footprint(code, map_x, map_y, map_z, bounds)


def _remap_chunk(parts, map_x, map_y, map_z, initial, *, placements, footprint, dtype,
                 source_shape, region, interp):
    out = np.array(initial, dtype=dtype, copy=True, order="C")
    if footprint is None:
        return out
    shape = tuple(hi - lo for lo, hi in footprint)
    block = _graph.assemble(shape, dtype, placements, parts)
    _blocks.remap(block, tuple(lo for lo, _ in footprint), source_shape, region, map_x, map_y,
                  map_z, out, interp)
    return out


def remap(source, map_x, map_y, map_z, interp="linear", source_region=None, dest=None):
    """Remaps a [z, y, x] dask array through three float32 coordinate maps (dask
    or numpy arrays of the result's shape, absolute source coordinates with
    voxel centres at integers). Points outside the source region keep the
    value of ``dest`` (default zeros). The result has the chunks of map_x.

    The maps' extent per chunk is computed first (one pass over the maps), so
    each task reads only the source voxels its points reach. Equal bit for bit
    to one remap of the whole volume."""
    import dask
    source = _volume(source)
    code = interp_code(interp)
    maps = [da.asarray(m) for m in (map_x, map_y, map_z)]
    if any(m.ndim != 3 or m.shape != maps[0].shape for m in maps):
        raise ValueError("map_x, map_y, map_z: expected three 3-D arrays of one shape")
    maps = [maps[0].astype(np.float32)] + [m.astype(np.float32).rechunk(maps[0].chunks)
                                           for m in maps[1:]]
    shape, chunks = maps[0].shape, maps[0].chunks
    dest = da.zeros(shape, dtype=source.dtype, chunks=chunks) if dest is None else \
        da.asarray(dest).astype(source.dtype).rechunk(chunks)
    if dest.shape != shape:
        raise ValueError(f"dest: expected the maps' shape {shape}, got {dest.shape}")
    region = _region(source_region, source.shape, "source_region")
    size_xyz = source.shape[::-1]
    bounds = [geometry.region_bounds(region[a], region[3 + a], size_xyz[a]) for a in range(3)]
    effective = geometry.effective_code(code, source.shape)
    if source.shape[0] == 1:
        # A single plane is remapped by its own 2-D rules: each task gets it whole.
        whole = [(0, 1), (0, source.shape[1]), (0, source.shape[2])]
        boxes = None
    else:
        blocks = [m.to_delayed().ravel() for m in maps]
        boxes = dask.compute(*[dask.delayed(_remap_box)(bx, by, bz, effective, bounds)
                               for bx, by, bz in zip(*blocks)])

    name = "lumr-remap-" + tokenize(source, *maps, dest, code, region)
    layer, sizes = {}, []
    for n, (index, ranges) in enumerate(_blocks_of(chunks)):
        footprint = whole if boxes is None else boxes[n]
        keys, placements = [], []
        if footprint is not None:
            keys, placements = _source_task(source, footprint, sizes)
        layer[(name, *index)] = (_graph.task(
            _remap_chunk, placements=placements, footprint=footprint, dtype=source.dtype,
            source_shape=source.shape, region=region, interp=code), keys,
            *[(m.name, *index) for m in maps], (dest.name, *index))
    _graph.check_fits(max(sizes, default=0), "remap")
    return _array(name, layer, [source, *maps, dest], chunks, source.dtype)


# ------------------------------------------------------------------ affine --

def _affine_chunk(parts, initial, *, placements, footprint, dtype, source_shape, region,
                  call_region, call_origin, matrix, interp, lead):
    out = np.array(initial, dtype=dtype, copy=True, order="C")
    if footprint is None:
        return out
    shape = tuple(hi - lo for lo, hi in footprint)
    block = _graph.assemble(shape, dtype, placements, parts)
    _blocks.warp_affine(block, tuple(lo for lo, _ in footprint), source_shape, region, out,
                        call_region, call_origin, np.reshape(matrix, (3, 4)), interp, lead)
    return out


def affine(source, matrix, interp="linear", shape=None, source_region=None, dest_region=None,
           dest=None, chunks=None):
    """Warps a [z, y, x] dask array by a 3x4 matrix mapping source voxel
    coordinates (x, y, z, 1) to destination ones. The result has ``shape``
    (default the source's); voxels of ``dest_region`` (default all) whose
    source point falls in the source region are computed, the others keep
    ``dest`` (default zeros). ``chunks``: the result's chunking (default the
    source's).

    The warp walks source points by adding the inverse's columns from the
    start of its destination region, so each task computes a slab of whole
    planes and starts its walk at exactly the point that the whole call
    reaches there (by a translation that reproduces it, or by walking from a
    few planes earlier); the result equals one warp of the whole volume bit
    for bit."""
    source = _volume(source)
    code = interp_code(interp)
    matrix = np.asarray(matrix, dtype=np.float64)
    if matrix.shape not in ((3, 4), (12,)) or not np.isfinite(matrix).all():
        raise ValueError("matrix: expected 3x4 finite values")
    matrix = [float(v) for v in matrix.ravel()]
    shape = source.shape if shape is None else tuple(int(v) for v in shape)
    out_chunks = _graph.normalize_output_chunks(
        chunks, shape, source.chunks if shape == source.shape else "auto", "affine")
    dest = da.zeros(shape, dtype=source.dtype) if dest is None else \
        da.asarray(dest).astype(source.dtype)
    if dest.shape != shape:
        raise ValueError(f"dest: expected shape {shape}, got {dest.shape}")
    region = _region(source_region, source.shape, "source_region")
    out_region = _region(dest_region, shape, "dest_region")
    x0, y0, z0, width, height, depth = out_region
    if x0 + width > shape[2] or y0 + height > shape[1] or z0 + depth > shape[0]:
        raise ValueError(f"dest_region: {out_region} exceeds the result's shape {shape}")
    if abs(np.linalg.det(np.reshape(matrix, (3, 4))[:, :3])) < 1e-10:
        raise ValueError("matrix: singular transform")
    # Slabs: the requested planes, every row and column. A source one plane
    # deep is warped into plane 0 by its own 2-D rules, in one task.
    flat = source.shape[0] == 1
    slab_chunks = ((shape[0],) if flat else out_chunks[0], (shape[1],), (shape[2],))
    dest = dest.rechunk(slab_chunks)
    size_xyz = source.shape[::-1]
    bounds = [geometry.region_bounds(region[a], region[3 + a], size_xyz[a]) for a in range(3)]
    effective = geometry.effective_code(code, source.shape)
    inverse = geometry.invert_affine(matrix)

    name = "lumr-affine-" + tokenize(source, matrix, code, shape, region, out_region, dest,
                                     out_chunks)
    layer, sizes = {}, []
    for index, ranges in _blocks_of(slab_chunks):
        zs, ze = max(ranges[0][0], z0), min(ranges[0][1], z0 + depth)
        footprint, params = None, {}
        if ze > zs and flat:
            footprint = [(0, 1), (0, source.shape[1]), (0, source.shape[2])]
            params = dict(call_region=out_region, call_origin=(0, 0, 0), matrix=tuple(matrix),
                          lead=0)
        elif ze > zs:
            call_matrix, call_region, origin, lead = geometry.warp_slab_call(
                matrix, out_region, zs, ze)
            # Call coordinates of the slab's voxel [0, 0, 0] (absolute (z, 0, 0)).
            call_origin = (origin[0] - (zs - ranges[0][0]), origin[1] - y0, origin[2] - x0)
            box = [(zs - lead, ze), (y0, y0 + height), (x0, x0 + width)]
            footprint = geometry.warp_footprint(effective, inverse, box, bounds)
            params = dict(call_region=call_region, call_origin=call_origin,
                          matrix=tuple(call_matrix), lead=lead)
        keys, placements = [], []
        if footprint is not None:
            keys, placements = _source_task(source, footprint, sizes)
            sizes[-1] += 2 * math.prod(ranges[a][1] - ranges[a][0] for a in range(3)) * \
                source.dtype.itemsize
        else:
            params = dict(call_region=None, call_origin=None, matrix=None, lead=0)
        layer[(name, *index)] = (_graph.task(
            _affine_chunk, placements=placements, footprint=footprint, dtype=source.dtype,
            source_shape=source.shape, region=region, interp=code, **params), keys,
            (dest.name, *index))
    _graph.check_fits(max(sizes, default=0), "affine")
    result = _array(name, layer, [source, dest], slab_chunks, source.dtype)
    return result.rechunk(out_chunks)


# ---------------------------------------------------------------- convolve --

def _convolve_chunk(parts, *, placements, inside, footprint, border, kernel, anchor, divisor,
                    out_origin, out_shape, source_shape):
    shape = tuple(hi - lo for lo, hi in inside)
    block = _graph.assemble(shape, np.int16, placements, parts)
    # Every footprint voxel from its nearest voxel of the volume; with a
    # constant border, the voxels beyond the volume then take the constant.
    index = [np.clip(np.arange(lo, hi), 0, n - 1) - first
             for (lo, hi), n, (first, _) in zip(footprint, source_shape, inside)]
    block = block[np.ix_(*index)]
    if border != "edge":
        for axis, ((lo, hi), n) in enumerate(zip(footprint, source_shape)):
            outside = (np.arange(lo, hi) < 0) | (np.arange(lo, hi) >= n)
            block[(slice(None),) * axis + (outside,)] = border
    out = np.empty(out_shape, dtype=np.int16)
    _blocks.convolve(np.ascontiguousarray(block), tuple(lo for lo, _ in footprint), kernel,
                     anchor, divisor, out, out_origin)
    return out


def convolve(source, kernel, anchor=None, divisor=1, border="edge", chunks=None):
    """Convolves an int16 [z, y, x] dask array with an integer kernel
    (kd, kh, kw): result voxel (x, y, z) = sum K[k, j, i] * src(x + ax - i,
    y + ay - j, z + az - k), divided by ``divisor`` and rounded as the library
    does. ``anchor`` (x, y, z) defaults to the kernel's centre. Voxels beyond
    the volume repeat its edge (``border="edge"``) or take a constant value
    (``border=<number>``). The result has the source's shape and ``chunks``
    (default the source's).

    Equal bit for bit to one filter call on the whole (bordered) volume."""
    source = da.asarray(source)
    if source.ndim != 3 or source.dtype != np.int16:
        raise TypeError(f"source: expected a 3-D int16 array, got {source.ndim}-D "
                        f"{source.dtype}")
    kernel = np.ascontiguousarray(kernel, dtype=np.int32)
    if kernel.ndim != 3 or kernel.size == 0:
        raise ValueError("kernel: expected a non-empty (depth, height, width) array")
    kd, kh, kw = kernel.shape
    anchor = (kw // 2, kh // 2, kd // 2) if anchor is None else tuple(int(v) for v in anchor)
    if int(divisor) == 0:
        raise ValueError("divisor: must not be 0")
    if border != "edge" and not np.isscalar(border):
        raise ValueError(f"border: expected 'edge' or a number, got {border!r}")
    out_chunks = _graph.normalize_output_chunks(chunks, source.shape, source.chunks, "convolve")
    sizes_zyx, anchor_zyx = (kd, kh, kw), anchor[::-1]

    name = "lumr-convolve-" + tokenize(source, kernel, anchor, divisor, border, out_chunks)
    layer, sizes = {}, []
    for index, ranges in _blocks_of(out_chunks):
        out_shape = tuple(e - s for s, e in ranges)
        if min(out_shape) == 0:
            layer[(name, *index)] = (np.zeros, out_shape, np.int16)
            continue
        footprint = [geometry.filter_footprint(s, e, sizes_zyx[a], anchor_zyx[a])
                     for a, (s, e) in enumerate(ranges)]
        # The voxels of the volume nearest to the footprint's.
        inside = [(min(max(lo, 0), n - 1), min(max(hi - 1, 0), n - 1) + 1)
                  for (lo, hi), n in zip(footprint, source.shape)]
        keys, placements = _source_task(source, inside, sizes)
        sizes[-1] += (math.prod(hi - lo for lo, hi in footprint) + math.prod(out_shape)) * 2
        layer[(name, *index)] = (_graph.task(
            _convolve_chunk, placements=placements, inside=inside, footprint=footprint,
            border=border, kernel=kernel, anchor=anchor, divisor=int(divisor),
            out_origin=tuple(s for s, _ in ranges), out_shape=out_shape,
            source_shape=source.shape), keys)
    _graph.check_fits(max(sizes, default=0), "convolve")
    return _array(name, layer, [source], out_chunks, np.int16)
