#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Spherical-harmonic projection of an environment and its reconstruction error.

  python3 examples/python/sh_environment.py

The environment is an RGB sky: a blue gradient from the horizon up, a warm
ground and a bright sun with a soft halo. It is sampled on a quadrature grid (Gauss-
Legendre in z, equal steps in the azimuth; each sample weighted by its solid
angle), projected onto the basis of degrees 0..L for several L, and
reconstructed at 20000 random directions. The error falls as L grows; the
step at the horizon keeps it from vanishing (ringing).
"""
import numpy as np

import lumr


def environment(d):
    """RGB radiance in direction d (..., 3)."""
    up = d[..., 2]
    sky = np.stack([0.3 + 0.2 * (1 - up), 0.5 + 0.2 * (1 - up), 1.0 + 0 * up], -1)
    ground = np.stack([0.35, 0.25, 0.15], -1) * np.ones_like(d)
    sun_dir = np.array([0.5, 0.3, 0.81]) / np.linalg.norm([0.5, 0.3, 0.81])
    sun = np.exp(40 * (d @ sun_dir - 1))[..., None] * np.array([8.0, 7.0, 5.0])
    return np.where(up[..., None] > 0, sky, ground) + sun


def quadrature(n_z=96, n_phi=192):
    z, wz = np.polynomial.legendre.leggauss(n_z)
    phi = np.linspace(0, 2 * np.pi, n_phi, endpoint=False)
    zz, pp = np.meshgrid(z, phi, indexing="ij")
    r = np.sqrt(1 - zz ** 2)
    dirs = np.stack([r * np.cos(pp), r * np.sin(pp), zz], -1).reshape(-1, 3)
    weights = np.repeat(wz * (2 * np.pi / n_phi), n_phi)
    return dirs.astype(np.float32), weights


def main():
    dirs, weights = quadrature()
    samples = environment(dirs) * weights[:, None]
    test = np.random.default_rng(0).normal(size=(20000, 3))
    test /= np.linalg.norm(test, axis=1, keepdims=True)
    truth = environment(test)
    print("lumr %s: %d samples, %d test directions" % (lumr.library_version().version,
                                                       len(dirs), len(test)))
    print("degree  coefficients  RGB relative RMS error")
    for order in (1, 2, 4, 8, 15):
        coefficients = lumr.sh.project(dirs, samples, order)          # ((L+1)^2, 3)
        estimate = lumr.sh.evaluate(coefficients, test.astype(np.float32))
        error = np.sqrt(((estimate - truth) ** 2).mean(axis=0) / (truth ** 2).mean(axis=0))
        print("%6d  %12d  %s" % (order, len(coefficients), "  ".join("%.4f" % e for e in error)))


if __name__ == "__main__":
    main()
