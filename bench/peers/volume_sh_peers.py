#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Volume and SH work through lumr's Python package and through its peers in
one run, on the same number of threads each (one by default; --threads N):
OpenCV (2-D remap and per-plane resize), VTK
(vtkImageReslice), and a numpy float32 recurrence for the SH basis. Prints
the best of several passes of each and the ratio of rates (lumr / peer;
above 1 means lumr is faster), as a Markdown table. The rows take lumr's and
the peer's passes in turn, so that other load on a shared machine meets both
alike.

Set-up, so that both sides do the same work under the same conditions:
- N threads (1 by default): lumr by lumr.set_workers(N), OpenCV by
  cv2.setNumThreads(N), VTK by SetNumberOfThreads(N) on the filter, N threads
  for its threader and for its SMP tools (without the last, nearest
  reslicing ran TBB threads); every pass also measures the process CPU time,
  and a note is printed if a call used more CPU than N times its wall time (a
  peer running more threads after all). The SH rows, whose peer is numpy on
  one thread, run only with one thread.
- Remap, resize and the SH basis write into arrays allocated once (out= for
  lumr, dst= for OpenCV, one plane of the 3-D result per call; the numpy
  recurrence assigns its columns into the array): the per-plane results of
  OpenCV are small blocks that the allocator sometimes serves from freed
  memory and sometimes from fresh pages, which made its time swing tenfold
  between passes. The rows time the computation and the calls.
- Remap: the coordinates are float32 arrays made once, as OpenCV's maps are.
- Resize: an exact 2x downscale; OpenCV's INTER_LINEAR takes its 2x2 average
  path there (equal to bilinear at that scale), lumr's trilinear its eight-tap
  average.
- Affine warp: VTK gets the inverse matrix as its reslice axes (its fast path
  for a matrix; a vtkTransform goes through the general path, 1.5x slower for
  nearest), output extent, origin and spacing those of the input; lumr allocates its result and fills
  it with cval every call, VTK allocates its output. The script checks that
  the two results agree on all but the border voxels (they treat the last
  half voxel differently).

Usage: PYTHONPATH=build/release/python bench/peers/volume_sh_peers.py [--passes N] [--threads N]
"""
import argparse
import os
import platform
import time

import numpy as np

import lumr

os.environ.setdefault("OMP_NUM_THREADS", "1")

# Threads every library gets (--threads).
THREADS = 1


def timed(f):
    """Wall time of one call; notes a call that used more CPU time than wall
    time (more than one thread at work)."""
    c0, t0 = time.process_time(), time.perf_counter()
    f()
    wall, cpu = time.perf_counter() - t0, time.process_time() - c0
    if cpu > 1.2 * THREADS * wall + 1e-3:
        print("note: a pass took %.4f s CPU in %.4f s wall" % (cpu, wall))
    return wall


def best(passes, f):
    return min(timed(f) for _ in range(passes))


def best_of_both(passes, f_lumr, f_peer):
    """Best wall times of lumr's and the peer's call, their passes taken in
    turn so that other load on the machine meets both alike."""
    t_lumr = t_peer = float("inf")
    for _ in range(passes):
        t_lumr = min(t_lumr, timed(f_lumr))
        t_peer = min(t_peer, timed(f_peer))
    return t_lumr, t_peer


def phantom(n, dtype, rng):
    v = rng.random((n, n, n), dtype=np.float32) * 200.0
    return v.astype(dtype) if dtype != np.float32 else v


def remap_rows(passes, rng):
    import cv2
    cv2.setNumThreads(THREADS)
    rows = []
    n = 128
    for dtype, name in ((np.float32, "32f"), (np.uint8, "8u")):
        vol = phantom(n, dtype, rng)
        # A gentle rotation about the volume's centre, points inside.
        g = np.mgrid[0:n, 0:n, 0:n].astype(np.float32)
        c = (n - 1) / 2.0
        a = 0.3
        y = c + (g[1] - c) * np.cos(a) - (g[2] - c) * np.sin(a) * 0.9
        x = c + (g[1] - c) * np.sin(a) * 0.9 + (g[2] - c) * np.cos(a)
        z = g[0] * 0.95 + 2.0
        coords = np.stack([z, y, x]).astype(np.float32)
        out = np.empty((n, n, n), dtype)
        # OpenCV: the same number of points by 2-D bilinear remap, plane by plane.
        mx, my = x.astype(np.float32), y.astype(np.float32)
        t_lumr, t_cv = best_of_both(
            passes, lambda: lumr.volume.remap(vol, coords, "linear", out=out),
            lambda: [cv2.remap(vol[k], mx[k], my[k], cv2.INTER_LINEAR, dst=out[k])
                     for k in range(n)])
        rows.append(("remap %d^3 %s, lumr trilinear 3-D / OpenCV bilinear 2-D" % (n, name),
                     t_lumr, t_cv))
    return rows


def warp_rows(passes, rng):
    import vtk
    from vtk.util import numpy_support
    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(THREADS)
    vtk.vtkSMPTools.Initialize(THREADS)  # the filter's SMP path otherwise runs TBB threads
    n = 256
    vol = phantom(n, np.uint8, rng)
    a = 0.2
    m = np.array([[np.cos(a), -np.sin(a), 0, 20], [np.sin(a), np.cos(a), 0, -15],
                  [0, 0, 1, 3]], dtype=np.float64)
    image = vtk.vtkImageData()
    image.SetDimensions(n, n, n)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(vol.ravel(), deep=True,
                                                               array_type=vtk.VTK_UNSIGNED_CHAR))
    inverse = np.linalg.inv(np.vstack([m, [0, 0, 0, 1]]))
    axes = vtk.vtkMatrix4x4()
    for i in range(4):
        for j in range(4):
            axes.SetElement(i, j, inverse[i, j])
    rows = []
    for interp, setter in (("linear", "SetInterpolationModeToLinear"),
                           ("nearest", "SetInterpolationModeToNearestNeighbor")):
        reslice = vtk.vtkImageReslice()
        reslice.SetInputData(image)
        reslice.SetResliceAxes(axes)
        getattr(reslice, setter)()
        reslice.SetNumberOfThreads(THREADS)
        reslice.SetOutputExtent(0, n - 1, 0, n - 1, 0, n - 1)
        reslice.SetOutputOrigin(0, 0, 0)
        reslice.SetOutputSpacing(1, 1, 1)

        def run_vtk():
            reslice.Modified()
            reslice.Update()
        t_lumr, t_vtk = best_of_both(passes, lambda: lumr.volume.affine(vol, m, interp=interp),
                                     run_vtk)
        peer = numpy_support.vtk_to_numpy(reslice.GetOutput().GetPointData().GetScalars())
        same = np.mean(peer.reshape(vol.shape) == lumr.volume.affine(vol, m, interp=interp))
        if same < 0.99:
            raise SystemExit("VTK and lumr %s results agree on %.3f of the voxels only"
                             % (interp, same))
        rows.append(("affine warp %d^3 8u %s, lumr / VTK vtkImageReslice" % (n, interp),
                     t_lumr, t_vtk))
    return rows


def resize_rows(passes, rng):
    import cv2
    cv2.setNumThreads(THREADS)
    vol = phantom(256, np.uint8, rng)
    out = np.empty((128, 128, 128), np.uint8)
    planes = np.empty((256, 128, 128), np.uint8)
    t_lumr, t_cv = best_of_both(
        passes, lambda: lumr.volume.resize(vol, 0.5, interp="linear", out=out),
        lambda: [cv2.resize(p, (128, 128), dst=planes[k], interpolation=cv2.INTER_LINEAR)
                 for k, p in enumerate(vol)])
    return [("resize 256^3 -> 128^3 8u, lumr trilinear / OpenCV 2-D per source plane",
             t_lumr, t_cv)]


def numpy_sh(d, order, out):
    """Real SH basis of unit directions by the float32 three-term recurrence,
    written into out, shape (n, (order + 1)^2)."""
    x, y, z = (d[:, k].astype(np.float32) for k in range(3))
    # Legendre polynomials divided by sin^m, times Re / Im of (x + iy)^m.
    pmm = np.ones_like(z)
    cos_m, sin_m = np.ones_like(z), np.zeros_like(z)
    for m in range(order + 1):
        if m > 0:
            pmm = pmm * np.float32(-(2 * m - 1))
            cos_m, sin_m = cos_m * x - sin_m * y, sin_m * x + cos_m * y
        p_prev2, p_prev = None, pmm
        for l in range(m, order + 1):
            if l == m + 1:
                p = z * np.float32(2 * m + 1) * pmm
            elif l > m + 1:
                p = (z * np.float32(2 * l - 1) * p_prev - np.float32(l + m - 1) * p_prev2) \
                    * np.float32(1.0 / (l - m))
            else:
                p = pmm
            k = np.float32(np.sqrt((2 * l + 1) / (4 * np.pi) * np.exp(
                np.sum(np.log(np.arange(l - m + 1, l + m + 1, dtype=np.float64))) * -1)))
            if m == 0:
                out[:, l * l + l] = k * p
            else:
                out[:, l * l + l + m] = np.float32(np.sqrt(2)) * k * p * cos_m
                out[:, l * l + l - m] = np.float32(np.sqrt(2)) * k * p * sin_m
            if l > m:
                p_prev2, p_prev = p_prev, p
            else:
                p_prev = p
    return out


def sh_rows(passes, rng):
    d = rng.normal(size=(1_000_000, 3)).astype(np.float32)
    d /= np.linalg.norm(d, axis=1, keepdims=True)
    rows = []
    for order in (3, 8, 15):
        # Both sides write into one result array allocated once, as the
        # volume rows do: a fresh 64-1000 MB result per call would time
        # the system's page handling rather than the evaluation.
        out = np.empty((d.shape[0], (order + 1) ** 2), np.float32)
        for method in ("closed", "recurrence"):
            t_lumr, t_np = best_of_both(
                passes, lambda: lumr.sh.basis(d, order, method=method, out=out),
                lambda: numpy_sh(d, order, out))
            rows.append(("SH basis 10^6 directions, order %d, lumr %s / numpy float32 recurrence"
                         % (order, method), t_lumr, t_np))
    return rows


def main():
    global THREADS
    parser = argparse.ArgumentParser()
    parser.add_argument("--passes", type=int, default=3)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    THREADS = max(1, args.threads)
    rng = np.random.default_rng(20)
    print("lumr (LUMR_ISA=%s) vs peers, %d thread%s each, best of %d passes, %s, numpy %s\n"
          % (os.environ.get("LUMR_ISA", "widest"), THREADS, "" if THREADS == 1 else "s",
             args.passes, platform.processor() or platform.machine(), np.__version__))
    print("| workload | lumr s | peer s | lumr / peer rate |")
    print("|---|---|---|---|")
    groups = (remap_rows, warp_rows, sh_rows, resize_rows) if THREADS == 1 else \
        (remap_rows, warp_rows, resize_rows)
    with lumr.set_workers(THREADS):
        for group in groups:
            for name, t_lumr, t_peer in group(args.passes, rng):
                print("| %s | %.4f | %.4f | %.2f |" % (name, t_lumr, t_peer, t_peer / t_lumr),
                      flush=True)


if __name__ == "__main__":
    main()
