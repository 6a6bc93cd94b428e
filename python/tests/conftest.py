# SPDX-License-Identifier: Apache-2.0
"""Shared fixtures: the real meshes (in the folder tools/fetch_meshes.py
fills; a test that needs a missing one fails naming that command) and a
float64 brute-force ray tracer as the reference."""
import importlib.util
import pathlib

import numpy as np
import pytest

_FETCH = pathlib.Path(__file__).resolve().parents[2] / "tools" / "fetch_meshes.py"
_spec = importlib.util.spec_from_file_location("fetch_meshes", _FETCH)
fetch_meshes = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(fetch_meshes)


def read_ply(path):
    """Reads the meshes' fixed binary PLY layout: float x, y, z vertices and
    faces of a count byte 3 and three int32 indices."""
    with open(path, "rb") as f:
        vertices = faces = 0
        while True:
            line = f.readline().decode("ascii").strip()
            if line.startswith("element vertex"):
                vertices = int(line.split()[2])
            elif line.startswith("element face"):
                faces = int(line.split()[2])
            elif line == "end_header":
                break
        v = np.frombuffer(f.read(12 * vertices), "<f4").reshape(vertices, 3)
        records = np.frombuffer(f.read(13 * faces), np.uint8).reshape(faces, 13)
    assert np.all(records[:, 0] == 3)
    return v.copy(), records[:, 1:].copy().view("<i4").reshape(faces, 3)


def mesh_path(name):
    """The path of a real mesh; fails (never skips) when it has not been fetched."""
    path = fetch_meshes.mesh_dir() / (name + ".ply")
    if not path.exists():
        pytest.fail("mesh %s missing: fetch the test meshes with `make meshes` "
                    "(tools/fetch_meshes.py)" % path)
    return path


def load_mesh(name):
    return read_ply(mesh_path(name))


@pytest.fixture(scope="session")
def homer():
    return load_mesh("homer")


@pytest.fixture(scope="session")
def bunny():
    return load_mesh("bunny")


@pytest.fixture(scope="session")
def homer_scene(homer):
    import lumr
    return lumr.Scene(*homer)


class BruteForce:
    """All ray/triangle intersections in float64 (Moller-Trumbore), with the
    library's barycentric convention: hit = u V0 + v V1 + (1 - u - v) V2."""

    def __init__(self, vertices, triangles):
        v = vertices.astype(np.float64)
        self.v0, self.v1, self.v2 = (v[triangles[:, k]] for k in range(3))

    def all_hits(self, origins, directions):
        """t (N, T) with NaN where there is no hit at t > 0, and the smallest
        signed barycentric weight (N, T) (negative outside), u, v (N, T)."""
        o = np.broadcast_to(np.asarray(origins, np.float64), directions.shape)[:, None, :]
        d = directions.astype(np.float64)[:, None, :]
        e1, e2 = self.v1 - self.v0, self.v2 - self.v0
        p = np.cross(d, e2)
        det = np.einsum("ntk,tk->nt", p, e1)
        with np.errstate(divide="ignore", invalid="ignore"):
            inv = 1.0 / det
            s = o - self.v0
            b1 = np.einsum("ntk,ntk->nt", s, p) * inv
            q = np.cross(s, e1)
            b2 = np.einsum("ntk,nk->nt", q, directions.astype(np.float64)) * inv
            t = np.einsum("ntk,tk->nt", q, e2) * inv
        b0 = 1 - b1 - b2
        margin = np.minimum(np.minimum(b0, b1), b2)
        hit = (margin >= 0) & (t > 0) & np.isfinite(t)
        return np.where(hit, t, np.nan), np.where(np.isfinite(t) & (t > 0), margin, -np.inf), b0, b1

    def nearest(self, origins, directions, chunk=64):
        """Nearest hit per ray and whether the ray is unambiguous (no
        triangle edge within eps of the ray, no second hit within eps of the
        first)."""
        n = len(directions)
        tri = np.full(n, -1)
        t = np.full(n, np.inf)
        u = np.full(n, np.nan)
        v = np.full(n, np.nan)
        clear = np.ones(n, bool)
        o = np.broadcast_to(np.asarray(origins, np.float64), directions.shape)
        for s in range(0, n, chunk):
            sl = slice(s, s + chunk)
            th, margin, b0, b1 = self.all_hits(o[sl], directions[sl])
            clear[sl] = ~np.any(np.abs(margin) < 1e-4, axis=1)
            tt = np.where(np.isnan(th), np.inf, th)
            order = np.argsort(tt, axis=1)
            first = order[:, 0]
            rows = np.arange(len(first))
            t1 = tt[rows, first]
            hit = np.isfinite(t1)
            tri[sl] = np.where(hit, first, -1)
            t[sl] = t1
            u[sl] = np.where(hit, b0[rows, first], np.nan)
            v[sl] = np.where(hit, b1[rows, first], np.nan)
            if tt.shape[1] > 1:
                t2 = tt[rows, order[:, 1]]
                with np.errstate(invalid="ignore"):
                    close = np.isfinite(t2) & (t2 - t1 < 1e-4 * np.maximum(1, t1))
                clear[sl] &= ~(hit & close)
        return tri, t, u, v, clear


@pytest.fixture(scope="session")
def brute(homer):
    return BruteForce(*homer)


def camera_rays(scene_bounds, shape, rng, spread=0.6):
    """An eye outside the box looking at its centre, with directions jittered
    across the box so that about half of them hit."""
    lo, hi = scene_bounds
    centre = (lo + hi) / 2
    size = float((hi - lo).max())
    eye = (centre + np.array([0.3, 0.2, 2.5]) * size).astype(np.float32)
    target = centre + (rng.random(shape + (3,)) - 0.5) * spread * size
    return eye, (target - eye).astype(np.float32)
