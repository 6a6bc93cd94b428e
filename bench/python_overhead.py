#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What the Python binding adds to the library's own time.

Runs the same work twice: through the lumr package (numpy arrays in, numpy
arrays out, with the binding's checks, layout conversion and padding) and
through the C library directly (ctypes calls on arrays already in the
library's layout, so only the library works). Prints the best of several runs
of each and the binding's share.

  PYTHONPATH=build/release/python /usr/bin/python3 bench/python_overhead.py

Work: 10^6 eye rays (a 1000 x 1000 image, one origin) through the nearest-hit
intersection of a real mesh; the same rays as a flat (N, 3) array; and a
trilinear resize of a 256^3 float32 volume by 1.25.
"""
import ctypes
import pathlib
import sys
import time

import numpy as np

import lumr
from lumr import _arrays
from python_threads import mesh_path  # the test meshes' folder (tools/fetch_meshes.py)

REPEATS = 11


def library():
    """The liblumr.so that the extension module loaded."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            if pathlib.Path(line.split()[-1]).name.startswith("liblumr.so"):
                return ctypes.CDLL(line.split()[-1])
    raise SystemExit("liblumr.so is not loaded")


def read_ply(path):
    with open(path, "rb") as f:
        counts = {}
        while True:
            line = f.readline().decode().strip()
            if line.startswith("element"):
                counts[line.split()[1]] = int(line.split()[2])
            if line == "end_header":
                break
        v = np.frombuffer(f.read(12 * counts["vertex"]), "<f4").reshape(-1, 3)
        faces = np.frombuffer(f.read(13 * counts["face"]), np.uint8).reshape(-1, 13)
    return v.copy(), faces[:, 1:].copy().view("<i4").reshape(-1, 3)


def best_of(binding, direct):
    """Best time of each, the runs interleaved so that both see the same load."""
    times = ([], [])
    for _ in range(REPEATS):
        for fn, record in zip((binding, direct), times):
            start = time.perf_counter()
            fn()
            record.append(time.perf_counter() - start)
    return min(times[0]), min(times[1])


def ptr(a):
    return a.ctypes.data_as(ctypes.c_void_p)


class Vec3Planes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_void_p), ("y", ctypes.c_void_p), ("z", ctypes.c_void_p)]


class Context(ctypes.Structure):
    _fields_ = [("box", ctypes.c_void_p), ("accel", ctypes.c_void_p), ("tree", ctypes.c_void_p)]


def report(name, binding, direct):
    binding, direct = best_of(binding, direct)
    print("%-34s binding %8.1f ms   C library %8.1f ms   binding adds %+5.1f %%"
          % (name, binding * 1e3, direct * 1e3, (binding / direct - 1) * 100))


def rays_benchmark(lib):
    v, t = read_ply(mesh_path("bunny"))
    scene = lumr.Scene(v, t)
    lo, hi = scene.bounds
    centre = (lo + hi) / 2
    eye = (centre + [0, 0, 1.2 * float((hi - lo).max())]).astype(np.float32)
    side = 1000
    dirs = lumr.shading.eye_rays([-0.25, 0.25, -1], [0.5 / side, 0, 0], [0, -0.5 / side, 0],
                                 side, side)

    # The library's own inputs: records, tree, box and the rays as aligned planes.
    tri4 = np.zeros((len(t), 4), np.int32)
    tri4[:, :3] = t
    accel = _arrays.empty(len(t) * 40, np.uint8)
    lib.lumrTriangleAccelInit(ptr(accel), ptr(v), ptr(tri4), len(t))
    box = _arrays.empty(6, np.float32)
    lib.lumrSetBoundBox_32f(ptr(v), len(v), ptr(box))
    tree = np.frombuffer(scene._core.tree_bytes(), np.uint8)  # the buffer alone, untagged
    tree_aligned = _arrays.empty(len(tree), np.uint8)
    tree_aligned[:] = tree
    context = Context(box.ctypes.data, accel.ctypes.data, tree_aligned.ctypes.data)
    planes = [_arrays.empty(side * side, np.float32) for _ in range(6)]
    for k in range(3):
        planes[k][:] = dirs[..., k].reshape(-1)
    index = _arrays.empty(side * side, np.int32)
    direction = Vec3Planes(*(p.ctypes.data for p in planes[:3]))
    bary = (ctypes.c_void_p * 2)(planes[4].ctypes.data, planes[5].ctypes.data)
    origin = (ctypes.c_float * 3)(*eye)
    limit = np.float32(np.finfo(np.float32).max)

    def direct(width=side):
        # width: rays per packet row, as the binding feeds them (4 for a flat
        # array of rays: each 4x4 tile holds 16 consecutive rays)
        planes[3].fill(limit)
        status = lib.lumrIntersectEyeSO_32f(origin, ctypes.byref(direction), ptr(planes[3]), bary,
                                            ptr(index), ctypes.byref(context), width,
                                            side * side // width)
        assert status == 0

    hits = scene.intersect(eye, dirs)
    direct()
    assert np.array_equal(hits.triangle.reshape(-1), index)  # the same work
    print("bunny, %d triangles, %.0f %% of the rays hit" % (len(t), 100 * (index >= 0).mean()))
    report("intersect 10^6 rays (1000, 1000, 3)", lambda: scene.intersect(eye, dirs), direct)
    out = lumr.Hits(*(_arrays.empty((side, side), dt) for dt in ("i4", "f4", "f4", "f4")))
    report("  the same with out=", lambda: scene.intersect(eye, dirs, out=out), direct)
    flat = dirs.reshape(-1, 3)
    report("intersect 10^6 rays (10^6, 3)", lambda: scene.intersect(eye, flat),
           lambda: direct(4))


def resize_benchmark(lib):
    n, scale = 256, 1.25
    m = int(round(n * scale))
    vol = np.random.default_rng(0).random((n, n, n), dtype=np.float32)
    region_src = (0, 0, 0, n, n, n)
    region_dst = (0, 0, 0, m, m, m)
    size = ctypes.c_int32()
    lib.lumrResizeGetBufSize(*region_src, *region_dst, 1, 2, ctypes.byref(size))
    work = _arrays.empty(size.value, np.uint8)
    lib.lumrResize_32f_C1V.argtypes = ([ctypes.c_void_p] + [ctypes.c_int32] * 11 +
                                       [ctypes.c_void_p] + [ctypes.c_int32] * 8 +
                                       [ctypes.c_double] * 6 + [ctypes.c_int32, ctypes.c_void_p])

    def direct():
        dest = _arrays.empty((m, m, m), np.float32, zero=True)
        status = lib.lumrResize_32f_C1V(ptr(vol), n, n, n, n * 4, n * n * 4, *region_src,
                                        ptr(dest), m * 4, m * m * 4, *region_dst,
                                        scale, scale, scale, 0, 0, 0, 2, ptr(work))
        assert status == 0
        return dest

    assert np.array_equal(lumr.volume.resize(vol, scale), direct())
    report("resize 256^3 -> 320^3 float32", lambda: lumr.volume.resize(vol, scale), direct)


def main():
    lib = library()
    print("lumr %s, Python %s, best of %d interleaved runs" % (lumr.library_version().version,
                                                  sys.version.split()[0], REPEATS))
    rays_benchmark(lib)
    resize_benchmark(lib)


if __name__ == "__main__":
    with lumr.set_workers(1):  # one thread, as the comparison says
        main()
