# SPDX-License-Identifier: Apache-2.0
"""lumr.load_mesh: PLY files in every body format, and damaged files."""
import numpy as np
import pytest

import lumr

SQUARE = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], np.float32)


def ply(body_format, elements, body):
    header = "ply\nformat %s 1.0\ncomment made by a test\n%send_header\n" % (body_format, elements)
    return header.encode("ascii") + body


def binary(order, quads=False):
    """The square with a normal per vertex and, per face, a list and a flag."""
    elements = ("element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                "property float nz\nelement face %d\nproperty list uchar int vertex_indices\n"
                "property uchar flag\n" % (1 if quads else 2))
    vertex = np.dtype([("p", order + "f4", 3), ("n", order + "f4")])
    v = np.zeros(4, vertex)
    v["p"], v["n"] = SQUARE, 1
    if quads:
        faces = bytes([4]) + np.array([0, 1, 2, 3], order + "i4").tobytes() + b"\x07"
    else:
        face = np.dtype([("n", "u1"), ("i", order + "i4", 3), ("flag", "u1")])
        f = np.zeros(2, face)
        f["n"], f["i"], f["flag"] = 3, [[0, 1, 2], [0, 2, 3]], 7
        faces = f.tobytes()
    name = "binary_little_endian" if order == "<" else "binary_big_endian"
    return ply(name, elements, v.tobytes() + faces)


ASCII = ply("ascii", "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
            "element face 1\nproperty list uchar int vertex_index\n",
            b"0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n")


@pytest.mark.parametrize("data", [binary("<"), binary(">"), binary("<", quads=True), ASCII],
                         ids=["little", "big", "quad", "ascii"])
def test_reads_every_body_format(tmp_path, data):
    path = tmp_path / "square.ply"
    path.write_bytes(data)
    vertices, triangles = lumr.load_mesh(path)
    assert vertices.dtype == np.float32 and triangles.dtype == np.int32
    np.testing.assert_array_equal(vertices, SQUARE)
    np.testing.assert_array_equal(triangles, [[0, 1, 2], [0, 2, 3]])


@pytest.mark.parametrize("data, message", [
    (b"not a mesh", "no PLY header"),
    (binary("<")[:-5], "ends inside"),
    (binary("<").replace(b"element vertex 4", b"element vertex 2147483647"), "ends inside"),
    (ASCII.replace(b"4 0 1 2 3", b"4 0 1 2 9"), "outside 0..3"),
    (ASCII.replace(b"1 1 0\n", b"nan 1 0\n"), "not finite"),
    (ASCII.replace(b"1 1 0\n", b"1e39 1 0\n"), "not finite"),
    (ASCII.replace(b"4 0 1 2 3", b"2 0 1"), "fewer than three"),
    (ASCII.replace(b"4 0 1 2 3", b"4 0 1"), "cut short"),
    (ASCII.replace(b"format ascii", b"format utf8"), "header line"),
    (ASCII.replace(b"element face 1", b"element edge 1"), "no vertex or no face"),
], ids=lambda x: x if isinstance(x, str) else None)
def test_damaged_files_are_value_errors_naming_the_path(tmp_path, data, message):
    path = tmp_path / "damaged.ply"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=r"damaged\.ply: .*" + message):
        lumr.load_mesh(str(path))


def test_reads_a_real_mesh_as_the_fixture_does(homer):
    from conftest import mesh_path
    vertices, triangles = lumr.load_mesh(mesh_path("homer"))
    np.testing.assert_array_equal(vertices, homer[0])
    np.testing.assert_array_equal(triangles, homer[1])
