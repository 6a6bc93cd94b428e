# SPDX-License-Identifier: Apache-2.0
"""The package frame: version record, error and warning types."""
import pickle

import numpy as np
import pytest

import lumr


def test_library_version():
    v = lumr.library_version()
    assert (v.major, v.minor, v.patch) == (8, 1, 0)
    assert v.version.startswith("8.1.0") and v.cpu_tag == "w7"
    assert v == tuple(v) and len(v) == 8


def test_lumr_error_carries_status():
    with pytest.raises(lumr.LumrError) as info:
        lumr.volume.raw.filter_buffer_size((0, 1, 1), (1, 1, 1))
    e = info.value
    assert (e.status, e.name, e.operation) == (-6, "StatusBadSize", "lumrFilterGetBufSize")
    assert isinstance(e, RuntimeError) and "StatusBadSize" in str(e)
    copy = pickle.loads(pickle.dumps(e))
    assert (copy.status, copy.name) == (e.status, e.name)
    assert lumr._lumr.STATUS_NAMES[-56] == "StatusSingularTransform"


def test_low_level_sizes_and_regions():
    raw = lumr.volume.raw
    assert raw.resize_cuboid((0, 0, 0, 10, 10, 10), (2, 2, 2), (0, 0, 0), 2) == \
        (0, 0, 0, 20, 20, 20)
    assert raw.resize_cuboid((0, 0, 0, 4, 4, 4), (0.1, 1, 1), (0, 0, 0), 2) is None
    assert raw.resize_buffer_size((0, 0, 0, 1, 1, 1), (0, 0, 0, 1, 1, 1), 1) == 256
    assert raw.filter_buffer_size((100, 1, 1), (3, 3, 3)) == 464


def test_results_are_aligned():
    v = np.ones((5, 5, 5), np.float32)
    for a in (lumr.volume.resize(v, 1.3), lumr.sh.basis(np.eye(3), 3),
              lumr.shading.dot(np.eye(3), np.eye(3), [0, 1, 2])):
        assert a.ctypes.data % 64 == 0 and a.flags.c_contiguous


def test_version_isa_and_namespace():
    assert lumr.__version__ == "%d.%d.%d" % tuple(lumr.library_version()[:3])
    assert lumr.isa() in ("sse2", "avx2", "avx512")
    public = {name for name in dir(lumr) if not name.startswith("_")}
    modules = {"dask_calls", "dask_geometry", "dask_graph", "dask_rays", "mesh", "scene", "dask"}
    assert public - modules - {"VersionInfo"} == set(lumr.__all__)


def test_isa_follows_the_environment_as_the_library_does():
    import os
    import subprocess
    import sys

    def isa(level):
        env = {k: v for k, v in os.environ.items() if k != "LUMR_ISA"}
        if level:
            env["LUMR_ISA"] = level
        return subprocess.run([sys.executable, "-c", "import lumr; print(lumr.isa())"], env=env,
                              capture_output=True, text=True, check=True).stdout.strip()

    order = ["sse2", "avx2", "avx512"]
    detected = isa(None)
    for level in order + ["unknown"]:
        # a request above what the processor has (or unknown) leaves the detected level
        want = order[min(order.index(level), order.index(detected))] if level in order \
            else detected
        assert isa(level) == want


def test_stubs_and_marker_ship_with_the_package():
    import pathlib
    package = pathlib.Path(lumr.__file__).parent
    assert (package / "py.typed").exists()
    for module in ("__init__", "volume", "scene", "shading", "sh", "mesh", "dask"):
        assert (package / (module + ".pyi")).exists(), module
