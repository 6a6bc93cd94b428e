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

import lumr.dask as ld  # noqa: E402
from lumr.dask import _blocks  # noqa: E402

TIMEOUT = 120
TYPES = (np.uint8, np.uint16, np.float32)
CODES = (1, 2, 4, 5, 6, 7)


@pytest.fixture(scope="module")
def client():
    # The workers import lumr from where this process does.
    package = str(pathlib.Path(ld.__file__).resolve().parents[2])
    os.environ["PYTHONPATH"] = os.pathsep.join(
        p for p in (package, os.environ.get("PYTHONPATH")) if p)
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       memory_limit="512MB", dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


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


def whole_resize(source, scale, offset, code):
    depth, height, width = source.shape
    region = (0, 0, 0, width, height, depth)
    origin = ld.resize_origin(source.shape, scale, offset)
    chunked = ld.resize(da.from_array(source, chunks=-1), scale, offset, code, chunks=-1)
    out = np.zeros(chunked.shape, source.dtype)
    _blocks.resize(source, (0, 0, 0), source.shape, region, out, origin, scale, offset, code)
    return out


RESIZES = [  # scale (x, y, z), offset, source chunks, result chunks
    ((0.63, 1.37, 0.5), (0.25, -1.5, 0.0), (5, 7, 4), (3, 5, 7)),
    ((2.5, 0.3, 1.0), (0.0, 0.4, -2.0), (4, 3, 6), (1, 2, 3)),  # chunks below the step
    ((0.5, 0.5, 0.5), (0.0, 0.0, 0.0), (7, 9, 11), None),
]


def test_resize_equals_whole_call_for_every_type_and_code(client):
    cases, expected = [], []
    for t, dtype in enumerate(TYPES):
        source = volume(dtype, (19, 22, 17), seed=t)
        for code in CODES:
            for scale, offset, chunks, out_chunks in RESIZES:
                x = da.from_array(source, chunks=chunks)
                cases.append(ld.resize(x, scale, offset, code, chunks=out_chunks))
                expected.append(whole_resize(source, scale, offset, code))
    for got, want in zip(compute(client, *cases), expected):
        assert got.dtype == want.dtype and got.shape == want.shape
        np.testing.assert_array_equal(got, want)


def test_resize_of_a_region_keeps_the_volume_borders(client):
    # Taps outside the region but inside the volume are read, as in one call.
    source = volume(np.uint16, (20, 18, 16))
    region = (3, 2, 4, 9, 11, 10)
    x = da.from_array(source, chunks=(6, 5, 4))
    got = compute(client, ld.resize(x, 1.7, 0.3, 6, source_region=region, chunks=(4, 3, 5)))[0]
    origin = ld.resize_origin(source.shape, 1.7, 0.3, region)
    want = np.zeros(got.shape, source.dtype)
    _blocks.resize(source, (0, 0, 0), source.shape, region, want, origin, (1.7,) * 3,
                   (0.3,) * 3, 6)
    np.testing.assert_array_equal(got, want)


def rotation(angle, axis, centre, scale=1.0):
    c, s = math.cos(angle), math.sin(angle)
    i, j = {"x": (1, 2), "y": (2, 0), "z": (0, 1)}[axis]
    r = np.eye(3)
    r[i, i], r[i, j], r[j, i], r[j, j] = c, -s, s, c
    r *= scale
    centre = np.asarray(centre, float)
    return np.hstack([r, (centre - r @ centre)[:, None]])


WARPS = [
    rotation(0.3, "x", (10, 11, 9.5)),
    rotation(1.1, "y", (8.5, 11, 10.2), 1.1),
    rotation(0.52, "z", (9, 9, 9)),
    np.array([[0.7, 0, 0, 1.3], [0, 1.2, 0, -2.1], [0, 0, 0.9, 0.4]]),
]


def test_affine_equals_whole_call(client):
    cases, expected = [], []
    for t, dtype in enumerate(TYPES):
        source = volume(dtype, (21, 23, 19), seed=10 + t)
        for m, matrix in enumerate(WARPS):
            for code in CODES[m % 2::2]:
                for dest_region in (None, (2, 3, 4, 14, 15, 13)):
                    x = da.from_array(source, chunks=(4, 6, 5))
                    cases.append(ld.affine(x, matrix, code, dest_region=dest_region,
                                           chunks=(3, 7, 6)))
                    want = np.zeros_like(source)
                    d, h, w = source.shape
                    _blocks.warp_affine(source, (0, 0, 0), source.shape, (0, 0, 0, w, h, d), want,
                                        dest_region or (0, 0, 0, w, h, d), (0, 0, 0), matrix, code)
                    expected.append(want)
    for got, want in zip(compute(client, *cases), expected):
        np.testing.assert_array_equal(got, want)


def test_remap_equals_whole_call(client):
    rng = np.random.default_rng(5)
    shape = (9, 13, 11)
    # Points spread over and beyond the source, some NaN, some on its edges.
    maps = [rng.uniform(-2, n + 1, shape).astype(np.float32) for n in (16, 15, 14)]
    maps[0][0, 0, :4] = np.nan
    maps[1][1, 2, :3] = (0, 14, 7)
    cases, expected = [], []
    for t, dtype in enumerate(TYPES):
        source = volume(dtype, (14, 15, 16), seed=20 + t)
        for code in CODES:
            for region in (None, (2, 1, 3, 12, 9, 20)):
                x = da.from_array(source, chunks=(5, 4, 6))
                dmaps = [da.from_array(m, chunks=(4, 5, 3)) for m in maps]
                initial = np.full(shape, 7, dtype)
                cases.append(ld.remap(x, *dmaps, code, source_region=region,
                                      dest=da.from_array(initial, chunks=2)))
                want = initial.copy()
                d, h, w = source.shape
                _blocks.remap(source, (0, 0, 0), source.shape, region or (0, 0, 0, w, h, d),
                              *maps, want, code)
                expected.append(want)
    for got, want in zip(compute(client, *cases), expected):
        np.testing.assert_array_equal(got, want)


CONVOLUTIONS = [  # kernel shape (kd, kh, kw), anchor, divisor, border, source chunks
    ((5, 5, 5), None, 125, "edge", (2, 3, 2)),  # chunks smaller than the kernel
    ((3, 3, 3), (0, 2, 1), 1, -5, (4, 5, 3)),
    ((2, 3, 4), (3, 0, 1), 7, "edge", (5, 4, 6)),
    ((1, 1, 6), (-2, 0, 0), 4, 100, (3, 3, 3)),  # anchor outside the kernel
]


def test_convolve_equals_whole_call_on_the_bordered_volume(client):
    rng = np.random.default_rng(7)
    source = rng.integers(-32768, 32768, (13, 12, 14)).astype(np.int16)
    cases, expected = [], []
    for shape, anchor, divisor, border, chunks in CONVOLUTIONS:
        kernel = rng.integers(-9, 10, shape).astype(np.int32)
        x = da.from_array(source, chunks=chunks)
        cases.append(ld.convolve(x, kernel, anchor, divisor, border))
        kd, kh, kw = shape
        ax, ay, az = anchor or (kw // 2, kh // 2, kd // 2)
        pad = [(k - 1 - a, a) for k, a in ((kd, az), (kh, ay), (kw, ax))]
        grown = [(max(p, 0), max(q, 0)) for p, q in pad]
        padded = np.pad(source, grown, mode="edge") if border == "edge" else \
            np.pad(source, grown, mode="constant", constant_values=border)
        want = np.empty_like(source)
        _blocks.convolve(padded, tuple(-p for p, _ in grown), kernel, (ax, ay, az), divisor,
                         want, (0, 0, 0))
        expected.append(want)
    for got, want in zip(compute(client, *cases), expected):
        np.testing.assert_array_equal(got, want)


def test_chunking_that_cannot_work_is_a_value_error(client):
    # One chunk of 1 GiB cannot fit in a 512 MB worker: refused before computing.
    big = da.zeros((512, 1024, 1024), dtype=np.uint16, chunks=(512, 1024, 1024))
    with pytest.raises(ValueError, match="more than a worker can hold"):
        ld.resize(big, 0.9, 0.0, 2)
    with pytest.raises(ValueError, match="more than a worker can hold"):
        ld.convolve(big.astype(np.int16), np.ones((3, 3, 3), np.int32))
    small = da.zeros((10, 10, 10), dtype=np.uint8, chunks=5)
    with pytest.raises(ValueError, match="do not fit the output shape"):
        ld.resize(small, 2.0, chunks=((7, 7, 7), 20, 20))
    with pytest.raises(ValueError, match="covers no destination voxel"):
        ld.resize(small, 1.0, offset=-50.0)
    with pytest.raises(ValueError, match="singular"):
        ld.affine(small, np.zeros((3, 4)))
