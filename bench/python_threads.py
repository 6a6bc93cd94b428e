#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Speed-up of the Python package's calls on two threads over one, and how
far the volume and SH calls are from memory bandwidth.

Times each call with workers=1 and workers=2 (best of several runs, the two
taken in turn) and prints a table of the times and their ratio. For calls
that stream memory it also prints the bytes one call reads and writes, the
rate one thread moves them at, and that rate as a share of the machine's
copy bandwidth (a large copy split over every CPU, bytes read plus bytes
written per second): the number of threads at which the call stops scaling
is about the inverse of that share. Run it on a quiet machine with at least
two cores:

  PYTHONPATH=build/release/python /usr/bin/python3 bench/python_threads.py

Work: 1024 x 1024 eye rays and 10^6 shadow rays through the armadillo (the
mesh from tools/fetch_meshes.py), a 256^3 resize (uint8, by 1.25, linear),
affine warp (uint8, a turn, linear) and convolution (int16, 3x3x3), and the
SH basis of 10^6 directions at order 8 (into a reused array).
"""
import os
import pathlib
import subprocess
import sys
import threading
import time

import numpy as np

import lumr

ROOT = pathlib.Path(__file__).resolve().parents[1]
REPEATS = 5


def mesh_path(name):
    folder = subprocess.run([sys.executable, str(ROOT / "tools" / "fetch_meshes.py"), "--dir"],
                            check=True, capture_output=True, text=True).stdout.strip()
    path = pathlib.Path(folder) / (name + ".ply")
    if not path.exists():
        raise SystemExit("%s is missing: run tools/fetch_meshes.py" % path)
    return path


def best_times(call):
    """Best wall time of call(1) and call(2), the two run in turn."""
    best = {1: float("inf"), 2: float("inf")}
    for _ in range(REPEATS):
        for workers in best:
            start = time.perf_counter()
            call(workers)
            best[workers] = min(best[workers], time.perf_counter() - start)
    return best[1], best[2]


def scene_work():
    scene = lumr.Scene(*lumr.load_mesh(mesh_path("armadillo")))
    lo, hi = scene.bounds
    centre, size = (lo + hi) / 2, float((hi - lo).max())
    eye = (centre + np.array([0.3, 0.2, 2.5]) * size).astype(np.float32)
    # A camera whose 1024 x 1024 image just holds the mesh.
    forward = (centre - eye) / np.linalg.norm(centre - eye)
    right = np.cross(forward, [0, 1, 0])
    right /= np.linalg.norm(right)
    up = np.cross(right, forward)
    step = 0.5 * size / np.linalg.norm(centre - eye) / 512
    base = forward - 512 * step * right + 512 * step * up
    directions = lumr.shading.eye_rays(base, step * right, -step * up, 1024, 1024)
    hits = scene.intersect(eye, directions)
    hit = hits.triangle >= 0
    points = lumr.shading.hit_points(eye, directions[hit], hits.t[hit], hits.triangle[hit], 0.999)
    # The image's hit points in pixel order, repeated to 10^6: coherent
    # shadow rays, as a renderer casts them.
    shadow = np.resize(points, (10**6, 3))
    light = (centre + np.array([-1.0, 2.0, 1.5]) * size).astype(np.float32)
    # Rays read their tree and records from the caches, not a stream:
    # no byte count.
    return [
        ("armadillo 1024^2 eye rays", None,
         lambda w: scene.intersect(eye, directions, workers=w)),
        ("armadillo 10^6 shadow rays", None,
         lambda w: scene.occluded(light, shadow, workers=w)),
    ]


def volume_work():
    rng = np.random.default_rng(2)
    v8 = rng.integers(0, 256, (256, 256, 256), dtype=np.uint8)
    v16 = rng.integers(-2000, 2000, (256, 256, 256)).astype(np.int16)
    angle = np.deg2rad(20)
    turn = np.array([[np.cos(angle), -np.sin(angle), 0, 40], [np.sin(angle), np.cos(angle), 0, -30],
                     [0, 0, 1, 0]])
    kernel = rng.integers(-4, 5, (3, 3, 3))
    n = 256 ** 3
    return [
        ("resize 256^3 uint8 x1.25", n + n * 1.25 ** 3,
         lambda w: lumr.volume.resize(v8, 1.25, workers=w)),
        ("affine 256^3 uint8", 2 * n, lambda w: lumr.volume.affine(v8, turn, workers=w)),
        ("convolve 256^3 int16 3^3", 4 * n,
         lambda w: lumr.volume.convolve(v16, kernel, 27, workers=w)),
    ]


def sh_work():
    rng = np.random.default_rng(3)
    d = rng.standard_normal((10**6, 3))
    d = (d / np.linalg.norm(d, axis=1, keepdims=True)).astype(np.float32)
    out = np.empty((10**6, 81), np.float32)
    return [("SH basis 10^6 order 8", d.nbytes + out.nbytes,
             lambda w: lumr.sh.basis(d, 8, out=out, workers=w))]


def copy_bandwidth():
    """Bytes read plus written per second by a 512 MiB copy split over every
    CPU (numpy copies without the GIL)."""
    cpus = len(os.sched_getaffinity(0))
    source = np.ones(512 << 20, np.uint8)
    target = np.empty_like(source)
    parts = np.array_split(np.arange(source.size), cpus)
    best = float("inf")
    for _ in range(REPEATS):
        threads = [threading.Thread(target=np.copyto, args=(target[p[0]:p[-1] + 1],
                                                            source[p[0]:p[-1] + 1]))
                   for p in parts]
        start = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        best = min(best, time.perf_counter() - start)
    return 2 * source.nbytes / best


def main():
    bandwidth = copy_bandwidth()
    print("lumr %s, isa %s, CPUs %d, copy bandwidth %.1f GB/s (read + written)"
          % (lumr.__version__, lumr.isa(), len(os.sched_getaffinity(0)), bandwidth / 1e9))
    print("| work | 1 thread s | 2 threads s | speed-up | MB moved | GB/s on 1 thread |"
          " share of copy bandwidth |")
    print("|---|---|---|---|---|---|---|")
    for name, moved, call in scene_work() + volume_work() + sh_work():
        one, two = best_times(call)
        stream = ("| %.0f | %.2f | %.2f" % (moved / 1e6, moved / one / 1e9, moved / one / bandwidth)
                  if moved else "| - | - | -")
        print("| %s | %.4f | %.4f | %.2fx %s |" % (name, one, two, one / two, stream), flush=True)


if __name__ == "__main__":
    main()
