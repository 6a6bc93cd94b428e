#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Volume and SH work through lumr's Python package and through its peers in
one run, on the same number of threads each (one by default; --threads N):
OpenCV (2-D remap and per-plane resize), VTK
(vtkImageReslice), and a numpy float32 recurrence for the SH basis. Prints
the best of several passes of each and the ratio of rates (lumr / peer;
above 1 means lumr is faster), as a Markdown table; each volume row also as
lumr's bytes read plus written per second, and as a fraction of what a large
copy moves (a row near 100 % is bound by memory, not by its arithmetic). The rows take lumr's and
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
- Resize: exact 2x down- and upscales; the peer is the faster of OpenCV and
  VTK (vtkImageReslice to the destination grid). OpenCV resizes in 2-D, one
  plane of the finer grid at a time: each source plane when shrinking (it
  reads all that lumr reads), each destination plane from the source plane
  nearest to it when enlarging (it writes all that lumr writes); it never
  blends planes, so it does less arithmetic than the 3-D resize. At 2x down OpenCV's INTER_LINEAR takes its 2x2
  average path (equal to bilinear at that scale), lumr's trilinear its
  eight-tap average.
- SH: the basis of 10^6 directions, and the forward transform (the sum of
  value x basis over the samples), against a numpy float32 recurrence and,
  for the transform, one matrix product.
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
                     t_lumr, t_cv, vol.nbytes + coords.nbytes + out.nbytes))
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
                     t_lumr, t_vtk, 2 * vol.nbytes))
    return rows


def vtk_resize(vtk, numpy_support, vol, n_out, mode):
    """A VTK reslice of the cube `vol` to n_out^3 voxels with the same voxel
    centres as lumr's resize, and a call that runs it."""
    n = vol.shape[0]
    types = {np.uint8: vtk.VTK_UNSIGNED_CHAR, np.uint16: vtk.VTK_UNSIGNED_SHORT,
             np.float32: vtk.VTK_FLOAT}
    image = vtk.vtkImageData()
    image.SetDimensions(n, n, n)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(
        vol.ravel(), deep=True, array_type=types[vol.dtype.type]))
    reslice = vtk.vtkImageReslice()
    reslice.SetInputData(image)
    getattr(reslice, "SetInterpolationModeTo" + mode)()
    reslice.SetNumberOfThreads(THREADS)
    step = n / n_out
    reslice.SetOutputExtent(0, n_out - 1, 0, n_out - 1, 0, n_out - 1)
    reslice.SetOutputOrigin(*([0.5 * step - 0.5] * 3))
    reslice.SetOutputSpacing(step, step, step)

    def run():
        reslice.Modified()
        reslice.Update()
    return run


def resize_rows(passes, rng):
    """Downscales 256^3 -> 128^3 and upscales 128^3 -> 256^3 against the
    faster of OpenCV (a 2-D resize per plane of the finer grid) and VTK
    (vtkImageReslice to the destination grid)."""
    import cv2
    import vtk
    from vtk.util import numpy_support
    cv2.setNumThreads(THREADS)
    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(THREADS)
    vtk.vtkSMPTools.Initialize(THREADS)
    cases = (
        (256, 128, np.uint8, "linear", cv2.INTER_LINEAR, "Linear"),
        (256, 128, np.uint16, "linear", cv2.INTER_LINEAR, "Linear"),
        (256, 128, np.float32, "linear", cv2.INTER_LINEAR, "Linear"),
        (256, 128, np.uint16, "nearest", cv2.INTER_NEAREST, "NearestNeighbor"),
        (256, 128, np.float32, "nearest", cv2.INTER_NEAREST, "NearestNeighbor"),
        (256, 128, np.uint8, "catmullrom", cv2.INTER_CUBIC, "Cubic"),
        (256, 128, np.uint16, "catmullrom", cv2.INTER_CUBIC, "Cubic"),
        (128, 256, np.uint8, "nearest", cv2.INTER_NEAREST, "NearestNeighbor"),
        (128, 256, np.uint8, "linear", cv2.INTER_LINEAR, "Linear"),
        (128, 256, np.uint16, "linear", cv2.INTER_LINEAR, "Linear"),
        (128, 256, np.float32, "linear", cv2.INTER_LINEAR, "Linear"),
    )
    names = {np.uint8: "8u", np.uint16: "16u", np.float32: "32f"}
    rows = []
    for n, m, dtype, interp, cv_interp, vtk_mode in cases:
        vol = phantom(n, dtype, rng)
        out = np.empty((m, m, m), dtype)
        # OpenCV's planes: every source plane when shrinking, every
        # destination plane (from the source plane nearest to it) when
        # enlarging.
        sources = range(n) if n >= m else [min(n - 1, int((k + 0.5) * n / m)) for k in range(m)]
        planes = np.empty((len(sources), m, m), dtype)
        run_vtk = vtk_resize(vtk, numpy_support, vol, m, vtk_mode)
        t_lumr, t_cv = best_of_both(
            passes, lambda: lumr.volume.resize(vol, m / n, interp=interp, out=out),
            lambda: [cv2.resize(vol[z], (m, m), dst=planes[k], interpolation=cv_interp)
                     for k, z in enumerate(sources)])
        t_vtk = best(passes, run_vtk)
        peer = "OpenCV" if t_cv <= t_vtk else "VTK"
        rows.append(("resize %d^3 -> %d^3 %s %s, lumr / faster of OpenCV per plane, VTK (%s)"
                     % (n, m, names[dtype], interp, peer), t_lumr, min(t_cv, t_vtk),
                     vol.nbytes + out.nbytes))
    return rows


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
    values = rng.random(d.shape[0], dtype=np.float32)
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
                         % (order, method), t_lumr, t_np, None))
        # The forward transform: the sum over the samples of value x basis,
        # numpy's as the recurrence into `out` and one matrix product.
        for method in ("closed", "recurrence"):
            t_lumr, t_np = best_of_both(
                passes, lambda: lumr.sh.project(d, values, order, method=method),
                lambda: values @ numpy_sh(d, order, out))
            rows.append(("SH forward transform 10^6 samples, order %d, lumr %s / numpy recurrence"
                         " and matrix product" % (order, method), t_lumr, t_np, None))
    return rows


def copy_rate(passes):
    """Bytes read plus bytes written per second by a large copy (256 MiB)."""
    src = np.ones(64 << 20, np.float32)
    dst = np.empty_like(src)
    return 2 * src.nbytes / best(passes + 2, lambda: np.copyto(dst, src))


def main():
    global THREADS
    parser = argparse.ArgumentParser()
    parser.add_argument("--passes", type=int, default=3)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    THREADS = max(1, args.threads)
    rng = np.random.default_rng(20)
    copy = copy_rate(args.passes)
    print("lumr (LUMR_ISA=%s) vs peers, %d thread%s each, best of %d passes, %s, numpy %s;"
          " a large copy moves %.1f GB/s (read + write)\n"
          % (os.environ.get("LUMR_ISA", "widest"), THREADS, "" if THREADS == 1 else "s",
             args.passes, platform.processor() or platform.machine(), np.__version__,
             copy * 1e-9))
    print("| workload | lumr s | peer s | lumr / peer rate | lumr GB/s read + written |"
          " of the copy rate |")
    print("|---|---|---|---|---|---|")
    groups = (remap_rows, warp_rows, sh_rows, resize_rows) if THREADS == 1 else \
        (remap_rows, warp_rows, resize_rows)
    with lumr.set_workers(THREADS):
        for group in groups:
            for name, t_lumr, t_peer, moved in group(args.passes, rng):
                rate = "| %.1f | %.0f %% |" % (moved / t_lumr * 1e-9, 100 * moved / t_lumr / copy) \
                    if moved else "| - | - |"
                print("| %s | %.4f | %.4f | %.2f %s" % (name, t_lumr, t_peer, t_peer / t_lumr, rate),
                      flush=True)


if __name__ == "__main__":
    main()
