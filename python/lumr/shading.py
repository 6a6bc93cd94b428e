# SPDX-License-Identifier: Apache-2.0
"""Shading support: eye rays, reflections, shadow rays, hit points, normals,
lighting terms and masked arithmetic.

Per-ray arrays: vectors (N, 3) (x, y, z), scalars (N,), converted once to
float32; ``triangle`` is the int32 triangle index that Scene.intersect
returns and serves as the mask: rays with a negative index are left out
(their results are 0, or as each function says). All arithmetic is float32.

The per-ray functions take ``workers=``, the threads to use (see
``lumr.set_workers``); every ray is computed as in one call whatever the count.
"""
import numpy as np

from . import _arrays, _lumr, _threads


def _vectors(a, name):
    v = _arrays.vectors(a, name)
    return v.reshape(-1, 3), v.shape[:-1]


def _per_ray(a, name, lead):
    v = _arrays.floats(a, name)
    try:
        v = np.broadcast_to(v, lead)
    except ValueError:
        raise ValueError("%s: expected shape %s, got %s" % (name, lead, v.shape)) from None
    return np.ascontiguousarray(v).reshape(-1)


def _mask(a, name, lead):
    v = _arrays.indices(a, name)
    if v.shape != lead:
        raise ValueError("%s: expected shape %s, got %s" % (name, lead, v.shape))
    return v.reshape(-1)


def _point(p, name):
    return _arrays.floats(p, name, (3,))


def _threads_for(rays, workers):
    return _threads.threads(workers, rays, _threads.MIN_SHADING_RAYS)


def _done(result, operation, lead, status):
    _arrays.warn_status(status, operation, stacklevel=4)
    return result.reshape(lead + result.shape[1:])


def eye_rays(base, column_step, row_step, width, height, *, x0=0, y0=0):
    """Directions of the rays through a width x height block of pixels.

    Pixel (row r, column c) gets row_step * (r + y0) + base + column_step *
    (c + x0) (float32, in that order; not normalised). Returns (height,
    width, 3)."""
    for name, v in (("width", width), ("height", height), ("x0", x0), ("y0", y0)):
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or not -2**31 <= v < 2**31:
            raise TypeError("%s: expected an int32 integer, got %r" % (name, v))
    dirs, status = _lumr.cast_eye(_point(base, "base"), _point(column_step, "column_step"),
                                  _point(row_step, "row_step"), int(x0), int(y0), int(width),
                                  int(height))
    _arrays.warn_status(status, "eye_rays")
    return dirs


def reflect(incident, normals, triangle, *, workers=None):
    """Mirror directions d - 2 (d . n) n of the incident directions about unit
    normals; (0, 0, 0) for a negative triangle index."""
    d, lead = _vectors(incident, "incident")
    n, _ = _vectors(normals, "normals")
    r, status = _lumr.reflect(d, _mask(triangle, "triangle", lead), n,
                              _threads_for(len(d), workers))
    return _done(r, "reflect", lead, status)


def shadow_rays(light, side, normals, points, triangle, *, workers=None):
    """Rays from a point light to hit points that the light can reach.

    A point is lit when side * ((P - L) . n) > 0 (side: for example the dot
    product of the incoming ray with the normal; |(P - L) . n| below
    0.0017453292 counts as 0). Returns (directions P - L, light_dot_normal
    |(P - L) . n|, triangle): unlit rays get (0, 0, 0), 0 and index -1. The
    directions go to Scene.occluded-style tests over 0 < t < 1."""
    p, lead = _vectors(points, "points")
    n, _ = _vectors(normals, "normals")
    d, cosine, lit, status = _lumr.shadow_rays(_point(light, "light"), _per_ray(side, "side", lead),
                                               n, p, _mask(triangle, "triangle", lead),
                                               _threads_for(len(p), workers))
    _arrays.warn_status(status, "shadow_rays")
    return d.reshape(lead + (3,)), cosine.reshape(lead), lit.reshape(lead)


def hit_points(origins, directions, t, triangle, scale=1.0, *, workers=None):
    """Hit points (direction * scale) * t + origin; (0, 0, 0) for misses.

    origins: (3,) shared or one per ray. A scale slightly below 1 places the
    point just short of the surface, on the origin's side."""
    d, lead = _vectors(directions, "directions")
    o = _arrays.vectors(origins, "origins")
    if o.shape != (3,):
        o = o.reshape(-1, 3)
    p, status = _lumr.hit_points(o, d, _per_ray(t, "t", lead), _mask(triangle, "triangle", lead),
                                 float(scale), _threads_for(len(d), workers))
    return _done(p, "hit_points", lead, status)


def triangle_normals(vertices, triangles):
    """Unit normal of each triangle, (e0 x e1) / |e0 x e1| with e0 = V0 - V2,
    e1 = V1 - V2 (computed in float64); (0, 0, 0) for tiny or degenerate
    triangles. Returns (T, 3)."""
    v = _arrays.floats(vertices, "vertices", (-1, 3))
    t = _arrays.indices(triangles, "triangles", (-1, 3))
    n, status = _lumr.triangle_normals(v, t)
    _arrays.warn_status(status, "triangle_normals")
    return n


def flat_normals(triangle_normals, triangle, *, workers=None):
    """The stored normal of each ray's triangle; (0, 0, 0) for misses."""
    tn = _arrays.floats(triangle_normals, "triangle_normals", (-1, 3))
    tri = _arrays.indices(triangle, "triangle")
    n, status = _lumr.flat_normals(tn, tri.reshape(-1), _threads_for(tri.size, workers))
    return _done(n, "flat_normals", tri.shape, status)


def smooth_normals(vertex_normals, triangles, triangle, u, v, *, workers=None):
    """Normalised barycentric blend u N0 + v N1 + (1 - u - v) N2 of the vertex
    normals of each ray's triangle; (0, 0, 0) for misses and zero blends."""
    vn = _arrays.floats(vertex_normals, "vertex_normals", (-1, 3))
    tris = _arrays.indices(triangles, "triangles", (-1, 3))
    tri = _arrays.indices(triangle, "triangle")
    lead = tri.shape
    n, status = _lumr.smooth_normals(vn, tris, tri.reshape(-1), _per_ray(u, "u", lead),
                                     _per_ray(v, "v", lead), _threads_for(tri.size, workers))
    return _done(n, "smooth_normals", lead, status)


def dot(a, b, triangle, *, workers=None):
    """Per-ray dot products (a.x b.x + a.y b.y) + a.z b.z; 0 for misses."""
    av, lead = _vectors(a, "a")
    bv, _ = _vectors(b, "b")
    r, status = _lumr.dot(av, bv, _mask(triangle, "triangle", lead),
                          _threads_for(len(av), workers))
    return _done(r, "dot", lead, status)


def face_forward(directions, normals, triangle, *, workers=None):
    """Turns each normal to face against its ray. Returns (normals, dot) with
    dot = -|d . n| (the cosine numerator); misses keep their normal, dot 0."""
    d, lead = _vectors(directions, "directions")
    n, _ = _vectors(normals, "normals")
    nn, dp, status = _lumr.face_forward(d, n, _mask(triangle, "triangle", lead),
                                        _threads_for(len(d), workers))
    _arrays.warn_status(status, "face_forward")
    return nn.reshape(lead + (3,)), dp.reshape(lead)


def distance_attenuation(light, points, triangle, *, workers=None):
    """Distance from a point light to each point, at least 1 (1 for misses)."""
    p, lead = _vectors(points, "points")
    r, status = _lumr.distance_attenuation(_point(light, "light"), p,
                                           _mask(triangle, "triangle", lead),
                                           _threads_for(len(p), workers))
    return _done(r, "distance_attenuation", lead, status)


def _scalar_op(data, other, mask, kind, name, out, workers):
    d = _arrays.floats(data, "data")
    lead = d.shape
    if d.ndim != 1:
        raise ValueError("data: expected shape (n,), got %s" % (d.shape,))
    result = _arrays.output(out, lead, np.float32)
    if result is None or not result.flags.c_contiguous:
        result = _arrays.empty(lead, np.float32)
    if result is not d:
        result[...] = d
    status = _lumr.masked_scalar(result, _per_ray(other, name, lead),
                                 _mask(mask, "mask", lead), kind, _threads_for(d.size, workers))
    _arrays.warn_status(status, "masked_divide" if kind else "masked_multiply", stacklevel=4)
    if out is not None and out is not result:
        out[...] = result
        return out
    return result


def masked_multiply(data, factors, mask, *, out=None, workers=None):
    """data * factors where mask >= 0, else 0 (signed zero of the product)."""
    return _scalar_op(data, factors, mask, 0, "factors", out, workers)


def masked_divide(data, divisors, mask, *, out=None, workers=None):
    """data / divisors where mask >= 0, else +0. A zero divisor gives +-inf
    (NaN for 0 / 0) and a LumrWarning (StatusDivByZero); every element is
    computed."""
    return _scalar_op(data, divisors, mask, 1, "divisors", out, workers)


def masked_multiply_vectors(vectors, factors, mask, *, workers=None):
    """vectors * factors (per ray) where mask >= 0, else (0, 0, 0)."""
    v, lead = _vectors(vectors, "vectors")
    r, status = _lumr.masked_vectors(v, _per_ray(factors, "factors", lead),
                                     _mask(mask, "mask", lead), _threads_for(len(v), workers))
    return _done(r, "masked_multiply_vectors", lead, status)


def masked_add_scaled(accum, scale, weights, terms, mask, *, workers=None):
    """accum + (scale * terms) * weights where mask >= 0, else accum
    unchanged; scale: three factors (x, y, z), weights per ray."""
    a, lead = _vectors(accum, "accum")
    t, _ = _vectors(terms, "terms")
    r, status = _lumr.masked_add_scaled(a, _point(scale, "scale"),
                                        _per_ray(weights, "weights", lead), t,
                                        _mask(mask, "mask", lead), _threads_for(len(a), workers))
    return _done(r, "masked_add_scaled", lead, status)
