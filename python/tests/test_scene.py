# SPDX-License-Identifier: Apache-2.0
"""lumr.Scene against a float64 brute-force tracer on a real mesh; errors,
pickling and threads sharing one scene."""
import concurrent.futures
import pickle

import numpy as np
import pytest

import lumr
from conftest import camera_rays


def assert_hits_match(hits, reference, min_clear=0.9):
    tri, t, u, v, clear = reference
    assert clear.mean() > min_clear  # the comparison covers most rays
    got = hits.triangle.reshape(-1)
    np.testing.assert_array_equal(got[clear], tri[clear])
    hit = clear & (tri >= 0)
    assert hit.any() and (clear & (tri < 0)).any()
    np.testing.assert_allclose(hits.t.reshape(-1)[hit], t[hit], rtol=1e-5)
    np.testing.assert_allclose(hits.u.reshape(-1)[hit], u[hit], atol=2e-4)
    np.testing.assert_allclose(hits.v.reshape(-1)[hit], v[hit], atol=2e-4)
    miss = got < 0
    assert np.all(np.isinf(hits.t.reshape(-1)[miss]))
    assert np.all(np.isnan(hits.u.reshape(-1)[miss]))


@pytest.mark.parametrize("shape", [(24, 20), (23, 17), (517,)])
def test_single_origin_matches_brute_force(homer_scene, brute, shape):
    rng = np.random.default_rng(len(shape) * 100 + shape[0])
    eye, d = camera_rays(homer_scene.bounds, shape, rng)
    hits = homer_scene.intersect(eye, d)
    assert hits.triangle.shape == shape and hits.triangle.dtype == np.int32
    assert hits.t.dtype == np.float32
    assert_hits_match(hits, brute.nearest(eye, d.reshape(-1, 3)))


def test_multiple_origins_match_brute_force(homer_scene, brute):
    rng = np.random.default_rng(7)
    lo, hi = homer_scene.bounds
    n = 600
    origins = (lo + rng.random((n, 3)) * (hi - lo) * 1.4 - (hi - lo) * 0.2).astype(np.float32)
    d = rng.normal(size=(n, 3)).astype(np.float32)
    hits = homer_scene.intersect(origins, d)
    assert_hits_match(hits, brute.nearest(origins, d), min_clear=0.8)


def test_tmax_limits_hits(homer_scene):
    rng = np.random.default_rng(3)
    eye, d = camera_rays(homer_scene.bounds, (16, 16), rng)
    full = homer_scene.intersect(eye, d)
    hit = full.triangle >= 0
    limit = np.where(hit, full.t * 0.99, 1e30).astype(np.float32)
    limited = homer_scene.intersect(eye, d, tmax=limit)
    assert np.all(limited.triangle[hit] == -1)
    assert np.all(homer_scene.intersect(eye, d, tmax=0).triangle == -1)


def test_layers_give_successive_hits(homer_scene, brute):
    rng = np.random.default_rng(11)
    eye, d = camera_rays(homer_scene.bounds, (8, 12), rng, spread=0.3)
    layers = homer_scene.layers(eye, d, 3)
    assert layers.triangle.shape == (3, 8, 12)
    th, margin, _, _ = brute.all_hits(eye, d.reshape(-1, 3))
    tt = np.sort(np.where(np.isnan(th), np.inf, th), axis=1)[:, :4]
    with np.errstate(invalid="ignore"):
        gaps = np.diff(tt, axis=1)
    clear = ~np.any(np.abs(margin) < 1e-4, axis=1) & np.all((gaps > 1e-3) | np.isnan(gaps), axis=1)
    assert clear.mean() > 0.7
    got_t = layers.t.reshape(3, -1)
    for k in range(3):
        expected = tt[:, k]
        hit = clear & np.isfinite(expected)
        np.testing.assert_allclose(got_t[k][hit], expected[hit], rtol=1e-4)
        assert np.all(layers.triangle.reshape(3, -1)[k][clear & ~np.isfinite(expected)] == -1)
    # layer 1 is the nearest hit
    near = homer_scene.intersect(eye, d)
    same = clear & (near.triangle.reshape(-1) >= 0)
    np.testing.assert_array_equal(layers.triangle[0].reshape(-1)[same],
                                  near.triangle.reshape(-1)[same])


def test_occluded_matches_brute_force(homer_scene, brute):
    rng = np.random.default_rng(5)
    lo, hi = homer_scene.bounds
    light = (hi + (hi - lo) * np.array([0.5, 1.0, 0.8])).astype(np.float32)
    points = (lo + rng.random((700, 3)) * (hi - lo)).astype(np.float32)
    blocked, occluder = homer_scene.occluded(light, points, return_occluder=True)
    assert blocked.dtype == bool and blocked.shape == (700,)
    th, margin, _, _ = brute.all_hits(light, points - light)
    on_segment = (th > 0) & (th < 1)
    near_end = np.nanmin(np.abs(np.where(np.isnan(th), np.inf, th) - 1), axis=1) < 1e-4
    clear = ~np.any(np.abs(margin) < 1e-4, axis=1) & ~near_end
    assert clear.mean() > 0.9
    expected = on_segment.any(axis=1)
    np.testing.assert_array_equal(blocked[clear], expected[clear])
    assert expected[clear].any() and (~expected[clear]).any()
    # the reported occluder does block the segment
    rows = np.nonzero(clear & blocked)[0]
    assert np.all(on_segment[rows, occluder[rows]])


def test_bounds_and_counts(homer, homer_scene):
    v, t = homer
    assert homer_scene.triangle_count == len(t)
    lo, hi = homer_scene.bounds
    assert np.all(lo <= v.min(axis=0)) and np.all(hi >= v.max(axis=0))
    assert len(homer_scene.tree_bytes) > 16


def test_pickled_scene_answers_alike_without_rebuild(homer_scene):
    copy = pickle.loads(pickle.dumps(homer_scene))
    assert copy.tree_bytes == homer_scene.tree_bytes
    rng = np.random.default_rng(9)
    eye, d = camera_rays(homer_scene.bounds, (16, 16), rng)
    a, b = homer_scene.intersect(eye, d), copy.intersect(eye, d)
    np.testing.assert_array_equal(a.triangle, b.triangle)
    np.testing.assert_array_equal(a.t, b.t)


ROOT = 24  # the tree's first node follows the tag and the mesh digest


@pytest.mark.parametrize("damage, message", [
    ("short", "tree: not the bytes"),
    ("untagged", "tree: not the bytes"),
    ("child", "child pair"),
    ("list", "index list"),
    ("first triangle only", "another mesh"),
    ("permuted triangles", "another mesh"),
    ("moved vertex", "another mesh"),
])
def test_damaged_or_foreign_tree_bytes_are_rejected(homer, homer_scene, damage, message):
    v, t = homer
    tree = bytearray(homer_scene.tree_bytes)
    if damage == "short":
        tree = tree[:12]
    elif damage == "untagged":  # a bare kd-tree buffer
        tree = tree[ROOT:]
    elif damage == "child":  # root's child pair far beyond the buffer
        tree[ROOT:ROOT + 4] = (0x7FFFFFF8).to_bytes(4, "little")
    elif damage == "list":  # the root as a list leaf whose list runs past the end
        tree[ROOT:ROOT + 8] = (0xFFFFFFF0).to_bytes(4, "little") + (1000000).to_bytes(4, "little")
    elif damage == "first triangle only":
        t = t[:1]
    elif damage == "permuted triangles":
        t = t[::-1]
    else:
        v = v.copy()
        v[0, 0] += 1
    with pytest.raises(ValueError, match=message):
        lumr.Scene.from_tree(v, t, bytes(tree))


def test_points_on_their_own_triangle_are_not_blocked(bunny):
    # Exact hit points lie on their triangle to float32 precision; the
    # segment from a light must not count that triangle as blocking.
    scene = lumr.Scene(*bunny)
    rng = np.random.default_rng(12)
    lo, hi = scene.bounds
    size = float((hi - lo).max())
    for light in (None, (lo + hi) / 2 + np.array([size, -2 * size, 0.5 * size])):
        eye, d = camera_rays(scene.bounds, (20000,), rng)
        hits = scene.intersect(eye, d)
        hit = hits.triangle >= 0
        points = lumr.shading.hit_points(eye, d, hits.t, hits.triangle)[hit]
        source = eye if light is None else light.astype(np.float32)
        blocked, occluder = scene.occluded(source, points, return_occluder=True)
        own = occluder == hits.triangle[hit]
        if light is None:  # every point the eye sees is lit from the eye
            assert hit.sum() > 5000 and blocked.mean() < 1e-3 and not own.any()
        else:  # a grazing segment may still meet its own triangle near the point
            assert own.mean() < 1e-3
    square = lumr.Scene([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], [[0, 1, 2], [0, 2, 3]])
    assert not square.occluded((0.25, 0.25, 2), [(0.25, 0.25, 0)])[0]
    assert square.occluded((0.25, 0.25, 2), [(0.25, 0.25, -0.01)])[0]


def test_bad_meshes_and_parameters(homer):
    v, t = homer
    bad = t.copy()
    bad[5, 1] = len(v)
    cases = [
        (lambda: lumr.Scene(v, bad), ValueError, "triangles"),
        (lambda: lumr.Scene(v, -t - 1), ValueError, "triangles"),
        (lambda: lumr.Scene(v, t.astype(np.int64) + 2**32), ValueError, "triangles"),
        (lambda: lumr.Scene(v[:, :2], t), ValueError, "vertices"),
        (lambda: lumr.Scene(v, t[:, :2]), ValueError, "triangles"),
        (lambda: lumr.Scene(v, t[:0]), ValueError, "triangles"),
        (lambda: lumr.Scene(v, t + 0.5), TypeError, "triangles"),
        (lambda: lumr.Scene(v, t, max_depth=51), ValueError, "max_depth"),
        (lambda: lumr.Scene(v, t, split_factor=1.5), ValueError, "split_factor"),
        (lambda: lumr.Scene(v, t, memory_mb=64), ValueError, "memory_mb"),
        (lambda: lumr.Scene(v, t, memory_mb=66), lumr.LumrError, "memory_mb"),
        (lambda: lumr.Scene(v, t, clip_box=[1, 2, 3]), ValueError, "clip_box"),
        (lambda: lumr.Scene(v, t, clip_box=[[0, 0, 0], [1, -1, 1]]), ValueError, "clip_box"),
        (lambda: lumr.Scene(v, t, clip_box=[[0, 0, 0], [1, np.nan, 1]]), ValueError, "clip_box"),
        (lambda: lumr.Scene(np.where(v == v[7], np.nan, v), t), ValueError, "vertices"),
        (lambda: lumr.Scene(np.where(v == v[7], -np.inf, v), t), ValueError, "vertices"),
        (lambda: lumr.Scene("mesh", t), TypeError, "vertices"),
    ]
    for call, error, name in cases:
        with pytest.raises(error, match=name):
            call()


def test_bad_rays(homer_scene):
    d = np.ones((4, 3), np.float32)
    cases = [
        (lambda: homer_scene.intersect([0, 0], d), ValueError, "origins"),
        (lambda: homer_scene.intersect(np.zeros((3, 3)), d), ValueError, "origins"),
        (lambda: homer_scene.intersect([0, 0, 0], d[:, :2]), ValueError, "directions"),
        (lambda: homer_scene.intersect([0, 0, 0], d, tmax=[1, 2]), ValueError, "tmax"),
        (lambda: homer_scene.layers([0, 0, 0], d, 0), ValueError, "count"),
        (lambda: homer_scene.layers([0, 0, 0], d, 2**40), ValueError, "count"),
        (lambda: homer_scene.layers([0, 0, 0], d, 2**30), ValueError, "count"),
        (lambda: homer_scene.layers([0, 0, 0], d, "2"), ValueError, "count"),
        (lambda: homer_scene.occluded([0, 0], d), ValueError, "light"),
    ]
    for call, error, name in cases:
        with pytest.raises(error, match=name):
            call()
    empty = homer_scene.intersect([0, 0, 0], np.zeros((0, 3)))
    assert empty.triangle.shape == (0,)


def test_clip_box_and_shallow_tree_give_the_same_hits(homer):
    v, t = homer
    deep, shallow = lumr.Scene(v, t), lumr.Scene(v, t, max_depth=4, split_factor=0.1)
    rng = np.random.default_rng(2)
    eye, d = camera_rays(deep.bounds, (16, 16), rng)
    a, b = deep.intersect(eye, d), shallow.intersect(eye, d)
    assert (a.triangle == b.triangle).mean() > 0.99
    lo, hi = deep.bounds
    clipped = lumr.Scene(v, t, clip_box=[lo, (lo + hi) / 2])
    assert clipped.triangle_count == len(t)


def test_threads_share_one_scene(homer_scene):
    rng = np.random.default_rng(4)
    batches = [camera_rays(homer_scene.bounds, (32, 32), rng) for _ in range(8)]
    serial = [homer_scene.intersect(eye, d).triangle for eye, d in batches]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        parallel = list(pool.map(lambda b: homer_scene.intersect(*b).triangle, batches))
        occl = list(pool.map(lambda b: homer_scene.occluded(b[0] * 2, b[1].reshape(-1, 3)),
                             batches))
    for a, b in zip(serial, parallel):
        np.testing.assert_array_equal(a, b)
    for (eye, d), o in zip(batches, occl):
        np.testing.assert_array_equal(o, homer_scene.occluded(eye * 2, d.reshape(-1, 3)))


def test_intersect_into_out_arrays(homer_scene):
    rng = np.random.default_rng(12)
    eye, d = camera_rays(homer_scene.bounds, (10, 6), rng)
    expected = homer_scene.intersect(eye, d)
    out = lumr.Hits(np.full((10, 6), 7, np.int32), np.zeros((10, 6), np.float32), np.zeros((10, 6), np.float32),
                    np.zeros((10, 6), np.float32))
    got = homer_scene.intersect(eye, d, out=out)
    assert got.triangle is out.triangle
    for a, b in zip(got, expected):
        np.testing.assert_array_equal(a, b)
    with pytest.raises(ValueError, match="out.t"):
        homer_scene.intersect(eye, d, out=(out.triangle, np.zeros((6, 10), np.float32).T,
                                           out.u, out.v))
    with pytest.raises(TypeError, match="out.u"):
        homer_scene.intersect(eye, d, out=(out.triangle, out.t, out.u.astype(np.float64), out.v))


def test_tiny_negative_direction_component_still_hits(homer_scene):
    lo, hi = homer_scene.bounds
    size = float((hi - lo).max())
    eye = ((lo + hi) / 2 + [0, 0, 2.5 * size]).astype(np.float32)
    d = np.zeros((64, 3), np.float32)  # a fan of rays in the plane x = eye.x
    d[:, 1] = np.linspace(-0.2, 0.2, 64)
    d[:, 2] = -1
    zero = homer_scene.intersect(eye, d).triangle
    d[:, 0] = -3e-8  # below 2^-23, so taken as zero by the walk
    assert (zero >= 0).sum() > 10
    np.testing.assert_array_equal(homer_scene.intersect(eye, d).triangle >= 0, zero >= 0)


def test_large_calls_run_in_pieces_with_the_results_of_small_ones(homer_scene):
    # 160 x 517 rays span several pieces; calls of four rows (whole 4x4
    # tiles, one piece each) give every ray its answer alone.
    rng = np.random.default_rng(13)
    eye, grid = camera_rays(homer_scene.bounds, (160, 517), rng)
    origins = (eye + rng.normal(0, 0.01, grid.shape)).astype(np.float32)
    whole = [homer_scene.intersect(eye, grid), homer_scene.intersect(origins, grid),
             homer_scene.layers(eye, grid, 2)]
    parts = [[homer_scene.intersect(eye, grid[r:r + 4]),
              homer_scene.intersect(origins[r:r + 4], grid[r:r + 4]),
              homer_scene.layers(eye, grid[r:r + 4], 2)] for r in range(0, 160, 4)]
    for k, hits in enumerate(whole):
        axis = 1 if k == 2 else 0
        for field in range(4):
            joined = np.concatenate([p[k][field] for p in parts], axis=axis)
            np.testing.assert_array_equal(hits[field], joined)
    points = (eye + grid * 0.5).reshape(-1, 3)
    np.testing.assert_array_equal(
        homer_scene.occluded(eye + 1, points),
        np.concatenate([homer_scene.occluded(eye + 1, points[i:i + 16])
                        for i in range(0, len(points), 16)]))


def test_reprs_summarise(homer_scene):
    assert repr(homer_scene).startswith("Scene(%d triangles" % homer_scene.triangle_count)
    hits = homer_scene.intersect([0, 0, 10], np.array([[0, 0, -1], [0, 0, 1]], np.float32))
    assert repr(hits) == "Hits(shape=(2,), hits=%d of 2)" % (hits.triangle >= 0).sum()
    assert pickle.loads(pickle.dumps(hits)).triangle.tolist() == hits.triangle.tolist()
