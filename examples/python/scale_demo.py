#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A volume larger than any worker's memory, streamed through lumr on Dask.

Writes a 1 GiB uint16 volume (12-bit values) to a zarr store, then on a local
cluster of two worker processes limited to 256 MB each resizes it by 0.5
(trilinear) and smooths it with a 5x5x5 box kernel, writing the result to a
second zarr store, with a progress bar. Reports each worker's peak memory and
the throughput against single-process calls on a volume that fits.

Usage: scale_demo.py [output directory] (default out/scale-demo)
"""

import pathlib
import shutil
import sys
import time

import dask.array as da
import numpy as np
import zarr
from distributed import Client, LocalCluster, progress

import lumr.dask as ld
import lumr.volume as lv

SHAPE = (512, 1024, 1024)  # z, y, x: 1 GiB of uint16
CHUNKS = (64, 256, 256)  # 8 MiB per chunk
KERNEL = np.ones((5, 5, 5), dtype=np.int32)


def synthetic(block_info=None):
    """12-bit noise over a smooth ramp, the same for any chunking."""
    location = block_info[None]["array-location"]
    shape = tuple(e - s for s, e in location)
    z, y, x = np.ogrid[tuple(slice(s, e) for s, e in location)]
    seed = location[0][0] * 1_000_003 + location[1][0] * 1009 + location[2][0]
    noise = np.random.default_rng(seed).integers(0, 1024, shape, dtype=np.uint16)
    return (noise + ((x + y + z) % 3072).astype(np.uint16)).astype(np.uint16)


def peak_memory():
    """The peak resident memory of this process, in bytes (VmHWM)."""
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    return 0


def pipeline(volume):
    resized = ld.resize(volume, 0.5, interp="linear")
    return ld.convolve(resized.astype(np.int16), KERNEL, 125, mode="nearest")


def single_process(source):
    """Seconds of one whole-volume resize and convolution in this process, and
    the result."""
    started = time.perf_counter()
    resized = lv.resize(source, 0.5, interp="linear")
    smoothed = lv.convolve(resized.astype(np.int16), KERNEL, 125, mode="nearest")
    return time.perf_counter() - started, smoothed


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "out/scale-demo")
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    source_store, result_store = str(out / "volume.zarr"), str(out / "smoothed.zarr")

    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           memory_limit="256MB", dashboard_address=None)
    with Client(cluster) as client:
        print(f"writing a {np.prod(SHAPE) * 2 / 2**30:.0f} GiB uint16 volume {SHAPE} to "
              f"{source_store}")
        volume = da.map_blocks(synthetic, chunks=da.core.normalize_chunks(CHUNKS, SHAPE),
                               dtype=np.uint16)
        future = client.compute(volume.to_zarr(source_store, compute=False))
        progress(future)
        future.result()
        client.restart()  # peak memory from here on counts the lumr work only

        print("\nresize by 0.5 (trilinear), then 5x5x5 smoothing, on two 256 MB workers")
        started = time.perf_counter()
        result = pipeline(da.from_zarr(source_store))
        future = client.compute(result.to_zarr(result_store, compute=False))
        progress(future)
        future.result()
        elapsed = time.perf_counter() - started
        peaks = client.run(peak_memory)
        limits = {w: i["memory_limit"] for w, i in client.scheduler_info()["workers"].items()}
    cluster.close()

    written = zarr.open(result_store, mode="r")
    print(f"\nresult {written.shape} {written.dtype} in {result_store}")
    for worker, peak in sorted(peaks.items()):
        print(f"worker {worker}: peak memory {peak / 2**20:.0f} MiB "
              f"(limit {limits[worker] / 2**20:.0f} MiB)")
    rate = np.prod(SHAPE) * 2 / 1e6 / elapsed
    print(f"cluster: {np.prod(SHAPE) * 2 / 2**20:.0f} MiB in {elapsed:.1f} s = {rate:.0f} MB/s "
          "(zarr read and write included)")

    # 256 MiB, which fits in this process: the whole-volume calls alone, and
    # with the zarr read and write the cluster does as well.
    started = time.perf_counter()
    fits = zarr.open(source_store, mode="r")[:128]
    read = time.perf_counter() - started
    compute, smoothed = single_process(fits)
    started = time.perf_counter()
    zarr.save_array(str(out / "single.zarr"), smoothed, chunks=(32, 128, 128))
    write = time.perf_counter() - started
    single = fits.nbytes / 1e6 / compute
    with_io = fits.nbytes / 1e6 / (read + compute + write)
    print(f"single process on {fits.shape}: whole-volume calls {single:.0f} MB/s, with the "
          f"zarr read and write {with_io:.0f} MB/s (cluster / single: {rate / single:.2f} "
          f"and {rate / with_io:.2f})")

if __name__ == "__main__":
    main()
