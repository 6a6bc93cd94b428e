#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fetches the real triangle meshes that the tests, benchmarks and examples use.

Usage: tools/fetch_meshes.py [--dir]

The meshes come from the data archive of Debian's libcgal-demo package
(CGAL 5.5.1), downloaded with `apt-get download` (never installed: it would
pull in the whole CGAL tree) and converted to binary little-endian PLY:

  homer.ply      homer.off as shipped
  bunny.ply      bunny00.off (a remeshed Stanford bunny) as shipped
  armadillo.ply  armadillo.off (52,000 triangles), Loop-subdivided twice to
                 832,000 triangles and turned 180 degrees about y to face +z

Each coordinate is parsed as a double and rounded to float32; faces keep the
file's order. The vertex and face data of every converted file must have the
SHA-256 recorded below, so that a changed download fails here instead of
changing what the tests compare.

The folder is $LUMR_MESH_DIR, else $XDG_CACHE_HOME/lumr/meshes, else
~/.cache/lumr/meshes. Meshes already there with the right sums are kept.
With --dir the script prints the folder and does nothing else.
"""
import hashlib
import math
import os
import pathlib
import struct
import subprocess
import sys
import tarfile
import tempfile

PACKAGE = "libcgal-demo"
DATA_ARCHIVE = "usr/share/doc/libcgal-dev/data.tar.gz"

# name: (file in the data archive, Loop subdivisions, turned about y,
#        SHA-256 of the PLY's vertex and face data)
MESHES = {
    "homer": ("data/meshes/homer.off", 0, False,
              "0c3bbe0be86aba266285531b4bdedb00d0b81f89db72d7221aef8d69457166f6"),
    "bunny": ("data/meshes/bunny00.off", 0, False,
              "0be93ac077c4edbb70d7f4b9a6d8c5d3336e5e3a49f0ce1dd1f9c4035e8a1bc7"),
    "armadillo": ("data/meshes/armadillo.off", 2, True,
                  "5ddf26eeef2de3ba7afc8b87522ad6e1ba5b06d6d161eb38ee2731897f967368"),
}

PLY_HEADER = ("ply\nformat binary_little_endian 1.0\n"
              "comment converted by lumr's tools/fetch_meshes.py from CGAL 5.5.1 data: {source}\n"
              "element vertex {vertices}\nproperty float x\nproperty float y\nproperty float z\n"
              "element face {faces}\nproperty list uchar int vertex_indices\nend_header\n")


def mesh_dir():
    folder = os.environ.get("LUMR_MESH_DIR")
    if not folder:
        cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
        folder = os.path.join(cache, "lumr", "meshes")
    return pathlib.Path(folder)


# ------------------------------------------------------------ conversion --

def read_off(text):
    """Vertices (float pairs as Python floats, i.e. doubles) and triangles of
    an OFF file; '#' starts a comment."""
    words = []
    for line in text.splitlines():
        words += line.split("#", 1)[0].split()
    if not words or words[0] != "OFF":
        raise ValueError("not an OFF file")
    nv, nf = int(words[1]), int(words[2])
    at = 4
    vertices = [tuple(float(w) for w in words[at + 3 * i:at + 3 * i + 3]) for i in range(nv)]
    at += 3 * nv
    faces = []
    for _ in range(nf):
        if words[at] != "3":
            raise ValueError("a face is not a triangle")
        faces.append(tuple(int(w) for w in words[at + 1:at + 4]))
        at += 4
    return vertices, faces


def loop_subdivide(vertices, faces):
    """One step of Loop subdivision (Loop's original weights), in double.
    New edge vertices follow the old ones, numbered in the order the faces
    first name their edges (a-b, b-c, c-a); each triangle a, b, c becomes
    (a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)."""
    count = len(vertices)
    edges, opposite = {}, {}
    neighbours = [set() for _ in range(count)]
    for a, b, c in faces:
        for p, q, r in ((a, b, c), (b, c, a), (c, a, b)):
            key = (min(p, q), max(p, q))
            if key not in edges:
                edges[key] = count + len(edges)
                opposite[key] = []
            opposite[key].append(r)
            neighbours[p].add(q)
            neighbours[q].add(p)

    result = [None] * (count + len(edges))
    for (a, b), index in edges.items():
        pa, pb = vertices[a], vertices[b]
        far = opposite[(a, b)]
        if len(far) == 2:
            pc, pd = vertices[far[0]], vertices[far[1]]
            result[index] = tuple(0.375 * (pa[j] + pb[j]) + 0.125 * (pc[j] + pd[j])
                                  for j in range(3))
        else:  # a boundary edge: its midpoint
            result[index] = tuple(0.5 * (pa[j] + pb[j]) for j in range(3))
    for i in range(count):
        n = len(neighbours[i])
        beta = (0.625 - (0.375 + 0.25 * math.cos(2 * math.pi / n)) ** 2) / n
        total = [0.0, 0.0, 0.0]
        for q in sorted(neighbours[i]):
            for j in range(3):
                total[j] += vertices[q][j]
        result[i] = tuple((1 - n * beta) * vertices[i][j] + beta * total[j] for j in range(3))

    def mid(p, q):
        return edges[(min(p, q), max(p, q))]

    split = []
    for a, b, c in faces:
        ab, bc, ca = mid(a, b), mid(b, c), mid(c, a)
        split += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
    return result, split


def ply_data(vertices, faces):
    """The PLY body: float32 x, y, z per vertex (each double rounded to the
    nearest float), then a count byte 3 and three int32 indices per face."""
    pack_vertex, pack_face = struct.Struct("<3f").pack, struct.Struct("<B3i").pack
    return (b"".join(pack_vertex(*v) for v in vertices) +
            b"".join(pack_face(3, *f) for f in faces))


def convert(off_text, source, subdivisions, turned):
    """(header, data) of the PLY file made from an OFF file's text."""
    vertices, faces = read_off(off_text)
    for _ in range(subdivisions):
        vertices, faces = loop_subdivide(vertices, faces)
    if turned:  # 180 degrees about y
        vertices = [(-x, y, -z) for x, y, z in vertices]
    header = PLY_HEADER.format(source=source, vertices=len(vertices), faces=len(faces))
    return header.encode("ascii"), ply_data(vertices, faces)


# ---------------------------------------------------------------- fetching --

def data_sum(path):
    """SHA-256 of a PLY file's bytes after its header, or None if unreadable."""
    try:
        content = path.read_bytes()
    except OSError:
        return None
    end = content.find(b"end_header\n")
    return None if end < 0 else hashlib.sha256(content[end + len(b"end_header\n"):]).hexdigest()


def download_archive(work):
    """Downloads the package into `work` and returns its data archive's path."""
    def download():
        return subprocess.run(["apt-get", "download", PACKAGE], cwd=work,
                              capture_output=True, text=True)
    result = download()
    if result.returncode != 0 and os.geteuid() == 0:
        # A fresh machine may not have read the package lists yet.
        subprocess.run(["apt-get", "update", "-qq"], check=False)
        result = download()
    if result.returncode != 0:
        sys.exit("fetch_meshes: 'apt-get download %s' failed:\n%s" % (PACKAGE, result.stderr))
    debs = sorted(pathlib.Path(work).glob(PACKAGE + "_*.deb"))
    unpacked = pathlib.Path(work, "unpacked")
    subprocess.run(["dpkg-deb", "-x", str(debs[-1]), str(unpacked)], check=True)
    return unpacked / DATA_ARCHIVE


def main():
    folder = mesh_dir()
    if sys.argv[1:] == ["--dir"]:
        print(folder)
        return
    if sys.argv[1:]:
        sys.exit(__doc__.split("\n\n")[1])
    missing = [name for name, (_, _, _, digest) in MESHES.items()
               if data_sum(folder / (name + ".ply")) != digest]
    if not missing:
        return
    print("fetching the test meshes (%s) into %s" % (", ".join(missing), folder))
    folder.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        with tarfile.open(download_archive(work)) as archive:
            for name in missing:
                source, subdivisions, turned, digest = MESHES[name]
                off_text = archive.extractfile(source).read().decode("ascii")
                header, data = convert(off_text, os.path.basename(source), subdivisions, turned)
                got = hashlib.sha256(data).hexdigest()
                if got != digest:
                    sys.exit("fetch_meshes: %s converted from %s has SHA-256 %s, not %s: the "
                             "package's data changed" % (name, source, got, digest))
                # Written under a temporary name and renamed: an interrupted
                # run never leaves a partial mesh behind.
                partial = folder / (name + ".ply.partial")
                partial.write_bytes(header + data)
                partial.replace(folder / (name + ".ply"))
                print("  %s.ply: %d bytes" % (name, len(header) + len(data)))


if __name__ == "__main__":
    main()
