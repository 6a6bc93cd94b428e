# SPDX-License-Identifier: Apache-2.0
"""Graph plumbing shared by the chunked operations: which source chunks a
footprint touches, assembling them into one block inside a task, output
chunkings, and the check that a task fits in a worker."""

import functools
import itertools
import math

import numpy as np


def boundaries(chunks):
    return np.concatenate([[0], np.cumsum(chunks)]).astype(np.int64)


def pieces_of_runs(array, runs):
    """Keys of the chunks of ``array`` that hold the voxels of ``runs`` (per
    axis z, y, x, a list of (start, stop) ranges, placed one after the other
    in the block), with the part of each chunk that goes where in the block."""
    per_axis = []
    for chunks, axis_runs in zip(array.chunks, runs):
        b = boundaries(chunks)
        entries, placed = [], 0
        for lo, hi in axis_runs:
            first = max(int(np.searchsorted(b, lo, "right")) - 1, 0)
            for i in range(first, len(chunks)):
                start, stop = int(b[i]), int(b[i + 1])
                if start >= hi:
                    break
                a, e = max(lo, start), min(hi, stop)
                if e > a:
                    entries.append((i, slice(a - start, e - start),
                                    slice(placed + a - lo, placed + e - lo)))
            placed += hi - lo
        per_axis.append(entries)
    keys, placements = [], []
    for ez, ey, ex in itertools.product(*per_axis):
        keys.append((array.name, ez[0], ey[0], ex[0]))
        placements.append(((ez[1], ey[1], ex[1]), (ez[2], ey[2], ex[2])))
    return keys, placements


def pieces(array, footprint):
    """``pieces_of_runs`` of one box [(z0, z1), (y0, y1), (x0, x1)]."""
    return pieces_of_runs(array, [[axis] for axis in footprint])


def assemble(footprint, dtype, placements, parts):
    """The block of a box footprint filled from the parts (chunks)."""
    return assemble_runs(tuple(hi - lo for lo, hi in footprint), dtype, placements, parts)


def assemble_runs(shape, dtype, placements, parts):
    block = np.empty(shape, dtype=dtype)
    for (taken, placed), part in zip(placements, parts):
        block[placed] = part[taken]
    return block


def task_bytes(array, keys, footprint, out_shape):
    """Memory of a task: its source chunks, the block assembled from them and
    its result."""
    itemsize = np.dtype(array.dtype).itemsize
    parts = sum(math.prod(array.chunks[a][k[a + 1]] for a in range(3)) for k in keys)
    block = math.prod(hi - lo for lo, hi in footprint)
    return (parts + block + math.prod(out_shape)) * itemsize


def check_fits(task_bytes, what):
    """ValueError when a task of ``task_bytes`` cannot fit in the memory of the
    workers of the active distributed client (a worker over its limit is
    restarted, and the task with it, over and over)."""
    try:
        from distributed import get_client
        client = get_client()
    except (ImportError, ValueError):
        return
    limits = [w.get("memory_limit") or 0 for w in client.scheduler_info()["workers"].values()]
    limits = [m for m in limits if m > 0]
    if limits and task_bytes > 0.9 * min(limits):
        raise ValueError(
            f"{what}: one chunk needs {task_bytes / 2**20:.0f} MiB (its source footprint and "
            f"result), more than a worker can hold ({min(limits) / 2**20:.0f} MiB); "
            "choose smaller chunks for the result or rechunk the source")


def task(function, **params):
    """A task callable with its parameters bound (so that no parameter is
    mistaken for a graph key)."""
    return functools.partial(function, **params)


def normalize_output_chunks(chunks, shape, default, what, dtype=None):
    """The result's chunks for shape (``default`` when chunks is None); dtype
    sizes 'auto' chunks."""
    import dask.array as da
    try:
        return da.core.normalize_chunks(chunks if chunks is not None else default, shape,
                                        dtype=dtype)
    except (ValueError, TypeError) as error:
        raise ValueError(f"{what}: chunks {chunks!r} do not fit the output shape {shape}: "
                         f"{error}") from None


def scaled_chunks(chunks, scale, offset, span):
    """Output chunks along one axis that follow the source chunks: each source
    chunk boundary b moves to round(b * scale + offset), within the span."""
    start, stop = span
    cuts = {start, stop}
    for b in boundaries(chunks)[1:-1]:
        cuts.add(min(max(int(round(b * scale + offset)), start), stop))
    cuts = sorted(cuts)
    return tuple(int(e - s) for s, e in zip(cuts[:-1], cuts[1:]) if e > s)
