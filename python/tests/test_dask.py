# SPDX-License-Identifier: Apache-2.0
"""lumr.dask on a local cluster of two worker processes: chunked results
against one library call on the whole volume."""

import math
import os
import pathlib

import numpy as np
import pytest

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

import lumr  # noqa: E402
import lumr.dask as ld  # noqa: E402
import lumr.volume as lv  # noqa: E402

TIMEOUT = 120
TYPES = (np.uint8, np.uint16, np.float32)
CODES = (1, 2, 4, 5, 6, 7)


@pytest.fixture(scope="module")
def client():
    # The workers import lumr from where this process does.
    package = str(pathlib.Path(ld.__file__).resolve().parents[1])
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (package, saved) if p)
    try:
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           memory_limit="512MB", dashboard_address=None)
    finally:
        if saved is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = saved
    with cluster, distributed.Client(cluster) as c:
        yield c


def compute(client, *arrays):
    futures = client.compute(list(arrays))
    distributed.wait(futures, timeout=TIMEOUT)
    return client.gather(futures)


def volume(dtype, shape, seed=1):
    rng = np.random.default_rng(seed)
    if dtype == np.float32:
        return (rng.random(shape) * 1000 - 100).astype(np.float32)
    top = np.iinfo(dtype).max
    v = rng.integers(0, top + 1, shape)
    v[:, :3] = top  # saturating neighbourhoods for the cubic codes
    return v.astype(dtype)


def check_equal(client, cases):
    """cases: (dask result, whole-volume result) pairs, computed together."""
    got = compute(client, *[c for c, _ in cases])
    for g, (_, want) in zip(got, cases):
        assert g.dtype == want.dtype and g.shape == want.shape
        np.testing.assert_array_equal(g, want)


RESIZES = [  # scale (z, y, x), offset, shape, source chunks, result chunks
    ((0.5, 1.37, 0.63), (0.0, -1.5, 0.25), None, (5, 7, 4), (3, 5, 7)),
    ((1.0, 0.3, 2.5), (-2.0, 0.4, 0.0), (23, 9, 40), (4, 3, 6), (5, 2, 9)),  # below the step
    (0.5, 0.0, (8, 14, 9), (7, 9, 11), None),  # a shape beyond the image: zeros there
]


def test_resize_equals_whole_call_for_every_type_and_code(client):
    cases = []
    for t, dtype in enumerate(TYPES):
        source = volume(dtype, (19, 22, 17), seed=t)
        for code in CODES:
            for scale, offset, shape, chunks, out_chunks in RESIZES:
                chunked = ld.resize(da.from_array(source, chunks=chunks), scale, interp=code,
                                    offset=offset, shape=shape, chunks=out_chunks)
                cases.append((chunked, lv.resize(source, scale, interp=code, offset=offset,
                                                 shape=shape)))
    check_equal(client, cases)


def rotation(angle, axis, centre, scale=1.0):
    c, s = math.cos(angle), math.sin(angle)
    i, j = {"x": (1, 2), "y": (2, 0), "z": (0, 1)}[axis]
    r = np.eye(3)
    r[i, i], r[i, j], r[j, i], r[j, j] = c, -s, s, c
    r *= scale
    centre = np.asarray(centre, float)
    return np.hstack([r, (centre - r @ centre)[:, None]])


WARPS = [  # matrix, result shape
    (rotation(0.3, "x", (10, 11, 9.5)), None),
    (rotation(1.1, "y", (8.5, 11, 10.2), 1.1), (17, 25, 20)),
    (rotation(0.52, "z", (9, 9, 9)), None),
    (np.array([[0.7, 0, 0, 1.3], [0, 1.2, 0, -2.1], [0, 0, 0.9, 0.4]]), (16, 30, 14)),
]


def test_affine_equals_whole_call(client):
    cases = []
    for t, dtype in enumerate(TYPES):
        source = volume(dtype, (21, 23, 19), seed=10 + t)
        for m, (matrix, shape) in enumerate(WARPS):
            for code in CODES[m % 2::2]:
                chunked = ld.affine(da.from_array(source, chunks=(4, 6, 5)), matrix, shape,
                                    code, cval=3, chunks=(3, 7, 6))
                cases.append((chunked, lv.affine(source, matrix, shape, code, cval=3)))
    check_equal(client, cases)


def test_remap_equals_whole_call(client):
    rng = np.random.default_rng(5)
    shape = (9, 13, 11)
    # Points over and beyond the source (z, y, x), some NaN, some on its edges.
    points = np.stack([rng.uniform(-2, n + 1, shape) for n in (14, 15, 16)]).astype(np.float32)
    points[2, 0, 0, :4] = np.nan
    points[1, 1, 2, :3] = (0, 14, 7)
    cases = []
    for t, dtype in enumerate(TYPES):
        source = volume(dtype, (14, 15, 16), seed=20 + t)
        for code in CODES:
            chunked = ld.remap(da.from_array(source, chunks=(5, 4, 6)),
                               da.from_array(points, chunks=(3, 4, 5, 3)), code, cval=7)
            cases.append((chunked, lv.remap(source, points, code, cval=7)))
        flat = points[:, 2].reshape(3, -1)  # a (3, N) point list
        cases.append((ld.remap(da.from_array(source, chunks=4), da.from_array(flat, chunks=40)),
                      lv.remap(source, flat)))
    check_equal(client, cases)


CONVOLUTIONS = [  # kernel shape (kd, kh, kw), anchor (z, y, x), divisor, mode, source chunks
    ((5, 5, 5), None, 125, "nearest", (2, 3, 2)),  # chunks smaller than the kernel
    ((3, 3, 3), (1, 2, 0), 1, "constant", (4, 5, 3)),
    ((4, 3, 2), (1, 0, 3), 7, "reflect", (5, 4, 6)),
    ((6, 1, 5), (0, 0, -2), 4, "wrap", (3, 3, 3)),  # anchor outside the kernel
    ((3, 5, 3), None, -3, "mirror", (13, 2, 5)),
]


def test_convolve_equals_whole_call(client):
    rng = np.random.default_rng(7)
    source = rng.integers(-32768, 32768, (13, 12, 14)).astype(np.int16)
    cases = []
    for shape, anchor, divisor, mode, chunks in CONVOLUTIONS:
        kernel = rng.integers(-9, 10, shape).astype(np.int32)
        chunked = ld.convolve(da.from_array(source, chunks=chunks), kernel, divisor, anchor,
                              mode, cval=-5)
        cases.append((chunked, lv.convolve(source, kernel, divisor, anchor, mode, cval=-5)))
    check_equal(client, cases)


def test_chunking_that_cannot_work_is_a_value_error(client):
    # One chunk of 1 GiB cannot fit in a 512 MB worker: refused before computing.
    big = da.zeros((512, 1024, 1024), dtype=np.uint16, chunks=(512, 1024, 1024))
    with pytest.raises(ValueError, match="more than a worker can hold"):
        ld.resize(big, 0.9)
    with pytest.raises(ValueError, match="more than a worker can hold"):
        ld.convolve(big.astype(np.int16), np.ones((3, 3, 3), np.int32), 27)
    small = da.zeros((10, 10, 10), dtype=np.uint8, chunks=5)
    with pytest.raises(ValueError, match="do not fit the output shape"):
        ld.resize(small, 2.0, chunks=((7, 7, 7), 20, 20))
    for affine in (ld.affine, lv.affine):  # one exception type for a singular matrix
        with pytest.raises(lumr.LumrError, match="matrix: StatusSingularTransform"):
            affine(small, np.diag([1.0, 1.0, 0.0, 1.0]))


def test_dask_takes_what_lumr_volume_takes(client):
    source = volume(np.float32, (9, 10, 11))
    v = da.from_array(source, chunks=5)
    matrix = np.array([[0.9, 0.1, 0, 1], [0, 1.1, 0, -1], [0.05, 0, 1, 0.5]])
    points = np.random.default_rng(3).uniform(-1, 11, (3, 250)).astype(np.float32)
    v16 = da.from_array(np.full((6, 7, 8), 30000, np.int16), chunks=4)
    cases = [
        (ld.affine(v, matrix, shape=(5, 5, 5)), lv.affine(source, matrix, shape=(5, 5, 5))),
        (ld.remap(v, points, chunks=(100,)), lv.remap(source, points)),
        (ld.remap(v, da.from_array(points, chunks=(3, 60)), "nearest", chunks=(70,)),
         lv.remap(source, points, "nearest")),
        (ld.resize(v, 1.5, "catmullrom"), lv.resize(source, 1.5, "catmullrom")),
        (ld.convolve(v16, np.ones((3, 3, 3)), 27), lv.convolve(v16.compute(), np.ones((3, 3, 3)), 27)),
        (ld.convolve(v16, np.full((5, 5, 5), 16384), 1, mode="wrap"),
         np.full((6, 7, 8), 32767, np.int16)),
    ]
    assert ld.remap(v, points, chunks=(100,)).chunks == ((100, 100, 50),)
    check_equal(client, cases)
    with pytest.raises(ValueError, match="kernel: entries"):
        ld.convolve(v16, np.full((1, 1, 1), 2**30), 1)
    with pytest.raises(ValueError, match="cval"):
        ld.remap(v.astype(np.uint8), points, cval=300)


def test_remap_graph_does_not_wait_forever_for_the_cluster(client):
    import time

    import dask
    slow = da.from_delayed(dask.delayed(lambda: (time.sleep(5), np.zeros((3, 10), np.float32))[1])(),
                           (3, 10), np.float32)
    start = time.monotonic()
    with pytest.raises(TimeoutError, match="remap: the cluster did not compute"):
        ld.remap(da.zeros((4, 4, 4), dtype=np.float32, chunks=2), slow, timeout=0.5)
    assert time.monotonic() - start < 10


def sphere_scene(subdivisions=24):
    """A closed UV sphere of radius 1 and a floor quad below it."""
    import lumr
    theta, phi = np.meshgrid(np.linspace(0, np.pi, subdivisions),
                             np.linspace(0, 2 * np.pi, subdivisions), indexing="ij")
    vertices = np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi),
                         np.cos(theta)], axis=-1).reshape(-1, 3)
    triangles = []
    for i in range(subdivisions - 1):
        for j in range(subdivisions - 1):
            a, b = i * subdivisions + j, i * subdivisions + j + 1
            c, d = a + subdivisions, b + subdivisions
            triangles += [(a, c, b), (b, c, d)]
    floor = len(vertices)
    vertices = np.vstack([vertices, [[-4, -4, -1.5], [4, -4, -1.5], [4, 4, -1.5],
                                     [-4, 4, -1.5]]])
    triangles += [(floor, floor + 1, floor + 2), (floor, floor + 2, floor + 3)]
    return lumr.Scene(vertices, np.array(triangles))


def test_ray_batches_equal_one_call(client):
    scene = sphere_scene()
    rng = np.random.default_rng(9)
    n = 5003  # chunks of 700: the last one short
    origins = rng.uniform(-3, 3, (n, 3)).astype(np.float32)
    directions = rng.normal(size=(n, 3)).astype(np.float32)
    tmax = rng.uniform(0.5, 10, n).astype(np.float32)
    light = (0.3, -0.2, 4.0)
    hits = ld.intersect(scene, origins, da.from_array(directions, chunks=700), tmax)
    shared = ld.intersect(scene, (0.0, 0.0, 3.0), da.from_array(directions, chunks=1000))
    blocked, occluder = ld.occluded(scene, light, da.from_array(origins, chunks=512),
                                    return_occluder=True)
    # An image of rays, (H, W, 3), chunked by rows.
    image = ld.intersect(scene, (0.0, 0.0, 3.0), da.from_array(directions[:5000].reshape(
        50, 100, 3), chunks=(7, 100, 3)))
    assert hits.t.chunks[0][0] == 700 and image.t.shape == (50, 100)
    # The scene enters the graph as one key, whatever the number of chunks.
    assert sum(str(k).startswith("lumr-scene-") for k in dict(hits.t.__dask_graph__())) == 1
    got = compute(client, *hits, *shared, blocked, occluder, *image)
    want = [*scene.intersect(origins, directions, tmax),
            *scene.intersect((0.0, 0.0, 3.0), directions),
            *scene.occluded(light, origins, return_occluder=True)]
    assert (want[0] >= 0).mean() > 0.1 and 0 < want[8].mean() < 1  # hits and misses
    for g, w in zip(got[:9], want[:9]):
        np.testing.assert_array_equal(g, w)
    # Which of several blocking triangles is named depends on the batch the
    # point is traced with; one is named exactly where the point is blocked.
    np.testing.assert_array_equal(got[9] >= 0, want[8])
    for g, w in zip(got[10:], scene.intersect((0.0, 0.0, 3.0),
                                              directions[:5000].reshape(50, 100, 3))):
        np.testing.assert_array_equal(g, w)
