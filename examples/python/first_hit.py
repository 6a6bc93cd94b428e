#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A first program: a unit square of two triangles in the plane z = 0, seen
from above by a 4 x 4 grid of eye rays; prints which triangle each ray hits
and at what distance (the same scene as examples/first_hit.c)."""
import numpy as np

import lumr

vertices = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], np.float32)
triangles = np.array([[0, 1, 2], [0, 2, 3]])
scene = lumr.Scene(vertices, triangles)

eye = np.array([0.5, 0.5, 2.0])
grid = -0.25 + 0.5 * np.arange(4)
x, y = np.meshgrid(grid, grid)                       # rows follow y, columns x
targets = np.stack([x, y, np.zeros_like(x)], axis=-1)
hits = scene.intersect(eye, targets - eye)           # Hits of (4, 4) arrays
for i, (triangle, t) in enumerate(zip(hits.triangle.ravel(), hits.t.ravel())):
    print("ray %2d: " % i + ("triangle %d at t = %.3f" % (triangle, t) if triangle >= 0
                             else "no hit"))
