# SPDX-License-Identifier: Apache-2.0
"""Argument conversion shared by the families.

Rules (documented in the package docstring):
- geometry and sample values (float arrays) are converted once to C-contiguous
  float32 (numpy's same-kind casting: float64 rounds to float32; integers are
  taken as their float32 values); complex, object or string input is a TypeError;
- index arrays are converted to int32 only when every value fits, else ValueError;
- volumes keep their voxel values exactly: a dtype the operation lacks is
  converted only when numpy's safe casting allows it (bool -> uint8, int8 and
  int16 -> float32, ...), otherwise TypeError.
Results are new C-contiguous arrays whose data start on a 64-byte boundary.
"""
import warnings

import numpy as np

from . import _lumr


class LumrWarning(UserWarning):
    """A lumr operation returned a warning status (a positive value).

    .status is the number, .name its name."""

    def __init__(self, message, status=0, name=""):
        super().__init__(message)
        self.status = status
        self.name = name


def warn_status(status, operation, stacklevel=3):
    """Issues a LumrWarning for a positive status; returns the status."""
    if status > 0:
        name = _lumr.STATUS_NAMES.get(status, "Status(%d)" % status)
        warnings.warn(LumrWarning("%s: %s (%d)" % (operation, name, status), status, name),
                      stacklevel=stacklevel)
    return status


def empty(shape, dtype, zero=False):
    """A new C-contiguous array with its data on a 64-byte boundary (zeroed:
    from calloc, so large blocks come as untouched zero pages)."""
    dtype = np.dtype(dtype)
    shape = tuple(int(n) for n in np.atleast_1d(shape)) if np.ndim(shape) else (int(shape),)
    count = int(np.prod(shape, dtype=np.int64))
    raw = (np.zeros if zero else np.empty)(count * dtype.itemsize + 64, dtype=np.uint8)
    start = (-raw.ctypes.data) % 64
    return raw[start:start + count * dtype.itemsize].view(dtype).reshape(shape)


def full(shape, value, dtype):
    if value == 0:
        return empty(shape, dtype, zero=True)
    a = empty(shape, dtype)
    a.fill(value)
    return a


def as_array(obj, name):
    try:
        a = np.asarray(obj)
    except Exception as e:  # ragged lists and the like
        raise TypeError("%s: expected an array, could not convert: %s" % (name, e)) from None
    if a.dtype.kind not in "biuf":
        raise TypeError("%s: expected numbers, got dtype %s" % (name, a.dtype))
    return a


def floats(obj, name, shape=None):
    """obj as a C-contiguous float32 array; shape: tuple with -1 for free sizes."""
    a = as_array(obj, name)
    if shape is not None:
        check_shape(a, name, shape)
    return np.ascontiguousarray(a, dtype=np.float32)


def indices(obj, name, shape=None):
    """obj as a C-contiguous int32 array; every value must fit in int32."""
    a = as_array(obj, name)
    if a.dtype.kind == "f":
        if a.size and not np.all(np.isfinite(a) & (a == np.round(a))):
            raise TypeError("%s: expected integers, got non-integral floats" % name)
    if shape is not None:
        check_shape(a, name, shape)
    if a.dtype != np.int32 and a.size:
        lo, hi = a.min(), a.max()
        if lo < -2**31 or hi >= 2**31:
            raise ValueError("%s: values %d..%d do not fit in int32" % (name, lo, hi))
    return np.ascontiguousarray(a, dtype=np.int32)


def check_shape(a, name, shape):
    ok = a.ndim == len(shape) and all(s < 0 or s == n for s, n in zip(shape, a.shape))
    if not ok:
        want = "(" + ", ".join("n" if s < 0 else str(s) for s in shape) + \
            ("," if len(shape) == 1 else "") + ")"
        raise ValueError("%s: expected shape %s, got %s" % (name, want, a.shape))


def vectors(obj, name):
    """(..., 3) float32 array of vectors, C-contiguous."""
    a = as_array(obj, name)
    if a.ndim < 1 or a.shape[-1] != 3:
        raise ValueError("%s: expected shape (..., 3), got %s" % (name, a.shape))
    return np.ascontiguousarray(a, dtype=np.float32)


def volume(obj, name, allowed):
    """A 3-D volume whose dtype is one of allowed, converted only by safe casting."""
    a = as_array(obj, name)
    if a.ndim != 3:
        raise ValueError("%s: expected a 3-D array indexed [z, y, x], got shape %s"
                         % (name, a.shape))
    if a.dtype not in allowed:
        target = next((t for t in allowed if np.can_cast(a.dtype, t, "safe")), None)
        if target is None:
            raise TypeError("%s: expected dtype %s (or one that converts to them without loss), "
                            "got %s" % (name, " / ".join(str(np.dtype(t)) for t in allowed),
                                        a.dtype))
        a = a.astype(target)
    if a.size == 0:
        raise ValueError("%s: the volume is empty, shape %s" % (name, a.shape))
    # The library needs adjacent voxels along x and positive row steps.
    if a.shape[2] > 1 and a.strides[2] != a.itemsize or \
            a.shape[1] > 1 and a.strides[1] < a.shape[2] * a.itemsize:
        a = np.ascontiguousarray(a)
    return a


def output(out, shape, dtype, name="out"):
    """Checks a caller's out= array (shape, dtype, writable) or returns None."""
    if out is None:
        return None
    if not isinstance(out, np.ndarray):
        raise TypeError("%s: expected a numpy array, got %s" % (name, type(out).__name__))
    if out.shape != tuple(shape):
        raise ValueError("%s: expected shape %s, got %s" % (name, tuple(shape), out.shape))
    if out.dtype != np.dtype(dtype):
        raise TypeError("%s: expected dtype %s, got %s" % (name, np.dtype(dtype), out.dtype))
    if not out.flags.writeable:
        raise ValueError("%s: array is read-only" % name)
    return out


def triple(value, name, kind=float):
    """A number or a (z, y, x) triple, returned as a tuple in (z, y, x) order."""
    v = np.asarray(value)
    if v.ndim == 0:
        v = np.repeat(v, 3)
    if v.shape != (3,) or v.dtype.kind not in "biuf":
        raise ValueError("%s: expected a number or a (z, y, x) triple, got %r" % (name, value))
    if kind is int:
        if not np.all(v == np.round(v)):
            raise ValueError("%s: expected integers, got %r" % (name, value))
    return tuple(kind(x) for x in v)
