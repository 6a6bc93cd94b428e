# SPDX-License-Identifier: Apache-2.0
"""lumr.shading against the formulas in numpy (float32, masked by the
triangle index), on lengths that exercise the padded four-wide paths."""
import numpy as np
import pytest

import lumr
from lumr import shading


@pytest.fixture(scope="module")
def rays():
    rng = np.random.default_rng(1)
    n = 37
    tri = rng.integers(-1, 5, n).astype(np.int32)
    a = rng.normal(size=(n, 3)).astype(np.float32)
    b = rng.normal(size=(n, 3)).astype(np.float32)
    nrm = b / np.linalg.norm(b, axis=1, keepdims=True)
    return tri, a, b, nrm.astype(np.float32), rng.random(n).astype(np.float32) + 0.5


def test_eye_rays():
    d = shading.eye_rays([0, 0, 1], [1, 0, 0], [0, 1, 0], 3, 2, x0=4, y0=8)
    assert d.shape == (2, 3, 3)
    np.testing.assert_array_equal(d[0, 0], [4, 8, 1])
    np.testing.assert_array_equal(d[1, 1], [5, 9, 1])
    wide = shading.eye_rays([0.1, 0.2, 1], [0.01, 0, 0], [0, -0.01, 0], 8, 4)
    c, r = np.meshgrid(np.arange(8), np.arange(4))
    np.testing.assert_allclose(wide[..., 0], 0.1 + 0.01 * c, rtol=1e-6)
    np.testing.assert_allclose(wide[..., 1], 0.2 - 0.01 * r, rtol=1e-6)


def test_vector_operations(rays):
    tri, a, b, n, w = rays
    hit = tri >= 0
    dot = np.einsum("ij,ij->i", a, b)
    np.testing.assert_allclose(shading.dot(a, b, tri), np.where(hit, dot, 0), rtol=1e-5,
                               atol=1e-6)
    dn = np.einsum("ij,ij->i", a, n)
    np.testing.assert_allclose(shading.reflect(a, n, tri),
                               np.where(hit[:, None], a - 2 * dn[:, None] * n, 0), atol=1e-5)
    turned, cos = shading.face_forward(a, n, tri)
    np.testing.assert_allclose(cos, np.where(hit, -np.abs(dn), 0), rtol=1e-5, atol=1e-6)
    flip = hit & (dn > 0)
    np.testing.assert_array_equal(turned, np.where(flip[:, None], -n, n))
    np.testing.assert_allclose(shading.hit_points([1, 2, 3], a, w, tri, 0.5),
                               np.where(hit[:, None], a * 0.5 * w[:, None] + [1, 2, 3], 0),
                               rtol=1e-5, atol=1e-6)
    np.testing.assert_allclose(shading.hit_points(b, a, w, tri),
                               np.where(hit[:, None], a * w[:, None] + b, 0), rtol=1e-5,
                               atol=1e-6)
    dist = np.linalg.norm(b - [0.5, 0, 0], axis=1)
    np.testing.assert_allclose(shading.distance_attenuation([0.5, 0, 0], b, tri),
                               np.where(hit, np.maximum(dist, 1), 1), rtol=1e-6)


def test_shadow_rays(rays):
    tri, a, b, n, w = rays
    light = np.float32([0, 3, 0])
    side = -np.ones(len(tri), np.float32)
    dirs, cos, lit = shading.shadow_rays(light, side, n, b, tri)
    s = np.einsum("ij,ij->i", b - light, n)
    expect = (tri >= 0) & (side * s > 0) & (np.abs(s) >= 0.0017453292)
    np.testing.assert_array_equal(lit >= 0, expect)
    np.testing.assert_allclose(cos, np.where(expect, np.abs(s), 0), rtol=1e-5, atol=1e-6)
    np.testing.assert_allclose(dirs, np.where(expect[:, None], b - light, 0), rtol=1e-6)


def test_normals():
    v = np.float32([[1, 0, 0], [0, 1, 0], [0, 0, 0], [0, 0, 1]])
    t = np.int32([[0, 1, 2], [1, 0, 2], [0, 1, 3], [0, 0, 1]])
    tn = shading.triangle_normals(v, t)
    np.testing.assert_allclose(tn, [[0, 0, 1], [0, 0, -1], [1 / 3 ** .5] * 3, [0, 0, 0]],
                               rtol=1e-6)
    idx = np.int32([0, -1, 2, 1, 3])
    np.testing.assert_array_equal(shading.flat_normals(tn, idx),
                                  np.where(idx[:, None] >= 0, tn[idx], 0))
    vn = np.float32([[1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, 1]])
    sm = shading.smooth_normals(vn, t[:3], [0, -1], [0.25, 0.5], [0.25, 0.5])
    m = np.float32([0.25, 0.25, 0.5])
    np.testing.assert_allclose(sm, [m / np.linalg.norm(m), [0, 0, 0]], rtol=1e-6)


def test_masked_arithmetic(rays):
    tri, a, b, n, w = rays
    hit = tri >= 0
    np.testing.assert_array_equal(shading.masked_multiply(a[:, 0], w, tri),
                                  np.where(hit, a[:, 0] * w, 0))
    np.testing.assert_array_equal(shading.masked_divide(a[:, 0], w, tri),
                                  np.where(hit, a[:, 0] / w, 0))
    with pytest.warns(lumr.LumrWarning, match="StatusDivByZero"):
        q = shading.masked_divide([3, -3, 5, 0], [0, 0, -0.0, 2], [0, 0, 0, 0])
    np.testing.assert_array_equal(q, [np.inf, -np.inf, np.inf, 0])
    np.testing.assert_array_equal(shading.masked_multiply_vectors(a, w, tri),
                                  np.where(hit[:, None], a * w[:, None], 0))
    np.testing.assert_allclose(shading.masked_add_scaled(a, [1, 2, 3], w, b, tri),
                               np.where(hit[:, None], a + (np.float32([1, 2, 3]) * b) * w[:, None],
                                        a), rtol=1e-6, atol=1e-6)
    out = np.zeros(len(tri), np.float32)
    assert shading.masked_multiply(a[:, 0], w, tri, out=out) is out


def test_bad_shading_arguments(rays):
    tri, a, b, n, w = rays
    cases = [
        (lambda: shading.flat_normals(np.zeros((3, 3)), [0, 3]), ValueError, "triangle"),
        (lambda: shading.smooth_normals(np.zeros((2, 3)), [[0, 1, 2]], [0], [0], [0]),
         ValueError, "triangles"),
        (lambda: shading.smooth_normals(np.zeros((3, 3)), [[0, 1, 2]], [1], [0], [0]),
         ValueError, "triangle"),
        (lambda: shading.triangle_normals(np.zeros((3, 3)), [[0, 1, 5]]), ValueError,
         "triangles"),
        (lambda: shading.dot(a, b[:3], tri), ValueError, "b"),
        (lambda: shading.dot(a, b, tri[:3]), ValueError, "triangle"),
        (lambda: shading.reflect(a, n, tri.astype(np.float64) + 0.5), TypeError, "triangle"),
        (lambda: shading.hit_points([1, 2], a, w, tri), ValueError, "origins"),
        (lambda: shading.shadow_rays([0, 0], w, n, b, tri), ValueError, "light"),
        (lambda: shading.eye_rays([0, 0, 1], [1, 0, 0], [0, 1, 0], 0, 2), ValueError, "width"),
        (lambda: shading.masked_multiply(a, w, tri), ValueError, "data"),
    ]
    for call, error, match in cases:
        with pytest.raises(error, match=match):
            call()
