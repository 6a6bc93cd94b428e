# SPDX-License-Identifier: Apache-2.0
"""The Python examples: a small run, and bad options refused with a message."""
import os
import pathlib
import subprocess
import sys

import pytest

import lumr

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python" / \
    "ambient_occlusion.py"


def run(*args):
    package = str(pathlib.Path(lumr.__file__).resolve().parents[1])
    env = dict(os.environ, PYTHONPATH=package)
    return subprocess.run([sys.executable, str(EXAMPLE), *map(str, args)], env=env,
                          capture_output=True, text=True, timeout=120)


def test_ambient_occlusion_writes_an_image(tmp_path):
    from conftest import mesh_path
    done = run(mesh_path("homer"), "-o", tmp_path / "ao.png", "--size", 8, "--samples", 2)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "ao.png").read_bytes().startswith(b"\x89PNG")


@pytest.mark.parametrize("args, message", [
    (["--size", "0"], "--size: expected 1 to 8192, got 0"),
    (["--samples", "0"], "--samples: expected 1 to 4096, got 0"),
    (["--samples", "many"], "--samples: expected an integer"),
])
def test_ambient_occlusion_refuses_bad_options(tmp_path, args, message):
    mesh = tmp_path / "mesh.ply"
    mesh.write_text("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                    "property float y\nproperty float z\nelement face 1\n"
                    "property list uchar int vertex_indices\nend_header\n"
                    "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n")
    done = run(mesh, *args)
    assert done.returncode == 2 and message in done.stderr


def test_ambient_occlusion_refuses_a_damaged_mesh(tmp_path):
    bad = tmp_path / "bad.ply"
    bad.write_bytes(b"ply\nformat ascii 1.0\nend_header\n")
    done = run(bad)
    assert done.returncode == 2 and "bad.ply: not a readable PLY mesh" in done.stderr
