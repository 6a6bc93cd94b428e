# SPDX-License-Identifier: Apache-2.0
"""Ray batches on dask: the rays are chunked along their first axis, each
chunk is one call on the scene, and the scene enters the graph once as a
single key, so each worker receives it once (pickled as its tree bytes) and
keeps it for every chunk it traces."""

import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph


def _call(operation, scene, *arrays):
    return getattr(scene, operation)(*[np.ascontiguousarray(a) for a in arrays])


def _part(result, i):
    return result[i] if isinstance(result, tuple) else result


def _rays(operation, scene, fixed, batches):
    """Runs scene.<operation>(*fixed, *batch_chunks) per chunk of the batch
    arrays (chunked alike along their first axis); returns what the single
    call returns (an array or a tuple of arrays) as dask arrays."""
    batches = [da.asarray(b) for b in batches]
    n = batches[0].shape[0]
    if any(b.shape[0] != n for b in batches):
        raise ValueError(f"{operation}: the ray arrays differ in length")
    chunks = batches[0].chunks[0]
    batches = [b.rechunk({0: chunks, **{a: -1 for a in range(1, b.ndim)}}) for b in batches]
    # The layout of the result, from one call on a single ray.
    probe = _call(operation, scene, *fixed, *[np.asarray(b[:1]) if n else
                                              np.zeros((1,) + b.shape[1:], b.dtype)
                                              for b in batches])
    parts = probe if isinstance(probe, tuple) else (probe,)

    token = tokenize(operation, scene, fixed, *batches)
    scene_key = "lumr-scene-" + tokenize(scene)
    call = f"lumr-{operation}-" + token
    layer = {scene_key: scene, **{(f"lumr-fixed-{token}", i): f for i, f in enumerate(fixed)}}
    for c in range(len(chunks)):
        layer[(call, c)] = (_call, operation, scene_key,
                            *[(f"lumr-fixed-{token}", i) for i in range(len(fixed))],
                            *[(b.name, c) + (0,) * (b.ndim - 1) for b in batches])
    outputs = []
    for i, p in enumerate(parts):
        p = np.asarray(p)
        name = f"lumr-{operation}-{i}-" + token
        for c in range(len(chunks)):
            layer[(name, c) + (0,) * (p.ndim - 1)] = (_part, (call, c), i)
        outputs.append((name, (chunks,) + tuple((s,) for s in p.shape[1:]), p.dtype))
    graph = HighLevelGraph.from_collections(call, layer, dependencies=batches)
    arrays = tuple(da.Array(graph, name, c, dtype=dtype) for name, c, dtype in outputs)
    return arrays if isinstance(probe, tuple) else arrays[0]


def intersect(scene, origins, directions):
    """Nearest hits of the rays (origins, directions: (n, 3) arrays, dask or
    numpy), as ``scene.intersect`` returns them, as dask arrays chunked like
    ``origins``. Equal to one ``scene.intersect`` call on all the rays."""
    return _rays("intersect", scene, (), (origins, directions))


def occluded(scene, light, points):
    """Whether each point sees the light (``scene.occluded(light, points)``
    per chunk of ``points``), as a dask array chunked like ``points``."""
    return _rays("occluded", scene, (np.asarray(light),), (points,))
