# SPDX-License-Identifier: Apache-2.0
"""Threads: every thread count gives the bytes of one thread; workers= and
lumr.set_workers; Ctrl-C during a long call."""
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import lumr
from lumr import _threads, sh, shading
from lumr import volume as lv
from conftest import camera_rays

COUNTS = (2, 3, 7)


@pytest.fixture
def split(monkeypatch):
    """Small inputs are split as large ones are (the thresholds at one unit)."""
    for name in ("MIN_RAYS", "MIN_SHADING_RAYS", "MIN_SH_VALUES", "MIN_VOXELS"):
        monkeypatch.setattr(_threads, name, 1)


def _arrays(result):
    if isinstance(result, np.ndarray):
        return [result]
    return [a for part in result for a in _arrays(part)]


def assert_same_for_every_count(call):
    """call(workers) gives the bytes of call(1) for 2, 3 and 7 threads."""
    one = _arrays(call(1))
    for n in COUNTS:
        many = _arrays(call(n))
        assert len(many) == len(one)
        for a, b in zip(many, one):
            assert a.dtype == b.dtype and a.shape == b.shape
            assert a.tobytes() == b.tobytes(), "workers=%d differs from one thread" % n


# ------------------------------------------------------------------ scenes --

RNG = np.random.default_rng(30)


@pytest.mark.parametrize("query", ["grid", "per-ray origins", "layers", "occluded"])
def test_scene_queries_give_the_same_bytes_for_every_thread_count(split, homer_scene, query):
    scene = homer_scene
    eye, grid = camera_rays(scene.bounds, (29, 37), RNG)
    flat = grid.reshape(-1, 3)[:1001]
    origins = np.broadcast_to(eye, flat.shape) + RNG.normal(0, 0.01, flat.shape)
    tmax = RNG.uniform(0.5, 2.0, len(flat)).astype(np.float32)
    hits = scene.intersect(eye, grid, workers=1)
    points = lumr.shading.hit_points(eye, grid, hits.t, hits.triangle, 0.999)
    light = scene.bounds[1] * 2
    calls = {
        "grid": lambda w: scene.intersect(eye, grid, workers=w),
        "per-ray origins": lambda w: scene.intersect(origins, flat, tmax, workers=w),
        "layers": lambda w: scene.layers(eye, grid, 3, workers=w),
        "occluded": lambda w: scene.occluded(light, points, return_occluder=True, workers=w),
    }
    assert_same_for_every_count(calls[query])


# ----------------------------------------------------------------- shading --

N = 1001
TRI = np.where(RNG.random(N) < 0.2, -1, RNG.integers(0, 50, N)).astype(np.int32)
VEC = [RNG.normal(size=(N, 3)).astype(np.float32) for _ in range(3)]
UNIT = VEC[1] / np.linalg.norm(VEC[1], axis=1, keepdims=True)
SCALAR = RNG.uniform(0.1, 2.0, N).astype(np.float32)
LIGHT = np.array([3.0, -2.0, 5.0], np.float32)
NORMALS = RNG.normal(size=(60, 3)).astype(np.float32)
TRIANGLES = RNG.integers(0, 60, (50, 3)).astype(np.int32)

SHADING = {
    "reflect": lambda w: shading.reflect(VEC[0], UNIT, TRI, workers=w),
    "shadow_rays": lambda w: shading.shadow_rays(LIGHT, SCALAR - 1, UNIT, VEC[0], TRI, workers=w),
    "hit_points": lambda w: shading.hit_points(LIGHT, VEC[0], SCALAR, TRI, 0.999, workers=w),
    "hit_points per ray": lambda w: shading.hit_points(VEC[2], VEC[0], SCALAR, TRI, workers=w),
    "flat_normals": lambda w: shading.flat_normals(NORMALS[:50], TRI, workers=w),
    "smooth_normals": lambda w: shading.smooth_normals(NORMALS, TRIANGLES, TRI, SCALAR / 3,
                                                       SCALAR / 4, workers=w),
    "dot": lambda w: shading.dot(VEC[0], VEC[1], TRI, workers=w),
    "face_forward": lambda w: shading.face_forward(VEC[0], UNIT, TRI, workers=w),
    "distance_attenuation": lambda w: shading.distance_attenuation(LIGHT, VEC[0], TRI, workers=w),
    "masked_multiply": lambda w: shading.masked_multiply(SCALAR, SCALAR + 1, TRI, workers=w),
    "masked_divide": lambda w: shading.masked_divide(SCALAR, SCALAR + 1, TRI, workers=w),
    "masked_multiply_vectors": lambda w: shading.masked_multiply_vectors(VEC[0], SCALAR, TRI,
                                                                         workers=w),
    "masked_add_scaled": lambda w: shading.masked_add_scaled(VEC[0], (0.5, 2.0, -1.0), SCALAR,
                                                             VEC[1], TRI, workers=w),
}


@pytest.mark.parametrize("name", sorted(SHADING))
def test_shading_gives_the_same_bytes_for_every_thread_count(split, name):
    assert_same_for_every_count(SHADING[name])


@pytest.mark.parametrize("workers", (1, 3))
def test_a_warning_of_one_block_is_the_warning_of_the_call(split, workers):
    divisors = SCALAR.copy()
    divisors[-1] = 0  # in the last block only
    mask = np.zeros(N, np.int32)
    with pytest.warns(lumr.LumrWarning, match="StatusDivByZero"):
        shading.masked_divide(SCALAR, divisors, mask, workers=workers)


# -------------------------------------------------------------------- sh --

DIRS = UNIT
COEFFS = RNG.normal(size=(36, 3)).astype(np.float32)


@pytest.mark.parametrize("call", [
    lambda w: sh.basis(DIRS, 7, workers=w),
    lambda w: sh.basis(DIRS, 5, "recurrence", workers=w),
    lambda w: sh.evaluate(COEFFS[:, 0], DIRS, workers=w),
    lambda w: sh.evaluate(COEFFS, DIRS, method="recurrence", workers=w),
    lambda w: sh.project(DIRS, SCALAR, 5, workers=w),
    lambda w: sh.project(DIRS, VEC[2], 4, out=np.ones((25, 3), np.float32), workers=w),
], ids=["basis", "basis recurrence", "evaluate", "evaluate 3 channels", "project",
        "project 3 channels into out"])
def test_sh_gives_the_same_bytes_for_every_thread_count(split, monkeypatch, call):
    monkeypatch.setattr(sh, "_PROJECT_BLOCK", 64)
    assert_same_for_every_count(call)


@pytest.mark.parametrize("workers", (1, 3))
def test_project_adds_the_sums_of_fixed_blocks_in_order(monkeypatch, workers):
    monkeypatch.setattr(sh, "_PROJECT_BLOCK", 100)
    expected = sh.project(DIRS[:100], VEC[2][:100], 3)
    for start in range(100, N, 100):
        expected += sh.project(DIRS[start:start + 100], VEC[2][start:start + 100], 3)
    np.testing.assert_array_equal(sh.project(DIRS, VEC[2], 3, workers=workers), expected)


# ---------------------------------------------------------------- volume --

V8 = RNG.integers(0, 256, (9, 11, 13)).astype(np.uint8)
V16 = RNG.integers(0, 65536, (9, 11, 13)).astype(np.uint16)
VF = RNG.normal(size=(7, 9, 11)).astype(np.float32)
VS = RNG.integers(-3000, 3000, (9, 11, 13)).astype(np.int16)
POINTS = (RNG.random((3, 5, 7, 9)) * np.array([9, 11, 13])[:, None, None, None] - 1)
ANGLE = np.deg2rad(17)
KERNEL = RNG.integers(-9, 10, (3, 3, 3))
TURN = np.array([[np.cos(ANGLE), -np.sin(ANGLE), 0.1, 1.3],
                 [np.sin(ANGLE), np.cos(ANGLE), 0.2, -0.7],
                 [0.05, -0.1, 1.1, 0.4]])

VOLUME = {
    "resize up": lambda w: lv.resize(V8, 1.7, "catmullrom", workers=w),
    "resize down, shifted": lambda w: lv.resize(VF, (0.6, 1.3, 0.9), offset=(0.4, -1, 0),
                                                workers=w),
    "resize nearest": lambda w: lv.resize(V16, 2.3, "nearest", workers=w),
    "remap": lambda w: lv.remap(V8, POINTS, "lagrange", cval=7, workers=w),
    "remap of points": lambda w: lv.remap(VF, POINTS.reshape(3, -1), workers=w),
    "affine": lambda w: lv.affine(V16, TURN, interp="b50c30", workers=w),
    "affine, other shape": lambda w: lv.affine(VF, TURN, (13, 7, 5), cval=-1, workers=w),
    "convolve": lambda w: lv.convolve(VS, KERNEL, 7, workers=w),
    "convolve reflect": lambda w: lv.convolve(VS, np.ones((2, 5, 4)), 9, (0, 4, 1), "reflect",
                                              workers=w),
    "convolve wrap": lambda w: lv.convolve(VS, np.ones((5, 1, 3)), 3, mode="wrap", workers=w),
}


@pytest.mark.parametrize("name", sorted(VOLUME))
def test_volume_calls_give_the_same_bytes_for_every_thread_count(split, name):
    assert_same_for_every_count(VOLUME[name])


def test_affine_slabs_start_where_the_whole_walk_is(split):
    slabs = lv._warp_slabs(lv.affine_matrix(TURN), V16.shape, 1, 7)
    assert len(slabs) > 1  # the test above splits the warp
    assert [a for a, _, _ in slabs][0] == 0 and slabs[-1][1] == V16.shape[0]
    assert all(b == c for (_, b, _), (c, _, _) in zip(slabs, slabs[1:]))


# ---------------------------------------------------------------- control --

@pytest.mark.parametrize("workers, error, match", [
    (0, ValueError, "workers: expected a positive count"),
    (-_threads.cpu_count() - 1, ValueError, "workers: .* leaves no thread"),
    (True, TypeError, "workers: expected an integer"),
    (1.5, TypeError, "workers: expected an integer"),
    ("2", TypeError, "workers: expected an integer"),
])
def test_bad_workers_are_refused_by_name(homer_scene, workers, error, match):
    with pytest.raises(error, match=match):
        homer_scene.intersect((0, 0, 5), np.ones((4, 3)), workers=workers)
    with pytest.raises(error, match=match):
        with lumr.set_workers(workers):
            pass


def test_negative_workers_count_back_from_every_cpu():
    cpus = _threads.cpu_count()
    assert cpus == len(os.sched_getaffinity(0))
    assert _threads.workers(-1) == cpus
    assert _threads.workers(-cpus) == 1
    assert _threads.workers(None) == cpus


def test_set_workers_sets_the_default_within_its_block_and_thread():
    seen = []
    with lumr.set_workers(3):
        assert _threads.workers() == 3
        with lumr.set_workers(-1):
            assert _threads.workers() == _threads.cpu_count()
        assert _threads.workers() == 3
        assert _threads.workers(2) == 2  # workers= wins
        other = threading.Thread(target=lambda: seen.append(_threads.workers()))
        other.start()
        other.join()
    assert seen == [_threads.cpu_count()]
    assert _threads.workers() == _threads.cpu_count()


def test_the_pool_is_started_once_and_reused(split, homer_scene):
    eye, grid = camera_rays(homer_scene.bounds, (33, 41), RNG)
    homer_scene.intersect(eye, grid, workers=4)
    started, _ = lumr._lumr.pool_state()
    assert started >= 3
    for workers in (2, 4, 3):
        homer_scene.intersect(eye, grid, workers=workers)
        lv.resize(V8, 1.5, workers=workers)
    assert lumr._lumr.pool_state() == (started, 0)  # no new thread, none left working


def test_dask_tasks_run_on_one_thread_each():
    from lumr import dask_rays

    class Probe:
        def query(self):
            return _threads.workers()

    with lumr.set_workers(4):
        assert dask_rays._call("query", Probe(), [], {}) == 1


# -------------------------------------------------------------- interrupts --

_LONG_CALLS = {
    # incoherent rays from inside the bunny: seconds of work
    "intersect": """
scene = lumr.Scene(*lumr.load_mesh(sys.argv[2]))
lo, hi = scene.bounds
rng = np.random.default_rng(0)
origins = (lo + (hi - lo) * rng.random((3_000_000, 3))).astype(np.float32)
directions = rng.standard_normal((3_000_000, 3)).astype(np.float32)
call = lambda: scene.intersect(origins, directions, workers=int(sys.argv[1]))
""",
    "convolve": """
volume = np.ones((96, 96, 96), np.int16)
call = lambda: lumr.volume.convolve(volume, np.ones((15, 15, 15)), 1, workers=int(sys.argv[1]))
""",
}


@pytest.mark.parametrize("operation, workers", [("intersect", 1), ("intersect", 2),
                                                ("convolve", 2)])
def test_ctrl_c_interrupts_a_long_call_promptly(operation, workers):
    from conftest import mesh_path
    script = "import sys, numpy as np, lumr\n" + _LONG_CALLS[operation] + """
print("started", flush=True)
try:
    call()
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", lumr._lumr.pool_state()[1], flush=True)
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, "-c", script, str(workers), str(mesh_path("bunny"))],
                             stdout=subprocess.PIPE, text=True, env=env,
                             cwd=pathlib.Path(__file__).parent)
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        line = child.stdout.readline()
        waited = time.monotonic() - sent
    finally:
        child.kill()
        child.wait()
    assert line == "interrupted 0\n"  # and no pool thread still working
    assert waited < 1.0  # a piece takes milliseconds; the rest is a busy machine's slack
