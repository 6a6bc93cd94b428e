# SPDX-License-Identifier: Apache-2.0
"""lumr.volume against scipy.ndimage and exact integer references; the
low-level calls on chunks in absolute coordinates; bad input."""
import warnings

import numpy as np
import pytest
import scipy.ndimage as ndi

import lumr
from lumr import volume as lv


@pytest.fixture(scope="module")
def vol():
    return np.random.default_rng(1).random((8, 12, 16), dtype=np.float32)


@pytest.mark.parametrize("scale", [2, 0.5, (1.5, 0.5, 0.75)])
def test_resize_linear_and_bspline_match_zoom(vol, scale):
    lin = lv.resize(vol, scale)
    ref = ndi.zoom(vol, scale, order=1, mode="nearest", grid_mode=True)
    assert lin.shape == ref.shape and lin.dtype == np.float32
    np.testing.assert_allclose(lin, ref, atol=1e-6)
    spline = lv.resize(vol, scale, interp="bspline")
    ref = ndi.zoom(vol, scale, order=3, prefilter=False, mode="nearest", grid_mode=True)
    np.testing.assert_allclose(spline, ref, atol=1e-6)
    assert lin.ctypes.data % 64 == 0


def test_resize_nearest_picks_the_voxel_under_each_centre(vol):
    out = lv.resize(vol, (1.5, 0.5, 2), interp="nearest")
    # the voxel whose extent holds the destination voxel's centre; a centre on
    # a boundary between two voxels takes the lower one
    idx = [np.floor((np.arange(n) + 0.5) / s - 1e-10).astype(int)
           for n, s in zip(out.shape, (1.5, 0.5, 2))]
    np.testing.assert_array_equal(out, vol[np.ix_(*idx)])


@pytest.mark.parametrize("interp", ["nearest", "linear", "catmullrom", 1, 2, 6])
def test_resize_by_one_copies(vol, interp):
    np.testing.assert_array_equal(lv.resize(vol, 1, interp=interp), vol)


def test_resize_integer_types_round_and_saturate():
    rng = np.random.default_rng(2)
    v8 = rng.integers(0, 256, (6, 10, 12)).astype(np.uint8)
    ref = ndi.zoom(v8.astype(np.float64), 2, order=1, mode="nearest", grid_mode=True)
    assert np.abs(lv.resize(v8, 2).astype(int) - ref).max() <= 1
    bright = np.zeros((8, 8, 8), np.uint16)
    bright[2:6, 2:6, 2:6] = 65535
    up = lv.resize(bright, 2, interp="catmullrom")
    assert up.dtype == np.uint16 and up.max() == 65535
    # overshoot beyond white saturates instead of wrapping to dark values
    assert np.all(up[6:10, 6:10, 6:10] == 65535)


def test_resize_offset_shape_and_out(vol):
    out = np.full((8, 12, 16), -1, np.float32)
    res = lv.resize(vol, 1, offset=(0, 0, 4), out=out)
    assert res is out
    np.testing.assert_array_equal(out[:, :, 4:], vol[:, :, :12])
    assert np.all(out[:, :, :4] == -1)
    assert lv.resize(vol, 2, shape=(3, 4, 5)).shape == (3, 4, 5)
    with pytest.warns(lumr.LumrWarning, match="StatusEmptyRegion") as record:
        lv.resize(vol, 1, offset=(0, 0, 100))
    assert record[0].message.status == 1


def test_resize_converts_only_without_loss():
    small = np.arange(64, dtype=np.int8).reshape(4, 4, 4)
    assert lv.resize(small, 2).dtype == np.float32
    assert lv.resize(small.astype(bool), 2).dtype == np.uint8
    with pytest.raises(TypeError, match="volume"):
        lv.resize(small.astype(np.float64), 2)
    strided = np.arange(4 * 4 * 8, dtype=np.float32).reshape(4, 4, 8)[:, :, ::2]
    np.testing.assert_array_equal(lv.resize(strided, 1), strided)


def test_remap_matches_map_coordinates(vol):
    rng = np.random.default_rng(3)
    inside = rng.random((3, 5, 6, 7)) * (np.array(vol.shape) - 1)[:, None, None, None]
    for interp, order in (("linear", 1), ("nearest", 0)):
        got = lv.remap(vol, inside, interp=interp)
        np.testing.assert_allclose(got, ndi.map_coordinates(vol, inside, order=order), atol=1e-6)
    # float32 coordinates are read in place where the layout allows (row gaps,
    # planes in any order) and copied otherwise (x reversed); same results.
    c32 = inside.astype(np.float32)
    padded = np.zeros((3, 5, 6, 9), np.float32)
    padded[..., :7] = c32
    for coords in (c32, padded[..., :7], c32[:, ::-1], c32[..., ::-1]):
        np.testing.assert_array_equal(lv.remap(vol, coords), lv.remap(vol, coords.astype(float)))
    flat = lv.remap(vol, inside.reshape(3, -1))
    np.testing.assert_allclose(flat, lv.remap(vol, inside).reshape(-1))
    outside = inside.reshape(3, -1)[:, :4].copy()
    outside[2] = [-0.25, 15.5, np.nan, 100]
    np.testing.assert_array_equal(lv.remap(vol, outside, cval=-7), [-7] * 4)


def test_affine_matches_affine_transform(vol):
    m = np.array([[0.9, 0.1, 0, 1.5], [0, 1.1, 0.05, -1], [0.05, 0, 0.95, 0.5]])
    got = lv.affine(vol, m, shape=(9, 12, 15), cval=np.nan)
    a = np.vstack([m, [0, 0, 0, 1]])
    p = np.eye(4)
    p[:3, :3] = np.eye(3)[::-1]
    ref = ndi.affine_transform(vol.astype(np.float64), p @ np.linalg.inv(a) @ p,
                               output_shape=(9, 12, 15), order=1, cval=np.nan)
    written = ~np.isnan(got)
    assert written.sum() > 0.5 * got.size
    np.testing.assert_allclose(got[written], ref[written], atol=1e-5)
    np.testing.assert_array_equal(lv.affine(vol, np.eye(4), interp="nearest"), vol)


def test_affine_singular_matrix_raises_lumr_error(vol):
    with pytest.raises(lumr.LumrError) as info:
        lv.affine(vol, np.zeros((3, 4)))
    assert info.value.status == -56 and info.value.name == "StatusSingularTransform"


def convolve_reference(padded, kernel, divisor, shape):
    """The library's filter on a padded volume, in numpy: the exact integer
    sum and rounding of the general path, or the float32 row-by-row sum of
    the 3x3x3 and 5x5x5 path."""
    kd, kh, kw = kernel.shape
    d, h, w = shape
    src = padded.astype(np.int64)
    fast = kernel.shape in ((3, 3, 3), (5, 5, 5))
    total = np.zeros(shape, np.int64)
    acc = np.zeros(shape, np.float32)
    for mz in range(kd):  # source planes and rows in increasing address order
        for my in range(kh):
            row = np.zeros(shape, np.int64)
            for mx in range(kw):
                k = int(kernel[kd - 1 - mz, kh - 1 - my, kw - 1 - mx])
                row += k * src[mz:mz + d, my:my + h, mx:mx + w]
            total += row
            acc += row.astype(np.float32)
    if fast:
        value = acc * (np.float32(1) / np.float32(divisor))
    else:
        value = total / float(np.float32(divisor))
    return np.rint(np.clip(value, -32768, 32767)).astype(np.int16)


@pytest.mark.parametrize("ksize, divisor", [((3, 3, 3), 14), ((5, 5, 5), 1), ((3, 1, 5), 7),
                                            ((1, 2, 3), 4), ((2, 3, 3), -3), ((3, 3, 3), 1)])
def test_convolve_exact(ksize, divisor):
    rng = np.random.default_rng(sum(ksize) * 10 + divisor)
    v = rng.integers(-300, 300, (6, 7, 9)).astype(np.int16)
    k = rng.integers(-4, 5, ksize)
    out = lv.convolve(v, k, divisor)
    pads = [(n - 1 - n // 2, n // 2) for n in ksize]
    np.testing.assert_array_equal(out, convolve_reference(np.pad(v, pads), k, divisor, v.shape))
    if all(n % 2 for n in ksize):  # odd sizes: the scipy sum, rounded
        total = ndi.convolve(v.astype(np.int64), k, mode="constant")
        if divisor == 1:
            np.testing.assert_array_equal(out, np.clip(total, -32768, 32767))


@pytest.mark.parametrize("mode", ["nearest", "reflect", "mirror", "wrap"])
def test_convolve_modes_match_scipy(mode):
    rng = np.random.default_rng(4)
    v = rng.integers(-100, 100, (5, 6, 7)).astype(np.int16)
    k = rng.integers(-3, 4, (3, 5, 1))
    np.testing.assert_array_equal(lv.convolve(v, k, 1, mode=mode),
                                  ndi.convolve(v.astype(np.int64), k, mode=mode))


def test_convolve_anchor_and_saturation():
    v = np.full((4, 4, 4), 30000, np.int16)
    k = np.ones((1, 1, 2), np.int32)
    out = lv.convolve(v, k, 1, anchor=(0, 0, 0), mode="nearest")
    assert np.all(out == 32767)
    ramp = np.arange(64, dtype=np.int16).reshape(4, 4, 4)
    shifted = lv.convolve(ramp, [[[0, 0, 1]]], 1, anchor=(0, 0, 0), mode="nearest")
    np.testing.assert_array_equal(shifted[:, :, 2:], ramp[:, :, :2])


def test_raw_resize_on_chunks_equals_one_call(vol):
    scale = (1.5, 0.5, 0.75)
    whole = lv.resize(vol, scale, interp="catmullrom")
    d, h, w = vol.shape
    out = np.zeros_like(whole)
    for z0 in range(0, whole.shape[0], 5):
        for x0 in range(0, whole.shape[2], 7):
            dz, dx = min(5, whole.shape[0] - z0), min(7, whole.shape[2] - x0)
            # a generous source footprint: the chunk mapped back, plus taps
            sz0 = max(0, int(z0 / 1.5) - 3)
            sz1 = min(d, int((z0 + dz) / 1.5) + 4)
            sx0 = max(0, int(x0 / 0.75) - 3)
            sx1 = min(w, int((x0 + dx) / 0.75) + 4)
            block = np.ascontiguousarray(vol[sz0:sz1, :, sx0:sx1])
            chunk = np.zeros((dz, whole.shape[1], dx), np.float32)
            status = lv.raw.resize(block, (sx0, 0, sz0), (w, h, d), (0, 0, 0, w, h, d), chunk,
                                   (x0, 0, z0), (x0, 0, z0, dx, whole.shape[1], dz),
                                   scale[::-1], (0, 0, 0), 6)
            assert status == 0
            out[z0:z0 + dz, :, x0:x0 + dx] = chunk
    np.testing.assert_array_equal(out, whole)
    # a block that lacks voxels the resize reads is refused, not read
    with pytest.raises(ValueError, match="source: voxels"):
        lv.raw.resize(vol[2:], (0, 0, 2), (w, h, d), (0, 0, 0, w, h, d), np.zeros_like(whole),
                      (0, 0, 0), (0, 0, 0) + whole.shape[::-1], scale[::-1], (0, 0, 0), 6)
    with pytest.raises(ValueError, match="dest: voxels"):
        lv.raw.resize(vol, (0, 0, 0), (w, h, d), (0, 0, 0, w, h, d), np.zeros((2, 2, 2), "f4"),
                      (0, 0, 0), (0, 0, 0) + whole.shape[::-1], scale[::-1], (0, 0, 0), 6)


def test_raw_remap_and_filter_on_blocks(vol):
    rng = np.random.default_rng(6)
    region = (4, 3, 2, 8, 6, 5)  # x, y, z, width, height, depth
    pts = np.stack([rng.uniform(2, 6, (2, 3, 4)), rng.uniform(3, 8, (2, 3, 4)),
                    rng.uniform(4, 11, (2, 3, 4))]).astype(np.float32)
    whole = np.zeros((2, 3, 4), np.float32)
    lv.raw.remap(vol, (0, 0, 0), (16, 12, 8), region, pts[2], pts[1], pts[0], whole, 6)
    block = np.ascontiguousarray(vol[1:7, 2:9, 3:12])  # region plus one voxel before
    part = np.zeros_like(whole)
    lv.raw.remap(block, (3, 2, 1), (16, 12, 8), region, pts[2], pts[1], pts[0], part, 6)
    np.testing.assert_array_equal(part, whole)
    with pytest.raises(ValueError, match="source: voxels"):
        lv.raw.remap(vol[2:7, 3:9, 4:12], (4, 3, 2), (16, 12, 8), region, pts[2], pts[1], pts[0],
                     part, 6)
    v16 = rng.integers(-50, 50, (6, 8, 10)).astype(np.int16)
    k = rng.integers(-2, 3, (3, 3, 3)).astype(np.int32)
    full = lv.convolve(v16, k, 1)
    inner = np.zeros((2, 3, 4), np.int16)
    lv.raw.filter(v16, (3, 2, 1), inner, k, (1, 1, 1), 1)
    np.testing.assert_array_equal(inner, full[1:3, 2:5, 3:7])
    with pytest.raises(ValueError, match="source: voxels"):
        lv.raw.filter(v16, (0, 2, 1), inner, k, (1, 1, 1), 1)


def test_bad_volume_arguments(vol):
    v16 = np.zeros((4, 4, 4), np.int16)
    cases = [
        (lambda: lv.resize(vol, 2, interp="cubic"), ValueError, "interp"),
        (lambda: lv.resize(vol, 2, interp=3), ValueError, "interp"),
        (lambda: lv.resize(vol, 0), ValueError, "scale"),
        (lambda: lv.resize(vol, (1, 2)), ValueError, "scale"),
        (lambda: lv.resize(vol, 2, offset=np.nan), ValueError, "offset"),
        (lambda: lv.resize(vol[0], 2), ValueError, "volume"),
        (lambda: lv.resize(vol, 2, out=np.zeros((16, 24, 32))), TypeError, "out"),
        (lambda: lv.resize(vol, 2, out=np.zeros((1, 2, 3), np.float32)), ValueError, "out"),
        (lambda: lv.remap(vol, np.zeros((2, 5))), ValueError, "coordinates"),
        (lambda: lv.affine(vol, np.eye(3)), ValueError, "matrix"),
        (lambda: lv.affine(vol, np.ones((4, 4))), ValueError, "matrix"),
        (lambda: lv.convolve(vol, np.ones((3, 3, 3)), 1), TypeError, "volume"),
        (lambda: lv.convolve(v16, np.ones((3, 3, 3)) * 0.5, 1), TypeError, "kernel"),
        (lambda: lv.convolve(v16, np.ones((3, 3)), 1), ValueError, "kernel"),
        (lambda: lv.convolve(v16, np.ones((3, 3, 3)) * 2**40, 1), ValueError, "kernel"),
        (lambda: lv.convolve(v16, np.ones((3, 3, 3)), 0), ValueError, "divisor"),
        (lambda: lv.convolve(v16, np.ones((3, 3, 3)), 1.5), TypeError, "divisor"),
        (lambda: lv.convolve(v16, np.ones((3, 3, 3)), 1, mode="edge"), ValueError, "mode"),
        (lambda: lv.convolve(v16, np.ones((3, 3, 3)), 1, anchor=(1, 1)), ValueError, "anchor"),
        (lambda: lv.raw.resize(vol, (0, 0, 0), (16, 12, 8), (0, 0, 0, 16, 12, 8),
                               np.zeros((8, 12, 16), np.uint8), (0, 0, 0), (0, 0, 0, 16, 12, 8),
                               (1, 1, 1), (0, 0, 0), 2), TypeError, "dest"),
        (lambda: lv.raw.resize(vol, (0, 0, 0), (16, 12, 8), (0, 0, 0, 16, 12, 8), vol.copy(),
                               (0, 0, 0), (0, 0, 0, 16, 12, 8), (1, 1, 1), (0, 0, 0), 3),
         lumr.LumrError, "StatusBadInterpolation"),
    ]
    for call, error, match in cases:
        with pytest.raises(error, match=match):
            call()
    frozen = np.zeros_like(vol)
    frozen.setflags(write=False)
    with pytest.raises(ValueError, match="read-only"):
        lv.resize(vol, 1, out=frozen)


def test_threads_resize_in_parallel(vol):
    import concurrent.futures
    big = np.random.default_rng(8).random((24, 24, 24), dtype=np.float32)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda s: lv.resize(big, s, interp="b50c30"), [1.5] * 6))
    for r in results[1:]:
        np.testing.assert_array_equal(r, results[0])


FULL = np.full((4, 4, 4), 30000, np.int16)


@pytest.mark.parametrize("kernel, divisor, mode, want", [
    # 3x3x3 and 5x5x5 rows whose 32-bit sums would wrap take the exact path
    (np.full((5, 5, 5), 16384), 1, "constant", 32767),
    (np.full((3, 3, 3), 30000), 2**20, "nearest", 23174),
    (np.full((5, 5, 5), -16384), 7, "wrap", -32768),
    # the largest entry the library multiplies without wrapping
    (np.full((1, 1, 1), 65535), 2**16, "nearest", 30000),
    (np.full((2, 1, 1), -65535), 2**17, "nearest", -30000),
])
def test_convolve_gives_the_true_value_for_every_accepted_kernel(kernel, divisor, mode, want):
    got = lv.convolve(FULL, kernel, divisor, mode=mode)
    exact = np.int64(kernel).sum() * 30000 / divisor
    assert np.all(got == want) and want == np.clip(np.round(exact), -32768, 32767)


@pytest.mark.parametrize("kernel", [np.full((1, 1, 1), 2**30), np.full((3, 3, 3), 2**20),
                                    np.full((2, 2, 2), -65536)])
def test_convolve_refuses_kernels_whose_products_leave_32_bits(kernel):
    with pytest.raises(ValueError, match="kernel: entries must lie in -65535..65535"):
        lv.convolve(FULL, kernel, 1)


@pytest.mark.parametrize("kshape, anchor", [((3, 3, 3), None), ((5, 5, 5), (0, 4, 1)),
                                            ((2, 3, 4), (3, -1, 2))])
@pytest.mark.parametrize("mode", ["constant", "nearest", "reflect", "mirror", "wrap"])
def test_convolve_in_slabs_equals_one_slab(monkeypatch, kshape, anchor, mode):
    rng = np.random.default_rng(11)
    v = rng.integers(-3000, 3000, (9, 7, 6)).astype(np.int16)
    k = rng.integers(-9, 10, kshape)
    whole = lv.convolve(v, k, 7, anchor, mode, cval=5)
    monkeypatch.setattr(lumr._pieces, "PIECE_BYTES", 1)  # one plane per slab
    np.testing.assert_array_equal(lv.convolve(v, k, 7, anchor, mode, cval=5), whole)
    # in place: the result of the volume as it was
    inplace = v.copy()
    assert lv.convolve(inplace, k, 7, anchor, mode, cval=5, out=inplace) is inplace
    np.testing.assert_array_equal(inplace, whole)


V8 = np.arange(4 * 5 * 6, dtype=np.uint8).reshape(4, 5, 6)


@pytest.mark.parametrize("call, error, match", [
    (lambda: lv.affine(V8, np.eye(4), cval=300), ValueError, "cval: expected an integer in 0..255"),
    (lambda: lv.affine(V8, np.eye(4), cval=-1), ValueError, "cval"),
    (lambda: lv.remap(V8, np.zeros((3, 2)), cval=np.nan), ValueError, "cval"),
    (lambda: lv.remap(V8, np.zeros((3, 2)), cval=2.5), ValueError, "cval"),
    (lambda: lv.remap(V8, np.zeros((3, 2)), cval="0"), TypeError, "cval"),
    (lambda: lv.affine(V8.astype(np.float32), np.eye(4), cval=1e39), ValueError, "cval"),
    (lambda: lv.convolve(V8.astype(np.int16), np.ones((1, 1, 1)), 1, cval=40000), ValueError,
     "cval"),
    (lambda: lv.resize(V8, 2, shape="abc"), TypeError, "shape"),
    (lambda: lv.resize(V8, 2, shape=5), TypeError, "shape"),
    (lambda: lv.resize(V8, 2, shape=(2, 2)), ValueError, "shape"),
    (lambda: lv.resize(V8, 2, shape=(2**31, 2, 2)), ValueError, "shape"),
    (lambda: lv.affine(V8, np.eye(4), shape=(2, 2, 2.5)), TypeError, "shape"),
    (lambda: lv.resize(V8, "abc"), ValueError, "scale"),
    (lambda: lv.affine(V8, np.diag([1.0, 0.0, 1.0, 1.0])), lumr.LumrError,
     "matrix: StatusSingularTransform"),
])
def test_arguments_are_checked_by_name(call, error, match):
    with pytest.raises(error, match=match):
        call()


def test_out_that_overlaps_the_volume_gets_the_result_of_the_volume_as_it_was(vol):
    shifted = np.array([[1, 0, 0, 2], [0, 1, 0, 1], [0, 0, 1, 0]], np.float64)
    points = np.stack(np.meshgrid(*[np.arange(n) + 0.5 for n in vol.shape], indexing="ij"))
    calls = [lambda v, out=None: lv.resize(v, 1, interp="catmullrom", offset=(0, 1, 2), out=out),
             lambda v, out=None: lv.affine(v, shifted, interp="linear", out=out),
             lambda v, out=None: lv.remap(v, points, "linear", out=out)]
    for call in calls:
        want = call(vol, out=vol.copy())  # voxels it does not write keep the volume's values
        inplace = vol.copy()
        assert call(inplace, out=inplace) is inplace
        np.testing.assert_array_equal(inplace, want)


@pytest.mark.parametrize("call", [
    lambda v: lv.resize(v, 2, "nearest"),
    lambda v: lv.remap(v, np.ones((3, 2, 2, 2)), "nearest"),
    lambda v: lv.affine(v, np.eye(4), None, "nearest"),
])
def test_interp_is_taken_by_position_as_by_keyword(vol, call):
    assert call(vol).dtype == np.float32
