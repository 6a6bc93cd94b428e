#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""How much a chunked affine warp would differ from one whole call if each
chunk simply restarted the warp's walk at its own first voxel, and how many
plane slabs lumr.dask computes with a changed translation, with a few lead
planes, or from the region's start (and checks that its slabs equal the whole
call exactly).

The warp walks source points by adding the inverse's columns from the start
of its destination region; a chunk that starts its own walk rounds the
points differently in the last bits. Prints, per matrix and code, the
fraction of voxels that differ and the largest difference."""

import math
import sys

import numpy as np

import lumr.volume as lv
from lumr import dask_calls, dask_geometry as geometry

SHAPE = (192, 192, 192)
CHUNK = 32


def rotation(angle, axis, scale=1.0):
    c, s = math.cos(angle), math.sin(angle)
    i, j = {"x": (1, 2), "y": (2, 0), "z": (0, 1)}[axis]
    r = np.eye(3)
    r[i, i], r[i, j], r[j, i], r[j, j] = c, -s, s, c
    r *= scale
    centre = np.array(SHAPE[::-1], float) / 2 - 0.5
    return np.hstack([r, (centre - r @ centre)[:, None]])


MATRICES = {
    "rotation 10 deg about z": rotation(math.radians(10), "z"),
    "rotation 33 deg about x": rotation(math.radians(33), "x"),
    "rotation 71 deg about y, scale 1.1": rotation(math.radians(71), "y", 1.1),
    "scaling (0.7, 1.3, 0.9)": np.hstack([np.diag([0.7, 1.3, 0.9]), [[3.1], [-2.7], [0.35]]]),
    "scaling 1/3": np.hstack([np.eye(3) / 3, [[10.0], [10.0], [10.0]]]),
    "rotation 45 deg about (1, 1, 1)": None,
}


def axis_rotation(angle, axis):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    r = np.eye(3) + math.sin(angle) * k + (1 - math.cos(angle)) * k @ k
    centre = np.array(SHAPE[::-1], float) / 2 - 0.5
    return np.hstack([r, (centre - r @ centre)[:, None]])


MATRICES["rotation 45 deg about (1, 1, 1)"] = axis_rotation(math.radians(45), (1, 1, 1))


def main():
    rng = np.random.default_rng(1)
    source = (rng.random(SHAPE) * 1000).astype(np.float32)
    # A smooth volume as well: neighbours close in value, as in real images.
    z, y, x = np.indices(SHAPE)
    smooth = (1000 * np.sin(x / 7.0) * np.cos(y / 5.0) + z * 3).astype(np.float32)
    d, h, w = SHAPE
    region = (0, 0, 0, w, h, d)
    print(f"volume {SHAPE}, chunks of {CHUNK}^3, float32 results")
    for label, matrix in MATRICES.items():
        plan = [geometry.warp_slab_call(matrix, region, z0, min(z0 + CHUNK, d))[3]
                for z0 in range(0, d, CHUNK)]
        print(f"{label}: lead planes per slab {plan}")
        for name, data in (("noise", source), ("smooth", smooth)):
            for code in (1, 2, 6):
                whole = lv.affine(data, matrix, interp=code)
                naive = np.zeros_like(data)
                for z0 in range(0, d, CHUNK):
                    for y0 in range(0, h, CHUNK):
                        for x0 in range(0, w, CHUNK):
                            out = np.zeros((CHUNK,) * 3, np.float32)
                            dask_calls.warp_affine(data, (0, 0, 0), SHAPE, out,
                                                   (x0, y0, z0, CHUNK, CHUNK, CHUNK),
                                                   (z0, y0, x0), matrix, code)
                            naive[z0:z0 + CHUNK, y0:y0 + CHUNK, x0:x0 + CHUNK] = out
                exact = np.zeros_like(data)
                for z0 in range(0, d, CHUNK):
                    z1 = min(z0 + CHUNK, d)
                    m, call, origin, lead = geometry.warp_slab_call(matrix, region, z0, z1)
                    dask_calls.warp_affine(data, (0, 0, 0), SHAPE, exact[z0:z1], call, origin,
                                           np.reshape(m, (3, 4)), code, lead)
                assert np.array_equal(exact, whole), "exact slabs differ from the whole call"
                differ = naive != whole
                largest = np.abs(naive - whole).max()
                relative = (np.abs(naive - whole) / np.maximum(np.abs(whole), 1e-30)).max()
                print(f"  {name:6} code {code}: {differ.mean():.2e} of voxels differ "
                      f"({differ.sum()}), largest difference {largest:.3g} "
                      f"(relative {relative:.2e})")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
