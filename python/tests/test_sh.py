# SPDX-License-Identifier: Apache-2.0
"""lumr.sh against scipy.special.sph_harm in the real form, and the
projection and reconstruction against their defining sums."""
import numpy as np
import pytest
from scipy.special import sph_harm

import lumr
from lumr import sh


@pytest.fixture(scope="module")
def directions():
    d = np.random.default_rng(0).normal(size=(300, 3))
    return (d / np.linalg.norm(d, axis=1, keepdims=True)).astype(np.float32)


def real_sh(d, order):
    """Y(l, m) from the complex harmonics: sqrt(2) Im Y_l^|m| for m < 0, Y_l^0,
    sqrt(2) Re Y_l^m for m > 0."""
    d = d.astype(np.float64)
    theta = np.arccos(np.clip(d[:, 2], -1, 1))
    phi = np.arctan2(d[:, 1], d[:, 0])
    out = np.zeros((len(d), (order + 1) ** 2))
    for l in range(order + 1):
        for m in range(-l, l + 1):
            y = sph_harm(abs(m), l, phi, theta)
            out[:, l * l + l + m] = y.real if m == 0 else np.sqrt(2) * (y.imag if m < 0 else y.real)
    return out


@pytest.mark.parametrize("order", [0, 1, 4, 15])
@pytest.mark.parametrize("method", ["closed", "recurrence"])
def test_basis_matches_scipy(directions, order, method):
    b = sh.basis(directions, order, method=method)
    assert b.shape == (300, (order + 1) ** 2) and b.dtype == np.float32
    np.testing.assert_allclose(b, real_sh(directions, order), atol=2e-5 * (1 + order))


def test_known_values_and_band():
    b = sh.basis([0.6, 0, 0.8], 3)
    np.testing.assert_allclose(b[[2, 3, 6, 7, 8, 12, 15]],
                               [0.39088202, -0.29316151, 0.29016024, -0.52442324, 0.19665872,
                                0.05970821, -0.12744941], rtol=1e-6)
    d = np.eye(3, dtype=np.float32)
    full = sh.basis(d, 6)
    for l in range(7):
        np.testing.assert_allclose(sh.band(d, l), full[:, l * l:(l + 1) ** 2], atol=1e-6)
    assert sh.basis(np.zeros((2, 4, 3)), 2).shape == (2, 4, 9)


def test_basis_into_out(directions):
    out = np.full((300, 25), np.nan, np.float32)
    assert sh.basis(directions, 4, out=out) is out
    np.testing.assert_array_equal(out, sh.basis(directions, 4))
    grid = np.full((3, 100, 9), np.nan, np.float32)
    sh.basis(directions.reshape(3, 100, 3), 2, method="recurrence", out=grid)
    np.testing.assert_array_equal(grid.reshape(300, 9), sh.basis(directions, 2, method="recurrence"))


def test_project_and_evaluate_one_channel(directions):
    values = np.cos(3 * directions[:, 0]) + directions[:, 2]
    y = real_sh(directions, 5)
    c = sh.project(directions, values, 5)
    np.testing.assert_allclose(c, y.T @ values, rtol=1e-4, atol=1e-3)
    np.testing.assert_allclose(sh.evaluate(c, directions), y @ c, rtol=1e-4, atol=1e-3)
    # out= accumulates a projection over several calls
    acc = np.zeros(36, np.float32)
    sh.project(directions[:150], values[:150], 5, out=acc)
    sh.project(directions[150:], values[150:], 5, out=acc)
    np.testing.assert_allclose(acc, c, rtol=1e-4, atol=1e-4)


def test_project_and_evaluate_three_channels(directions):
    values = np.stack([directions[:, 0], directions[:, 1] ** 2, np.ones(300)], axis=1)
    c = sh.project(directions, values, 3, method="recurrence")
    assert c.shape == (16, 3)
    for ch in range(3):
        np.testing.assert_allclose(c[:, ch], sh.project(directions, values[:, ch], 3), rtol=1e-5,
                                   atol=1e-5)
    back = sh.evaluate(c, directions)
    assert back.shape == (300, 3)
    np.testing.assert_allclose(back, real_sh(directions, 3) @ c, rtol=1e-4, atol=1e-3)


def test_band_limited_function_is_reconstructed(directions):
    # a degree-2 function, projected with a quadrature exact for it
    # (Gauss-Legendre in z, equal steps in the azimuth)
    z, wz = np.polynomial.legendre.leggauss(8)
    phi = np.linspace(0, 2 * np.pi, 16, endpoint=False)
    zz, pp = np.meshgrid(z, phi, indexing="ij")
    r = np.sqrt(1 - zz ** 2)
    grid = np.stack([r * np.cos(pp), r * np.sin(pp), zz], -1).reshape(-1, 3)
    weights = (wz[:, None] * (2 * np.pi / 16) * np.ones((1, 16))).reshape(-1)
    f = lambda d: 1 + d[..., 0] * d[..., 1] + 0.5 * d[..., 2] ** 2
    c = sh.project(grid, f(grid) * weights, 4)
    assert np.abs(c[9:]).max() < 1e-5  # nothing above degree 2
    np.testing.assert_allclose(sh.evaluate(c, directions), f(directions), atol=2e-5)


def test_bad_sh_arguments(directions):
    cases = [
        (lambda: sh.basis(directions, 16), ValueError, "order"),
        (lambda: sh.basis(directions, -1), ValueError, "order"),
        (lambda: sh.basis(directions, 2, method="fast"), ValueError, "method"),
        (lambda: sh.basis(directions[:, :2], 2), ValueError, "directions"),
        (lambda: sh.basis(directions, 2, out=np.zeros((300, 4), np.float32)), ValueError, "out"),
        (lambda: sh.basis(directions, 2, out=np.zeros((300, 9))), TypeError, "out"),
        (lambda: sh.basis(directions, 2, out=np.zeros((9, 300), np.float32).T), ValueError,
         "out"),
        (lambda: sh.band(directions, 16), ValueError, "degree"),
        (lambda: sh.project(directions, np.ones(5), 2), ValueError, "values"),
        (lambda: sh.project(directions, np.ones(300), 2, out=np.zeros(4, np.float32)),
         ValueError, "out"),
        (lambda: sh.evaluate(np.ones(10), directions), ValueError, "coefficients"),
        (lambda: sh.evaluate(np.ones((9, 2)), directions), ValueError, "coefficients"),
        (lambda: sh.evaluate(np.ones(17 * 17), directions), ValueError, "coefficients"),
    ]
    for call, error, match in cases:
        with pytest.raises(error, match=match):
            call()
    assert sh.basis(np.zeros((0, 3)), 3).shape == (0, 16)
