# SPDX-License-Identifier: Apache-2.0
"""Ray batches on dask: the rays are chunked along their first axis, each
chunk is one call on the scene, and the scene enters the graph once, as one
key: each worker receives it once (a Scene pickles as its mesh and kd-tree
bytes, so nothing is rebuilt) and keeps it for every chunk it traces."""

import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from ._threads import set_workers


def _call(operation, scene, arguments, kwargs):
    # One thread per task: Dask's worker threads already fill the cores.
    with set_workers(1):
        return getattr(scene, operation)(*arguments, **kwargs)


def _part(result, i):
    return result[i] if isinstance(result, tuple) else result


def _trace(operation, scene, arguments, kwargs=None):
    """Runs scene.<operation>(*arguments, **kwargs) per chunk. ``arguments``:
    (value, per_ray) pairs; per-ray values are (n, ...) arrays chunked alike
    along axis 0 (dask or numpy), the others go whole to every call. Returns
    what one call returns (an array, or a named tuple of arrays) as dask
    arrays chunked like the rays."""
    kwargs = kwargs or {}
    given = [a for a, per_ray in arguments if per_ray]
    rays = [da.asarray(a) for a in given]
    n = rays[0].shape[0]
    if any(r.ndim < 1 or r.shape[0] != n for r in rays):
        raise ValueError(f"{operation}: the per-ray arrays differ in length")
    # The chunks of the first dask array among them (numpy ones follow it).
    chunks = next((r.chunks[0] for r, a in zip(rays, given) if isinstance(a, da.Array)),
                  rays[0].chunks[0])
    rays = [r.rechunk({0: chunks, **{a: -1 for a in range(1, r.ndim)}}) for r in rays]
    # The layout of the result, from one call on the first ray (or a zero one).
    sample = iter(np.asarray(r[:1]) if n else np.zeros((1,) + r.shape[1:], r.dtype)
                  for r in rays)
    probe = _call(operation, scene, [next(sample) if per_ray else a
                                     for a, per_ray in arguments], kwargs)
    parts = probe if isinstance(probe, tuple) else (probe,)

    token = tokenize(operation, scene, [a for a, per_ray in arguments if not per_ray], kwargs,
                     *rays)
    scene_key = "lumr-scene-" + tokenize(scene)
    call = f"lumr-{operation}-" + token
    layer = {scene_key: scene}
    for c in range(len(chunks)):
        chunk_args, r = [], iter(rays)
        for a, per_ray in arguments:
            ray = next(r) if per_ray else None
            chunk_args.append((ray.name, c) + (0,) * (ray.ndim - 1) if per_ray else a)
        layer[(call, c)] = (_call, operation, scene_key, chunk_args, kwargs)
    outputs = []
    for i, p in enumerate(parts):
        p = np.asarray(p)
        name = f"lumr-{operation}-{i}-" + token
        for c in range(len(chunks)):
            layer[(name, c) + (0,) * (p.ndim - 1)] = (_part, (call, c), i)
        outputs.append((name, (chunks,) + tuple((s,) for s in p.shape[1:]), p.dtype))
    graph = HighLevelGraph.from_collections(call, layer, dependencies=rays)
    arrays = [da.Array(graph, name, c, dtype=dtype) for name, c, dtype in outputs]
    if not isinstance(probe, tuple):
        return arrays[0]
    return type(probe)(*arrays) if hasattr(probe, "_fields") else tuple(arrays)


def intersect(scene, origins, directions, tmax=None):
    """``scene.intersect`` over a batch of rays chunked along the first axis:
    directions (N, 3) or (H, W, 3) (dask or numpy); origins (3,) shared, or
    one per ray; tmax a number or one per ray. Returns Hits of dask arrays
    chunked like the rays, equal to one call on all the rays."""
    per_ray_origins = np.ndim(origins) >= 2
    tmax_per_ray = tmax is not None and np.ndim(tmax) >= 1
    return _trace("intersect", scene, [(origins, per_ray_origins), (directions, True),
                                       (tmax, tmax_per_ray)])


def occluded(scene, light, points, *, return_occluder=False):
    """``scene.occluded`` over a chunked batch of points (N, 3): whether a
    triangle blocks the segment from the point light to each point (and,
    with return_occluder, the blocking triangle), as dask arrays chunked like
    the points, equal to one call on all the points."""
    return _trace("occluded", scene, [(np.asarray(light), False), (points, True)],
                  {"return_occluder": return_occluder})
