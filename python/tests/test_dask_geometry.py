# SPDX-License-Identifier: Apache-2.0
"""The footprint arithmetic of lumr.dask (no cluster needed)."""

import math
import warnings

import numpy as np
import pytest

import lumr
from lumr import dask_calls, dask_geometry as geometry
import lumr.volume as lv


@pytest.mark.parametrize("code", [1, 2, 4, 5, 6, 7])
def test_resize_footprint_is_exactly_what_the_library_reads(code):
    # The checked binding refuses a block that lacks a voxel the call reads: the
    # footprint is accepted, and one voxel less on any side is refused.
    rng = np.random.default_rng(code)
    source = rng.integers(0, 65536, (11, 13, 12)).astype(np.uint16)
    for scale, offset, (lo, hi) in [(0.37, 0.6, (3, 4)), (2.6, -1.2, (5, 17)),
                                    (1.0, 0.0, (0, 11)), (0.5, 3.0, (7, 9))]:
        fp = [lv.raw.resize_footprint(code, scale, offset, n, lo, hi) for n in source.shape]
        block = source[fp[0][0]:fp[0][1], fp[1][0]:fp[1][1], fp[2][0]:fp[2][1]].copy()
        out = np.zeros((hi - lo,) * 3, np.uint16)
        dask_calls.resize(block, tuple(a for a, _ in fp), source.shape, out, (lo,) * 3,
                          (scale,) * 3, (offset,) * 3, code)
        whole = lv.resize(source, scale, interp=code, offset=offset, shape=(hi,) * 3)
        np.testing.assert_array_equal(out, whole[lo:hi, lo:hi, lo:hi])
        for axis in range(3):
            for side in (0, 1):
                if fp[axis][1] - fp[axis][0] < 2:
                    continue
                cut = [list(r) for r in fp]
                cut[axis][side] += 1 if side == 0 else -1
                smaller = source[cut[0][0]:cut[0][1], cut[1][0]:cut[1][1],
                                 cut[2][0]:cut[2][1]].copy()
                with pytest.raises(ValueError):
                    dask_calls.resize(smaller, tuple(a for a, _ in cut), source.shape, out,
                                      (lo,) * 3, (scale,) * 3, (offset,) * 3, code)


@pytest.mark.parametrize("code", [1, 2, 6])
@pytest.mark.parametrize("size, scale, offset, extent", [
    (9, 0.37, 0.6, 6), (9, 2.6, -1.2, 30), (9, 1.0, 0.0, 9), (9, 0.5, 3.0, 12),
    (5, 1.9, -20.0, 8),  # the image lies before the destination: nothing written
])
def test_resize_written_is_what_the_resize_writes(code, size, scale, offset, extent):
    out = np.full((extent,) * 3, 7, np.uint8)
    with warnings.catch_warnings():  # a resize that writes nothing warns
        warnings.simplefilter("ignore", lumr.LumrWarning)
        lv.resize(np.ones((size,) * 3, np.uint8), scale, interp=code, offset=offset,
                  shape=out.shape, out=out)
    span = lv.raw.resize_written(0, size, size, scale, offset, 0, extent)
    expected = np.full(out.shape, 7, np.uint8)
    if span is not None:
        expected[(slice(*span),) * 3] = 1
    np.testing.assert_array_equal(out, expected)


@pytest.mark.parametrize("call", [
    (3, 1.0, 0.0, 5, 0, 2),   # no interpolation 3
    (2, 0.0, 0.0, 5, 0, 2),   # scale 0
    (2, 1.0, 0.0, 0, 0, 2),   # empty source
    (2, 1.0, 0.0, 5, 2, 2),   # empty destination range
])
def test_resize_footprint_refuses_what_no_resize_does(call):
    with pytest.raises(ValueError):
        lv.raw.resize_footprint(*call)


def test_interpolations_are_the_codes_the_calls_take():
    assert lv.INTERPOLATION == {"nearest": 1, "linear": 2, "lagrange": 4, "bspline": 5,
                                "catmullrom": 6, "b50c30": 7}
    with pytest.raises(ValueError, match="a code 1, 2, 4, 5, 6, 7"):
        lv.interp_code(3)


def _x_footprint(code, low, high, size=10):
    """The x range that remap points at x = low and x = high read (y, z inside)."""
    maps = [np.array([[[low, high]]], np.float32), np.full((1, 1, 2), 4.0, np.float32),
            np.full((1, 1, 2), 4.0, np.float32)]
    footprint = lv.raw.remap_footprint(*maps, (size, 10, 10), code)
    return footprint and footprint[2]


def test_sample_footprint_follows_the_tap_rules():
    assert _x_footprint(1, 2.5, 3.5) == (2, 5)  # halves to even
    assert _x_footprint(2, 3.2, 5.0) == (3, 7)
    assert _x_footprint(2, 9.0, 9.0) == (8, 10)  # top edge: last - 1
    assert _x_footprint(6, 0.3, 0.4) == (0, 3)  # lower clamp at 0 reads 2
    assert _x_footprint(6, 4.5, 7.9) == (3, 10)  # i = last - 1
    assert _x_footprint(6, 4.5, 5.9) == (3, 8)
    assert _x_footprint(6, 0.5, 1.9, size=3) == (0, 3)  # cubic is linear below 4 voxels
    assert _x_footprint(2, 10.5, 11.0) is None  # no point inside


@pytest.mark.parametrize("maps, error", [
    ([np.zeros((2, 2, 2), np.float32)] * 2 + [np.zeros((2, 2, 3), np.float32)], ValueError),
    ([np.zeros((2, 2, 2), np.float32)] * 2 + [np.zeros((2, 2, 2))], TypeError),
    ([np.zeros((2, 2), np.float32)] * 3, ValueError),
])
def test_remap_footprint_refuses_maps_that_are_not_one_float32_volume(maps, error):
    with pytest.raises(error, match="map_"):
        lv.raw.remap_footprint(*maps, (4, 4, 4), 2)


def _smaller(footprint):
    """Every footprint one voxel smaller on one side of one axis."""
    for axis in range(3):
        for side in (0, 1):
            if footprint[axis][1] - footprint[axis][0] > 1:
                cut = [list(r) for r in footprint]
                cut[axis][side] += 1 if side == 0 else -1
                yield cut


def _block(source, footprint):
    return source[tuple(slice(*r) for r in footprint)].copy()


@pytest.mark.parametrize("code", [1, 2, 4, 7])
def test_remap_block_reads_its_footprint_only(code):
    rng = np.random.default_rng(code)
    source = rng.random((12, 11, 13), dtype=np.float32)
    points = np.stack([rng.uniform(lo, hi, (3, 4, 5)) for lo, hi in
                       [(2.0, 6.5), (3.0, 4.0), (5.5, 9.0)]]).astype(np.float32)
    maps = list(points[::-1])  # x, y, z
    footprint = lv.raw.remap_footprint(*maps, source.shape[::-1], code)
    out = np.zeros(points.shape[1:], np.float32)
    dask_calls.remap(_block(source, footprint), [lo for lo, _ in footprint], source.shape,
                     *maps, out, code)
    np.testing.assert_array_equal(out, lv.remap(source, points, interp=code))
    for cut in _smaller(footprint):
        with pytest.raises(ValueError, match="are read"):
            dask_calls.remap(_block(source, cut), [lo for lo, _ in cut], source.shape, *maps,
                             out, code)


@pytest.mark.parametrize("code", [1, 2, 6])
def test_warp_block_reads_its_footprint_only(code):
    rng = np.random.default_rng(code)
    source = rng.random((14, 12, 13), dtype=np.float32)
    c, s = math.cos(0.3), math.sin(0.3)
    matrix = np.array([[c, -s, 0, 1.5], [s, c, 0, -0.7], [0, 0, 1.1, 0.4]])
    whole = lv.affine(source, matrix, shape=(10, 9, 8), interp=code)
    region = (0, 0, 0, 8, 9, 10)
    footprint = lv.raw.warp_footprint(matrix, region, source.shape[::-1], code)
    out = np.zeros((10, 9, 8), np.float32)
    dask_calls.warp_affine(_block(source, footprint), [lo for lo, _ in footprint], source.shape,
                           out, region, (0, 0, 0), matrix, code)
    np.testing.assert_array_equal(out, whole)
    for cut in _smaller(footprint):
        with pytest.raises(ValueError, match="are read"):
            dask_calls.warp_affine(_block(source, cut), [lo for lo, _ in cut], source.shape,
                                   out, region, (0, 0, 0), matrix, code)


def test_warp_block_computes_lead_planes_into_scratch():
    source = np.random.default_rng(3).random((9, 8, 8), dtype=np.float32)
    matrix = np.array([[0.9, 0.1, 0, 0.5], [-0.1, 0.9, 0, 0.2], [0, 0.05, 1.0, -0.3]])
    whole = lv.affine(source, matrix, interp=2)
    out = np.zeros((4, 8, 8), np.float32)
    # The region (planes 3 to 8) starts two planes before out: those carry the walk only.
    dask_calls.warp_affine(source, (0, 0, 0), source.shape, out, (0, 0, 3, 8, 8, 6), (5, 0, 0),
                           matrix, 2, lead=2)
    np.testing.assert_array_equal(out, whole[5:9])
    for lead in (1, 3, 6, -1):  # not the planes just before out
        with pytest.raises(ValueError, match="lead"):
            dask_calls.warp_affine(source, (0, 0, 0), source.shape, out, (0, 0, 3, 8, 8, 6),
                                   (5, 0, 0), matrix, 2, lead=lead)


def test_block_calls_raise_the_library_errors():
    source = np.zeros((4, 4, 4), np.float32)
    maps = [np.zeros((2, 2, 2), np.float32)] * 3
    with pytest.raises(lumr.LumrError, match="StatusBadInterpolation"):
        dask_calls.remap(source, (0, 0, 0), source.shape, *maps, np.zeros((2, 2, 2), np.float32),
                         3)
    with pytest.raises(lumr.LumrError, match="StatusSingularTransform"):
        dask_calls.warp_affine(source, (0, 0, 0), source.shape, np.zeros((4, 4, 4), np.float32),
                               (0, 0, 0, 4, 4, 4), (0, 0, 0), np.zeros((3, 4)), 2)


def test_translation_restarts_the_walk_exactly():
    c, s = math.cos(0.4), math.sin(0.4)
    matrix = [c, -s, 0, 7.3, s, c, 0, -2.9, 0, 0, 1, 0.25]
    inverse = geometry.invert_affine(matrix)
    starts = geometry.warp_plane_starts(inverse, 0, 0, 40)
    found = 0
    for target in starts[1:]:
        t = geometry.translation_for_start(matrix, target)
        if t is not None:
            found += 1
            shifted = list(matrix)
            shifted[3], shifted[7], shifted[11] = t
            assert geometry.invert_affine(shifted)[3::4] == list(target)
            assert geometry.invert_affine(shifted)[0:3] == inverse[0:3]
    assert found > 20


@pytest.mark.parametrize("mode,numpy_mode", [("nearest", "edge"), ("reflect", "symmetric"),
                                             ("mirror", "reflect"), ("wrap", "wrap")])
def test_border_index_matches_padding(mode, numpy_mode):
    for n in (1, 2, 5):
        if mode == "mirror" and n == 1:
            continue
        padded = np.pad(np.arange(n), 13, mode=numpy_mode)
        np.testing.assert_array_equal(geometry.border_index(np.arange(-13, n + 13), n, mode),
                                      padded)


def test_runs_and_positions():
    index = np.array([7, 8, 9, 0, 1, 2, 3, 9])
    runs = geometry.runs(index)
    assert runs == [(0, 4), (7, 10)]
    np.testing.assert_array_equal(geometry.run_positions(index, runs), [4, 5, 6, 0, 1, 2, 3, 6])
