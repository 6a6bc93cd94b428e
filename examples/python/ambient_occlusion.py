#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Ambient occlusion of a real mesh, written to a PNG.

  python3 examples/python/ambient_occlusion.py [mesh.ply] [-o ao.png] [--size 320] [--samples 32]

Without a mesh it shades the bunny of the project's test meshes, fetching
them first when they are missing (tools/fetch_meshes.py).

For every pixel: the nearest hit of the eye ray, the surface normal turned to
face the eye, and `samples` cosine-distributed rays over the hemisphere from a
point just off the surface; the pixel's brightness is the share of those rays
that leave without hitting anything within a fifth of the mesh's size.
"""
import argparse
import pathlib
import struct
import subprocess
import sys
import zlib

import numpy as np

import lumr
from lumr import shading

FETCH_MESHES = pathlib.Path(__file__).resolve().parents[2] / "tools" / "fetch_meshes.py"


def default_mesh():
    """The fetched bunny: the fetch step keeps meshes it already has."""
    subprocess.run([sys.executable, str(FETCH_MESHES)], check=True)
    folder = subprocess.run([sys.executable, str(FETCH_MESHES), "--dir"], check=True,
                            capture_output=True, text=True).stdout.strip()
    return pathlib.Path(folder) / "bunny.ply"


def count_in(low, high):
    """An argparse type: an integer from low to high, else a usage error."""
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("expected an integer, got %r" % text) from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError("expected %d to %d, got %d" % (low, high, value))
        return value
    return parse


def write_png(path, gray):
    """An 8-bit grey PNG from a 2-D array in [0, 1]."""
    pixels = (np.clip(gray, 0, 1) * 255 + 0.5).astype(np.uint8)
    raw = b"".join(b"\0" + row.tobytes() for row in pixels)
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data)))
    header = struct.pack(">IIBBBBB", pixels.shape[1], pixels.shape[0], 8, 0, 0, 0, 0)
    pathlib.Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                                   chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def hemisphere(normals, count, rng):
    """count cosine-distributed directions around each normal: (n, count, 3)."""
    a = np.where(np.abs(normals[:, :1]) < 0.9, [[1, 0, 0]], [[0, 1, 0]])
    t = np.cross(normals, a)
    t /= np.linalg.norm(t, axis=1, keepdims=True)
    b = np.cross(normals, t)
    r = np.sqrt(rng.random((len(normals), count, 1)))
    phi = 2 * np.pi * rng.random((len(normals), count, 1))
    z = np.sqrt(1 - r ** 2)
    return (r * np.cos(phi) * t[:, None] + r * np.sin(phi) * b[:, None] +
            z * normals[:, None]).astype(np.float32)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mesh", nargs="?", help="a PLY mesh file (default: the test bunny)")
    parser.add_argument("-o", "--output", default="ao.png")
    parser.add_argument("--size", type=count_in(1, 8192), default=320,
                        help="image width and height in pixels (1 to 8192)")
    parser.add_argument("--samples", type=count_in(1, 4096), default=32,
                        help="occlusion rays per pixel (1 to 4096)")
    args = parser.parse_args()
    if args.mesh is None:
        args.mesh = default_mesh()

    try:
        vertices, triangles = lumr.load_mesh(args.mesh)
    except (OSError, ValueError) as e:
        parser.error(str(e))
    scene = lumr.Scene(vertices, triangles)
    lo, hi = scene.bounds
    extent = float((hi - lo).max())
    eye = ((lo + hi) / 2 + [0, 0, 2 * extent]).astype(np.float32)
    step = 0.6 / args.size
    # rays through the pixel centres
    corner = [-0.3 + step / 2, 0.3 - step / 2, -1]
    dirs = shading.eye_rays(corner, [step, 0, 0], [0, -step, 0], args.size, args.size)

    hits = scene.intersect(eye, dirs)
    flat = dirs.reshape(-1, 3)
    tri = hits.triangle.reshape(-1)
    normals = shading.flat_normals(shading.triangle_normals(vertices, triangles), tri)
    normals, _ = shading.face_forward(flat, normals, tri)
    points = shading.hit_points(eye, flat, hits.t.reshape(-1), tri)
    lit = np.nonzero(tri >= 0)[0]
    origins = points[lit] + normals[lit] * (1e-4 * extent)

    rng = np.random.default_rng(1)
    samples = hemisphere(normals[lit], args.samples, rng)
    starts = np.repeat(origins, args.samples, axis=0)
    blocked = scene.intersect(starts, samples.reshape(-1, 3), tmax=0.2 * extent).triangle >= 0
    ao = np.zeros(args.size * args.size)
    ao[lit] = 1 - blocked.reshape(len(lit), args.samples).mean(axis=1)
    image = np.where(tri >= 0, ao, 0.25).reshape(args.size, args.size)
    write_png(args.output, image)
    print("%s: %d triangles, %d x %d pixels, %d occlusion rays, mean AO %.3f -> %s"
          % (pathlib.Path(args.mesh).name, len(triangles), args.size, args.size, len(starts),
             ao[lit].mean(), args.output))


if __name__ == "__main__":
    main()
