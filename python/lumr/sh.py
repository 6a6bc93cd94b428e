# SPDX-License-Identifier: Apache-2.0
"""Real spherical harmonics of degrees 0 to 15.

Function (l, m), -l <= m <= l, is coefficient l*l + l + m; degrees 0..L give
(L + 1)**2 coefficients. The basis is orthonormal on the unit sphere and
includes the Condon-Shortley phase: with Y_l^m the complex harmonics of
scipy.special.sph_harm, Y(l, m) = sqrt(2) Im Y_l^|m| for m < 0, Y_l^0 for
m = 0 and sqrt(2) Re Y_l^m for m > 0 (so Y(1, -1) = -0.4886 y, Y(1, 1) =
-0.4886 x). Directions are (N, 3) unit vectors
(x, y, z), converted once to float32; they are not normalised.

method: 'closed' evaluates closed-form polynomials in float64, 'recurrence' a
float32 recurrence; they agree to float32 rounding.

``basis``, ``evaluate`` and ``project`` take ``workers=``, the threads to use
(see ``lumr.set_workers``); the result is the same for every count.
"""
import numpy as np

from . import _arrays, _lumr, _threads

_METHODS = {"closed": 0, "recurrence": 1}

# project sums its directions in blocks of this many, each block's sums kept
# apart and added in order: the partition depends on the input's size alone,
# so every thread count gives the same bytes.
_PROJECT_BLOCK = 16384


def _method(method):
    if method not in _METHODS:
        raise ValueError("method: expected 'closed' or 'recurrence', got %r" % (method,))
    return _METHODS[method]


def _order(order, name="order"):
    if isinstance(order, bool) or not isinstance(order, (int, np.integer)) \
            or not 0 <= order <= 15:
        raise ValueError("%s: expected an integer 0..15, got %r" % (name, order))
    return int(order)


def _directions(directions):
    d = _arrays.vectors(directions, "directions")
    return d.reshape(-1, 3), d.shape[:-1]


def _coefficient_order(count):
    order = int(round(np.sqrt(count))) - 1
    if order < 0 or order > 15 or (order + 1) ** 2 != count:
        raise ValueError("coefficients: expected (L + 1)**2 coefficients for L in 0..15, got %d"
                         % count)
    return order


def _threads_for(directions, order, workers):
    return _threads.threads(workers, len(directions) * (order + 1) ** 2, _threads.MIN_SH_VALUES)


def basis(directions, order, method="closed", *, out=None, workers=None):
    """All basis functions of degrees 0..order: (..., (order + 1)**2) float32.

    With out= (a C-contiguous float32 array of that shape) the values are
    written there and out is returned: reusing one buffer saves the fresh
    memory of a new result, which for many directions costs more than the
    evaluation itself.
    """
    d, lead = _directions(directions)
    order = _order(order)
    k = (order + 1) ** 2
    out = _arrays.output(out, lead + (k,), np.float32)
    if out is not None and not out.flags.c_contiguous:
        raise ValueError("out: expected a C-contiguous array")
    b, status = _lumr.sh_basis(d, order, _method(method),
                               None if out is None else out.reshape(-1, k),
                               _threads_for(d, order, workers))
    _arrays.warn_status(status, "sh.basis")
    return b.reshape(lead + (k,)) if out is None else out


def band(directions, degree):
    """The 2 degree + 1 functions of one degree (m = -l..l): (..., 2l + 1) float32."""
    d, lead = _directions(directions)
    degree = _order(degree, "degree")
    b, status = _lumr.sh_band(d, degree)
    _arrays.warn_status(status, "sh.band")
    return b.reshape(lead + (b.shape[-1],))


def project(directions, values, order, *, method="closed", out=None, workers=None):
    """Projects samples onto the basis: sum over samples of value * Y.

    values: (N,) for one channel, giving (K,) coefficients, or (N, 3) for
    three, giving (K, 3); K = (order + 1)**2. No quadrature weight is applied:
    for N uniformly distributed directions multiply by 4 pi / N (or weight the
    values by each sample's solid angle). With out=, the sums are added to out
    (a projection accumulated over several calls), which is returned.

    The samples are summed in consecutive blocks of 16384 whose sums are then
    added in order, so the result depends on the samples alone, not on the
    thread count.
    """
    d, lead = _directions(directions)
    order = _order(order)
    v = _arrays.as_array(values, "values")
    if v.shape not in (lead, lead + (3,)):
        raise ValueError("values: expected shape %s or %s, got %s" % (lead, lead + (3,), v.shape))
    three = v.shape == lead + (3,)
    v = np.ascontiguousarray(v, dtype=np.float32).reshape((-1, 3) if three else (-1,))
    k = (order + 1) ** 2
    shape = (k, 3) if three else (k,)
    out = _arrays.output(out, shape, np.float32)
    planes = np.zeros((3 if three else 1, k), np.float32) if out is None \
        else np.ascontiguousarray(out.reshape(k, -1).T)
    status = _lumr.sh_project(d, v, planes, order, _method(method), _PROJECT_BLOCK,
                              _threads_for(d, order, workers))
    _arrays.warn_status(status, "sh.project")
    result = planes.T.reshape(shape)
    if out is None:
        out = _arrays.empty(shape, np.float32)
    out[...] = result
    return out


def evaluate(coefficients, directions, *, method="closed", workers=None):
    """Evaluates the expansion in each direction.

    coefficients: (K,) for one channel, giving (...,) values, or (K, 3) for
    three, giving (..., 3); K = (L + 1)**2 fixes the degree L."""
    d, lead = _directions(directions)
    c = _arrays.as_array(coefficients, "coefficients")
    if c.ndim == 1:
        planes = c.reshape(1, -1)
    elif c.ndim == 2 and c.shape[1] == 3:
        planes = c.T
    else:
        raise ValueError("coefficients: expected shape (K,) or (K, 3), got %s" % (c.shape,))
    order = _coefficient_order(planes.shape[1])
    planes = np.ascontiguousarray(planes, dtype=np.float32)
    values, status = _lumr.sh_evaluate(planes, order, d, _method(method),
                                       _threads_for(d, order, workers))
    _arrays.warn_status(status, "sh.evaluate")
    return values.reshape(lead + values.shape[1:])
