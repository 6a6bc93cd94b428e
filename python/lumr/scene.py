# SPDX-License-Identifier: Apache-2.0
"""Triangle scenes: nearest hits, layered hits and occlusion."""
import collections
import hashlib

import numpy as np

from . import _arrays, _lumr, _threads


class Hits(collections.namedtuple("Hits", "triangle t u v")):
    """Ray hits: triangle (int32, -1 for a miss), t (float32 ray parameter,
    inf for a miss), u, v (float32 barycentric weights of corners 0 and 1, NaN
    for a miss). The hit point is origin + t * direction = u * V0 + v * V1 +
    (1 - u - v) * V2."""
    __slots__ = ()

    def __repr__(self):
        triangle = np.asarray(self.triangle)
        return "Hits(shape=%s, hits=%d of %d)" % (triangle.shape, np.count_nonzero(triangle >= 0),
                                                 triangle.size)


_FLT_MAX = float(np.finfo(np.float32).max)

#: The smallest memory_mb a build accepts: the builder's fixed working memory.
#: Larger meshes need more (about 82 MiB for 75 000 triangles, 125 MiB for
#: 830 000).
MIN_MEMORY_MB = 65

# Scene.tree_bytes: this tag, the mesh's digest, then the kd-tree buffer.
_TREE_TAG = b"lumrtree"
_DIGEST_BYTES = 16


def _mesh_digest(vertices, triangles):
    """Digest of the float32 vertices and int32 triangles a tree was built on."""
    h = hashlib.blake2b(digest_size=_DIGEST_BYTES)
    for a in (vertices, triangles):
        h.update(np.asarray(a.shape, np.int64).tobytes())
        h.update(np.ascontiguousarray(a).tobytes())
    return h.digest()


def _mesh(vertices, triangles):
    v = _arrays.floats(vertices, "vertices", (-1, 3))
    if not np.all(np.isfinite(v)):
        raise ValueError("vertices: expected finite coordinates, got NaN or infinity at vertex %d"
                         % np.flatnonzero(~np.isfinite(v).all(axis=1))[0])
    return v, _arrays.indices(triangles, "triangles", (-1, 3))


def _rays(directions):
    """(N, 3) directions, the leading shape and the packet row width: an
    (H, W, 3) grid goes to the library as W-wide rows, so its 4x4 tiles are
    4x4 pixel blocks; other shapes as rows of four consecutive rays."""
    d = _arrays.vectors(directions, "directions")
    lead = d.shape[:-1]
    width = lead[-1] if d.ndim == 3 and lead[-1] > 0 else 4
    return d.reshape(-1, 3), lead, width


def _limits(tmax, lead):
    if tmax is None:
        return _FLT_MAX
    t = _arrays.as_array(tmax, "tmax")
    if t.ndim == 0:
        return float(np.float32(t))
    try:
        t = np.broadcast_to(t, lead)
    except ValueError:
        raise ValueError("tmax: expected a number or an array broadcastable to %s, got shape %s"
                         % (lead, t.shape)) from None
    return np.ascontiguousarray(t, dtype=np.float32).reshape(-1)


def _point(p, name):
    a = _arrays.floats(p, name)
    if a.shape != (3,):
        raise ValueError("%s: expected shape (3,), got %s" % (name, a.shape))
    return a


class Scene:
    """A triangle mesh ready for ray queries.

    Scene(vertices, triangles, *, max_depth=50, split_factor=0.5,
    memory_mb=2048, clip_box=None): vertices (V, 3) (converted to float32,
    finite), triangles (T, 3) integer vertex indices (ValueError when outside
    0..V-1). Builds the triangle records, the SAH kd-tree (depth at most
    max_depth, 0..50; split_factor in [0, 1], larger gives deeper trees;
    within memory_mb MiB: at least 65 (MIN_MEMORY_MB), and more for large
    meshes, about 82 for 75 000 triangles, 125 for 830 000; a build that does
    not fit raises LumrError naming memory_mb; clip_box ((xmin, ymin, zmin),
    (xmax, ymax, zmax)), finite with min <= max, limits the tree to a box)
    and the scene box. The scene is read-only: any number
    of threads may query it at once (the GIL is released during queries).

    A Scene pickles as its vertices, triangles and kd-tree bytes; unpickling
    checks the tree and rebuilds nothing.
    """

    def __init__(self, vertices, triangles, *, max_depth=50, split_factor=0.5, memory_mb=2048,
                 clip_box=None):
        v, t = _mesh(vertices, triangles)
        if isinstance(max_depth, bool) or not isinstance(max_depth, (int, np.integer)) \
                or not 0 <= max_depth <= 50:
            raise ValueError("max_depth: expected an integer 0..50, got %r" % (max_depth,))
        if not 0.0 <= float(split_factor) <= 1.0:
            raise ValueError("split_factor: expected a number in [0, 1], got %r" % (split_factor,))
        if isinstance(memory_mb, bool) or not isinstance(memory_mb, (int, np.integer)) \
                or not MIN_MEMORY_MB <= memory_mb < 2**31:
            raise ValueError("memory_mb: expected an integer from %d to 2**31 - 1, got %r"
                             % (MIN_MEMORY_MB, memory_mb))
        box = None if clip_box is None else _arrays.floats(clip_box, "clip_box", (2, 3))
        if box is not None and not (np.all(np.isfinite(box)) and np.all(box[0] <= box[1])):
            raise ValueError("clip_box: expected finite ((xmin, ymin, zmin), (xmax, ymax, zmax)) "
                             "with min <= max, got %s" % box.tolist())
        try:
            self._core = _lumr.SceneCore(v, t, int(max_depth), float(split_factor),
                                         int(memory_mb), box)
        except _lumr.LumrError as e:
            if e.name not in ("StatusOutOfMemory", "StatusAllocFailed"):
                raise
            raise _lumr.LumrError("memory_mb: the kd-tree of %d triangles does not fit in %d MiB "
                                  "(%s); give a larger memory_mb" % (len(t), memory_mb, e.name),
                                  e.status, e.name, e.operation) from None
        self._digest = _mesh_digest(v, t)

    @classmethod
    def from_tree(cls, vertices, triangles, tree):
        """A scene from its mesh and the bytes of its kd-tree (Scene.tree_bytes),
        without building. ValueError unless the tree was built for exactly
        these vertices and triangles (tree_bytes carries their digest) and its
        nodes check out."""
        scene = cls.__new__(cls)
        v, t = _mesh(vertices, triangles)
        if not isinstance(tree, (bytes, bytearray, memoryview)):
            raise TypeError("tree: expected bytes, got %s" % type(tree).__name__)
        tree = bytes(tree)
        head = len(_TREE_TAG) + _DIGEST_BYTES
        if tree[:len(_TREE_TAG)] != _TREE_TAG or len(tree) < head:
            raise ValueError("tree: not the bytes of Scene.tree_bytes")
        scene._digest = _mesh_digest(v, t)
        if tree[len(_TREE_TAG):head] != scene._digest:
            raise ValueError("tree: built for another mesh (the vertices and triangles differ "
                             "from those the tree was built on)")
        scene._core = _lumr.SceneCore(v, t, tree[head:])
        return scene

    def __repr__(self):
        lo, hi = self.bounds
        return "Scene(%d triangles, %d vertices, bounds %s..%s, tree %d bytes)" % (
            self.triangle_count, self._core.vertex_count, lo.tolist(), hi.tolist(),
            self._core.tree_size)

    def __reduce__(self):
        return (Scene.from_tree, (self.vertices, self.triangles, self.tree_bytes))

    @property
    def bounds(self):
        """The scene box, (2, 3) float32: minimum (x, y, z), maximum (x, y, z)."""
        return self._core.bounds

    @property
    def triangle_count(self):
        return self._core.triangle_count

    @property
    def vertices(self):
        """A copy of the vertices, (V, 3) float32."""
        return self._core.vertices()

    @property
    def triangles(self):
        """A copy of the triangles, (T, 3) int32."""
        return self._core.triangles()

    @property
    def tree_bytes(self):
        """The kd-tree for Scene.from_tree: the tag b"lumrtree", a 16-byte
        digest of the mesh, then the kd-tree buffer (self-relative: a byte copy
        is a valid tree)."""
        return _TREE_TAG + self._digest + self._core.tree_bytes()

    def intersect(self, origins, directions, tmax=None, *, out=None, workers=None):
        """Nearest hit of each ray: returns Hits with the directions' leading shape.

        origins: (3,), one origin shared by all rays, or one per ray (the shape
        of directions); directions: (N, 3) or (H, W, 3), need not be unit length
        (t is then a ray parameter, not a distance). tmax: limit of t, a number
        or an array of the leading shape (default: the largest float32).
        workers: threads to use (see ``lumr.set_workers``); the result is the
        same for every count.
        """
        d, lead, width = _rays(directions)
        o = _arrays.vectors(origins, "origins")
        if o.shape != (3,):
            if o.shape[:-1] != lead:
                raise ValueError("origins: expected shape (3,) or %s, got %s"
                                 % (lead + (3,), o.shape))
            o = o.reshape(-1, 3)
        arrays = None
        if out is not None:
            if len(out) != 4:
                raise ValueError("out: expected (triangle, t, u, v)")
            for a, dtype, name in zip(out, ("int32", "float32", "float32", "float32"),
                                      Hits._fields):
                _arrays.output(a, lead, dtype, "out." + name)
                if not a.flags.c_contiguous:
                    raise ValueError("out.%s: expected a C-contiguous array" % name)
            arrays = tuple(a.reshape(-1) for a in out)
        tri, t, u, v, status = self._core.intersect(o, d, _limits(tmax, lead), width, arrays,
                                                    _threads.threads(workers, len(d),
                                                                     _threads.MIN_RAYS))
        _arrays.warn_status(status, "intersect")
        if out is not None:
            return Hits(*out)
        return Hits(*(a.reshape(lead) for a in (tri, t, u, v)))

    def layers(self, origin, directions, count, tmax=None, *, workers=None):
        """The first count hits along each ray from one origin, nearest first.

        Returns Hits whose arrays have shape (count,) + the leading shape of
        directions; layer k holds t measured from the origin; after a ray's
        last hit its layers hold -1 / inf / NaN. workers: as for intersect."""
        if isinstance(count, bool) or not isinstance(count, (int, np.integer)) \
                or not 1 <= count < 2**31:
            raise ValueError("count: expected an integer from 1 to 2**31 - 1, got %r" % (count,))
        d, lead, width = _rays(directions)
        tri, t, u, v, status = self._core.layers(
            _point(origin, "origin"), d, _limits(tmax, lead), int(count), width,
            _threads.threads(workers, len(d) * count, _threads.MIN_RAYS))
        _arrays.warn_status(status, "layers")
        return Hits(*(a.reshape((count,) + lead) for a in (tri, t, u, v)))

    def occluded(self, light, points, *, return_occluder=False, workers=None):
        """Whether a triangle blocks the segment from a point light to each point.

        points: (N, 3) (or any (..., 3)); returns bool of the leading shape.
        A triangle at the point itself does not block: each segment ends a gap
        of 2**-16 times the scale (the largest coordinate magnitude of the
        scene box and the light) short of its point, which covers the float32
        error of points from ``lumr.shading.hit_points``; triangles within that
        gap of a point do not block it. With return_occluder, also returns the
        index of a blocking triangle (-1). workers: as for intersect."""
        p, lead, width = _rays(points)
        occluder, status = self._core.occluded(_point(light, "light"), p, width,
                                               _threads.threads(workers, len(p),
                                                                _threads.MIN_RAYS))
        _arrays.warn_status(status, "occluded")
        occluder = occluder.reshape(lead)
        blocked = occluder >= 0
        return (blocked, occluder) if return_occluder else blocked
