# SPDX-License-Identifier: Apache-2.0
"""lumr on Dask: chunked volumes and ray batches.

``resize``, ``remap``, ``affine`` and ``convolve`` take and return
``dask.array`` arrays, with the arguments of their ``lumr.volume``
counterparts (plus ``chunks``, the result's chunking; results are new arrays,
so there is no ``out``). Every output chunk is
one task: it reads exactly the source voxels its result needs (the footprint
that ``lumr.dask_geometry`` derives from the operation's geometry: the
interpolation's taps around the region the chunk maps back to) from the source
chunks that hold them, and calls the library with the whole call's geometry in
absolute coordinates, so that every output voxel is computed exactly as one
call on the whole volume computes it.

``intersect`` and ``occluded`` trace chunked ray arrays; the scene reaches
each worker once, as its pickled tree.

Run on an existing cluster by connecting a client first
(``distributed.Client("tcp://scheduler:8786")``); the functions only build
graphs, and ``.compute()`` / ``.to_zarr()`` run them on the active client.
"""

import itertools
import math

import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from . import _arrays, dask_calls, dask_geometry as geometry, dask_graph as graph
from .dask_rays import intersect, occluded  # noqa: F401
from . import volume as lv
from .volume import interp_code

__all__ = ["resize", "remap", "affine", "convolve", "intersect", "occluded"]


def _volume(volume, dtypes=(np.uint8, np.uint16, np.float32)):
    v = da.asarray(volume)
    if v.ndim != 3:
        raise ValueError(f"volume: expected a 3-D [z, y, x] array, got shape {v.shape}")
    if v.dtype not in [np.dtype(t) for t in dtypes]:
        target = next((t for t in dtypes if np.can_cast(v.dtype, t, "safe")), None)
        if target is None:
            raise TypeError(f"volume: dtype {v.dtype} cannot be converted safely to one of "
                            f"{', '.join(np.dtype(t).name for t in dtypes)}")
        v = v.astype(target)
    return v


def _array(name, layer, dependencies, chunks, dtype):
    hlg = HighLevelGraph.from_collections(name, layer, dependencies=dependencies)
    return da.Array(hlg, name, chunks, dtype=dtype)


def _blocks_of(chunks):
    """Every block of a chunking: its index and its (start, stop) per axis."""
    axes = [list(enumerate(zip(b[:-1], b[1:]))) for b in map(graph.boundaries, chunks)]
    for combo in itertools.product(*axes):
        yield tuple(i for i, _ in combo), [(int(s), int(e)) for _, (s, e) in combo]


# ------------------------------------------------------------------ resize --

def _resize_chunk(parts, *, placements, footprint, dtype, source_shape, out_shape, written,
                  scale, offset, interp):
    out = np.zeros(out_shape, dtype=np.dtype(dtype).type)
    if written is None:
        return out
    block = graph.assemble(footprint, dtype, placements, parts)
    inner = np.zeros(tuple(e - s for s, e in written[1]), dtype=out.dtype)
    dask_calls.resize(block, tuple(lo for lo, _ in footprint), source_shape, inner,
                      tuple(s for s, _ in written[1]), scale, offset, interp)
    out[tuple(slice(s, e) for s, e in written[0])] = inner
    return out


def resize(volume, scale, interp="linear", *, offset=0, shape=None, chunks=None):
    """``lumr.volume.resize`` of a dask array (scale, offset and shape in
    (z, y, x) order). ``chunks``: the result's chunking, by default the
    source's chunks scaled. Equal bit for bit to the whole-volume call."""
    v = _volume(volume)
    code = interp_code(interp)
    s, o = _arrays.triple(scale, "scale"), _arrays.triple(offset, "offset")
    if not all(np.isfinite(x) and x > 0 for x in s):
        raise ValueError(f"scale: expected positive finite factors, got {scale!r}")
    if not all(np.isfinite(x) for x in o):
        raise ValueError(f"offset: expected finite shifts, got {offset!r}")
    if shape is None:
        shape = tuple(max(1, int(round(n * f))) for n, f in zip(v.shape, s))
    shape = lv._shape(shape, v.dtype)
    # Destination coordinates the whole call writes, per axis (z, y, x).
    spans = [lv.raw.resize_written(0, n, n, f, off, 0, m)
             for n, f, off, m in zip(v.shape, s, o, shape)]
    default = tuple(graph.scaled_chunks(c, f, off, (0, m))
                    for c, f, off, m in zip(v.chunks, s, o, shape))
    out_chunks = graph.normalize_output_chunks(chunks, shape, default, "resize", v.dtype)

    name = "lumr-resize-" + tokenize(v, s, o, code, shape, out_chunks)
    layer, sizes = {}, [0]
    for index, ranges in _blocks_of(out_chunks):
        out_shape = tuple(e - b for b, e in ranges)
        # The chunk's part of the written region: absolute, and within the chunk.
        cut = [(max(b, sp[0]), min(e, sp[1])) if sp else (0, 0)
               for (b, e), sp in zip(ranges, spans)]
        written, keys, placements, footprint = None, [], [], None
        if all(e > b for b, e in cut):
            written = ([(b - r[0], e - r[0]) for (b, e), r in zip(cut, ranges)], cut)
            footprint = [lv.raw.resize_footprint(code, f, off, n, b, e)
                         for (b, e), f, off, n in zip(cut, s, o, v.shape)]
            keys, placements = graph.pieces(v, footprint)
            sizes.append(graph.task_bytes(v, keys, footprint, out_shape))
        layer[(name, *index)] = (graph.task(
            _resize_chunk, placements=placements, footprint=footprint, dtype=v.dtype,
            source_shape=v.shape, out_shape=out_shape, written=written, scale=s[::-1],
            offset=o[::-1], interp=code), keys)
    graph.check_fits(max(sizes), "resize")
    return _array(name, layer, [v], out_chunks, v.dtype)


# ------------------------------------------------------------------- remap --

def _remap_box(map_x, map_y, map_z, code, source_shape):
    return lv.raw.remap_footprint(map_x, map_y, map_z, source_shape[::-1], code)


def _cluster_boxes(c, code, source_shape, timeout):
    """The footprint of every chunk of dask coordinates c (3, D, H, W),
    computed on the active scheduler; TimeoutError after timeout seconds."""
    import dask
    tasks = [dask.delayed(_remap_box)(b[2], b[1], b[0], code, source_shape)
             for b in c.to_delayed().ravel()]
    try:
        from distributed import get_client, wait
        client = get_client()
    except (ImportError, ValueError):  # no cluster: the local scheduler runs them
        return dask.compute(*tasks)
    futures = client.compute(tasks)
    try:
        wait(futures, timeout=timeout)
    except TimeoutError:
        client.cancel(futures)
        raise TimeoutError(
            f"remap: the cluster did not compute the extent of the coordinates' chunks within "
            f"{timeout} s (are its workers paused at their memory limit?); pass numpy "
            "coordinates, free the workers' memory or raise timeout=") from None
    return client.gather(futures)


def _remap_chunk(parts, coordinates, *, placements, footprint, dtype, source_shape, cval,
                 interp):
    out = np.full(coordinates.shape[1:], cval, dtype=dtype)
    if footprint is None:
        return out
    block = graph.assemble(footprint, dtype, placements, parts)
    dask_calls.remap(block, tuple(lo for lo, _ in footprint), source_shape, coordinates[2],
                     coordinates[1], coordinates[0], out, interp)
    return out


def remap(volume, coordinates, interp="linear", *, cval=0, chunks=None, timeout=120):
    """``lumr.volume.remap`` of a dask array: coordinates (3, D', H', W') or
    (3, N), z, y, x, dask or numpy; the result is chunked like the
    coordinates (or as ``chunks`` says, over the points' shape: (D', H', W')
    or (N,)). Each task reads only the source voxels its points reach, so the
    extent of the points of each chunk is found first: for numpy coordinates
    here, for dask coordinates by a pass over them on the active scheduler,
    which raises TimeoutError after ``timeout`` seconds (workers paused at
    their memory limit never finish it). Equal bit for bit to the
    whole-volume call."""
    v = _volume(volume)
    code = interp_code(interp)
    local = not isinstance(coordinates, da.Array)
    if local:
        coordinates = _arrays.as_array(coordinates, "coordinates")
    if coordinates.ndim not in (2, 4) or coordinates.shape[0] != 3:
        raise ValueError(f"coordinates: expected shape (3, D, H, W) or (3, N), "
                         f"got {coordinates.shape}")
    cval = lv.fill_value(cval, v.dtype)
    points = coordinates.shape[1:]
    if local:
        coordinates = np.asarray(coordinates, np.float32)
    c = da.asarray(coordinates).astype(np.float32)
    if chunks is not None:
        c = c.rechunk((3,) + graph.normalize_output_chunks(chunks, points, None, "remap",
                                                           np.float32))
    if c.ndim == 2:
        c = c.reshape((3, 1, 1, points[0]))
    c = c.rechunk({0: 3})
    out_chunks = c.chunks[1:]
    if v.shape[0] == 1:
        # A single plane is remapped by its own 2-D rules: each task gets it whole.
        boxes = itertools.repeat([(0, 1), (0, v.shape[1]), (0, v.shape[2])])
    elif local:
        whole = coordinates.reshape((3,) + tuple(map(sum, out_chunks)))
        boxes = [_remap_box(*whole[(slice(None),) + tuple(slice(b, e) for b, e in r)][::-1],
                            code, v.shape) for _, r in _blocks_of(out_chunks)]
    else:
        boxes = _cluster_boxes(c, code, v.shape, timeout)

    name = "lumr-remap-" + tokenize(v, c, code, cval)
    layer, sizes = {}, [0]
    for (index, ranges), footprint in zip(_blocks_of(out_chunks), boxes):
        keys, placements = [], []
        if footprint is not None:
            keys, placements = graph.pieces(v, footprint)
            sizes.append(graph.task_bytes(v, keys, footprint, [e - b for b, e in ranges]) +
                         3 * 4 * math.prod(e - b for b, e in ranges))
        layer[(name, *index)] = (graph.task(
            _remap_chunk, placements=placements, footprint=footprint, dtype=v.dtype,
            source_shape=v.shape, cval=cval, interp=code), keys, (c.name, 0, *index))
    graph.check_fits(max(sizes), "remap")
    result = _array(name, layer, [v, c], out_chunks, v.dtype)
    return result.reshape(points) if len(points) == 1 else result


# ------------------------------------------------------------------ affine --

def _affine_chunk(parts, *, placements, footprint, dtype, source_shape, out_shape, cval,
                  call_region, call_origin, matrix, interp, lead):
    out = np.full(out_shape, cval, dtype=dtype)
    if footprint is None:
        return out
    block = graph.assemble(footprint, dtype, placements, parts)
    dask_calls.warp_affine(block, tuple(lo for lo, _ in footprint), source_shape, out,
                           call_region, call_origin, np.reshape(matrix, (3, 4)), interp, lead)
    return out


def affine(volume, matrix, shape=None, interp="linear", *, cval=0, chunks=None):
    """``lumr.volume.affine`` of a dask array (matrix (3, 4) or (4, 4) on
    (x, y, z, 1) voxel coordinates; shape (D, H, W), default the volume's).
    ``chunks``: the result's chunking, default the source's.

    The library's warp walks source points by adding the inverse's columns
    from the start of its destination region. Each task therefore computes a
    slab of whole planes (the requested planes, every row and column) and
    starts its walk at exactly the point that the whole call reaches at the
    slab: by a translation whose inverse reproduces that point, or walking
    from a few planes earlier. The result equals the whole-volume call bit
    for bit; slabs are then rechunked to ``chunks``."""
    v = _volume(volume)
    code = interp_code(interp)
    m = [float(x) for x in lv.affine_matrix(matrix, v.shape[0] == 1).ravel()]
    shape = v.shape if shape is None else lv._shape(shape, v.dtype)
    cval = lv.fill_value(cval, v.dtype)
    out_chunks = graph.normalize_output_chunks(
        chunks, shape, v.chunks if shape == v.shape else "auto", "affine", v.dtype)
    depth, height, width = shape
    region = (0, 0, 0, width, height, depth)
    flat = v.shape[0] == 1  # warped into plane 0 by the 2-D rules, in one task
    slab_chunks = ((depth,) if flat else out_chunks[0], (height,), (width,))

    name = "lumr-affine-" + tokenize(v, m, code, shape, cval, out_chunks)
    layer, sizes = {}, [0]
    for index, ranges in _blocks_of(slab_chunks):
        (zs, ze), out_shape = ranges[0], tuple(e - b for b, e in ranges)
        if ze == zs:
            footprint, params = None, dict(call_region=None, call_origin=None, matrix=None,
                                           lead=0)
        elif flat:
            footprint = [(0, 1), (0, v.shape[1]), (0, v.shape[2])]
            params = dict(call_region=region, call_origin=(0, 0, 0), matrix=tuple(m), lead=0)
        else:
            call_matrix, call_region, call_origin, lead = geometry.warp_slab_call(
                m, region, zs, ze)
            footprint = lv.raw.warp_footprint(np.reshape(call_matrix, (3, 4)), call_region,
                                              v.shape[::-1], code)
            params = dict(call_region=call_region, call_origin=call_origin,
                          matrix=tuple(call_matrix), lead=lead)
        keys, placements = [], []
        if footprint is not None:
            keys, placements = graph.pieces(v, footprint)
            sizes.append(graph.task_bytes(v, keys, footprint, out_shape))
        layer[(name, *index)] = (graph.task(
            _affine_chunk, placements=placements, footprint=footprint, dtype=v.dtype,
            source_shape=v.shape, out_shape=out_shape, cval=cval, interp=code, **params), keys)
    graph.check_fits(max(sizes), "affine")
    return _array(name, layer, [v], slab_chunks, v.dtype).rechunk(out_chunks)


# ---------------------------------------------------------------- convolve --

def _convolve_chunk(parts, *, placements, runs, footprint, source_shape, mode, cval, kernel,
                    anchor, divisor, out_origin, out_shape):
    shape = tuple(sum(e - b for b, e in axis) for axis in runs)
    block = graph.assemble_runs(shape, np.int16, placements, parts)
    # Every footprint voxel from the volume voxel the border mode names.
    index = [geometry.run_positions(geometry.border_index(np.arange(lo, hi), n, mode), axis)
             for (lo, hi), n, axis in zip(footprint, source_shape, runs)]
    if any(not np.array_equal(i, np.arange(len(i))) for i in index):  # a border: gather
        block = block[np.ix_(*index)]
    if mode == "constant":
        for axis, ((lo, hi), n) in enumerate(zip(footprint, source_shape)):
            beyond = (np.arange(lo, hi) < 0) | (np.arange(lo, hi) >= n)
            block[(slice(None),) * axis + (beyond,)] = cval
    out = np.empty(out_shape, dtype=np.int16)
    dask_calls.convolve(block, tuple(lo for lo, _ in footprint), kernel,
                        anchor, divisor, out, out_origin)
    return out


def convolve(volume, kernel, divisor, anchor=None, mode="constant", *, cval=0, chunks=None):
    """``lumr.volume.convolve`` of an int16 dask array (anchor (z, y, x),
    default the kernel centre; mode 'constant' with cval, 'nearest',
    'reflect', 'mirror' or 'wrap'). It takes the kernels that call takes
    (entries within -65535..65535). ``chunks``: the result's chunking, default
    the source's. Equal bit for bit to the whole-volume call."""
    v = _volume(volume, (np.int16,))
    # The same kernels as lumr.volume.convolve, routed the same way.
    k, a, divisor, cval = lv.filter_arguments(kernel, divisor, anchor, mode, cval)
    out_chunks = graph.normalize_output_chunks(chunks, v.shape, v.chunks, "convolve", np.int16)

    name = "lumr-convolve-" + tokenize(v, k, a, int(divisor), mode, cval, out_chunks)
    layer, sizes = {}, [0]
    for index, ranges in _blocks_of(out_chunks):
        out_shape = tuple(e - b for b, e in ranges)
        if min(out_shape) == 0:
            layer[(name, *index)] = (np.zeros, out_shape, np.int16)
            continue
        footprint = [geometry.filter_footprint(b, e, n, x)
                     for (b, e), n, x in zip(ranges, k.shape, a)]
        # The runs of volume voxels that the footprint's voxels come from.
        runs = [geometry.runs(geometry.border_index(np.arange(lo, hi), n, mode))
                for (lo, hi), n in zip(footprint, v.shape)]
        keys, placements = graph.pieces_of_runs(v, runs)
        sizes.append(graph.task_bytes(v, keys, footprint, out_shape))
        layer[(name, *index)] = (graph.task(
            _convolve_chunk, placements=placements, runs=runs, footprint=footprint,
            source_shape=v.shape, mode=mode, cval=int(cval), kernel=k, anchor=a,
            divisor=int(divisor), out_origin=tuple(b for b, _ in ranges),
            out_shape=out_shape), keys)
    graph.check_fits(max(sizes), "convolve")
    return _array(name, layer, [v], out_chunks, np.int16)
