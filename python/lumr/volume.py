# SPDX-License-Identifier: Apache-2.0
"""Volume resize, remap, affine warp and integer convolution.

Volumes are numpy arrays indexed [z, y, x] (x adjacent in memory), of dtype
uint8, uint16 or float32 (int16 for convolve). Another dtype is converted once
when numpy's safe casting allows it (bool -> uint8, int8/int16/float16 ->
float32), otherwise TypeError; the result has the converted dtype. Triples
given here (scale, offset, anchor) are in (z, y, x) order like the array axes.

Every function is a thin layer over the low-level calls in ``lumr.volume.raw``
(the C arguments in full, in absolute voxel coordinates, in the C (x, y, z)
order), which ``lumr.dask`` uses per chunk.

Interpolation: 'nearest', 'linear', 'lagrange', 'bspline', 'catmullrom',
'b50c30', or the code 1, 2, 4, 5, 6, 7. The cubic kernels are applied directly
to the voxels (no B-spline prefilter): 'bspline' smooths.

Warning statuses of the library (nothing written: the destination region is
empty, the source region lies outside, ...) are issued as lumr.LumrWarning.
"""
import types

import numpy as np

from . import _arrays, _lumr

INTERPOLATION = {"nearest": 1, "linear": 2, "lagrange": 4, "bspline": 5, "catmullrom": 6,
                 "b50c30": 7}

#: The low-level calls, argument for argument as the C operations take them.
raw = types.SimpleNamespace(
    resize=_lumr.resize, remap=_lumr.remap, warp_affine=_lumr.warp_affine,
    filter=_lumr.filter, resize_cuboid=_lumr.resize_cuboid,
    resize_buffer_size=_lumr.resize_buffer_size, filter_buffer_size=_lumr.filter_buffer_size)

_RESAMPLED = (np.uint8, np.uint16, np.float32)


def interp_code(interp):
    """The library's code of an interpolation name or code (ValueError if unknown)."""
    if isinstance(interp, str):
        if interp in INTERPOLATION:
            return INTERPOLATION[interp]
    elif isinstance(interp, (int, np.integer)) and not isinstance(interp, bool) \
            and int(interp) in INTERPOLATION.values():
        return int(interp)
    raise ValueError("interp: expected one of %s or a code 1, 2, 4, 5, 6, 7, got %r"
                     % (", ".join(repr(k) for k in INTERPOLATION), interp))


def _xyz(zyx):
    return tuple(reversed(zyx))


def _region(shape):
    d, h, w = shape
    return (0, 0, 0, w, h, d)


def _destination(out, shape, dtype, fill):
    out = _arrays.output(out, shape, dtype)
    if out is None:
        out = _arrays.full(shape, fill, dtype)
    return out


def _shape(shape, name="shape"):
    s = tuple(int(n) for n in shape)
    if len(s) != 3 or min(s) < 1:
        raise ValueError("%s: expected three sizes of at least 1 (depth, height, width), got %r"
                         % (name, shape))
    return s


def resize(volume, scale, *, interp="linear", offset=0, shape=None, out=None):
    """Resizes a volume by scale (a number or a (z, y, x) triple, each > 0).

    A source coordinate u maps to u * scale + offset (voxel edges at integers,
    offset in destination voxels). The default shape is round(n * scale) per
    axis, as scipy.ndimage.zoom gives. Voxels beyond the image of the volume
    keep the value of ``out`` (0 for a new array). Taps beyond the volume's
    edge repeat the edge voxel.

    Relation to scipy: with offset 0 and shape = n * scale exactly,
    'linear' equals ``scipy.ndimage.zoom(v, scale, order=1, mode='nearest',
    grid_mode=True)`` (up to float32 rounding), and 'bspline' equals the same
    with order=3, prefilter=False. 'nearest' picks the voxel whose extent
    holds the destination voxel's centre, the lower one when the centre lies
    on a boundary (scipy's order=0 rounds the centre-aligned coordinate
    instead). uint8/uint16 results are rounded and saturated.
    """
    v = _arrays.volume(volume, "volume", _RESAMPLED)
    code = interp_code(interp)
    s = _arrays.triple(scale, "scale")
    if not all(np.isfinite(x) and x > 0 for x in s):
        raise ValueError("scale: expected positive finite factors, got %r" % (scale,))
    o = _arrays.triple(offset, "offset")
    if not all(np.isfinite(x) for x in o):
        raise ValueError("offset: expected finite shifts, got %r" % (offset,))
    if shape is None:
        shape = tuple(max(1, int(round(n * f))) for n, f in zip(v.shape, s))
    shape = _shape(shape)
    dest = _destination(out, shape, v.dtype, 0)
    status = _lumr.resize(v, (0, 0, 0), _xyz(v.shape), _region(v.shape), dest, (0, 0, 0),
                          _region(shape), _xyz(s), _xyz(o), code)
    _arrays.warn_status(status, "resize")
    return dest


def _direct_maps(c, dest):
    """True when the library can read float32 (3, D, H, W) coordinates in
    place (x adjacent, rows at a common step, no overlap with the result),
    which saves copying them."""
    if c.dtype != np.float32 or c.ndim != 4 or np.may_share_memory(c, dest):
        return False
    width, row = c.shape[3], c.strides[2]
    return (width == 1 or c.strides[3] == 4) and (c.shape[2] == 1 or (
        row >= width * 4 and row % 4 == 0))


def remap(volume, coordinates, interp="linear", *, cval=0, out=None):
    """Samples the volume at the points given by coordinates.

    coordinates: (3, D', H', W') (or (3, N)) array, in the axis order of
    ``scipy.ndimage.map_coordinates``: coordinates[0] holds z, [1] y, [2] x,
    voxel centres at integers; converted once to float32, the library's
    coordinate type (a float32 array whose rows have x adjacent is read in
    place, without a copy). The result has shape coordinates.shape[1:]. Points outside
    the volume (including NaN) leave their voxel at cval (or as ``out`` holds
    it). Inside the volume 'linear' agrees with
    ``map_coordinates(v, coordinates, order=1)`` and 'nearest' with order=0
    (rounding halves to even); the cubic codes have no scipy counterpart.
    """
    v = _arrays.volume(volume, "volume", _RESAMPLED)
    code = interp_code(interp)
    c = _arrays.as_array(coordinates, "coordinates")
    if c.ndim < 2 or c.shape[0] != 3 or c.ndim > 4:
        raise ValueError("coordinates: expected shape (3, D, H, W) or (3, N), got %s" % (c.shape,))
    out_shape = c.shape[1:]
    block = (1,) * (4 - c.ndim) + out_shape
    dest = _destination(out, out_shape, v.dtype, cval)
    dest3 = dest.reshape(block)
    if dest3.size == 0:
        return dest
    if _direct_maps(c, dest):
        maps = c
    else:
        maps = _arrays.empty((3,) + block, np.float32)
        maps[...] = c.reshape((3,) + block)
    status = _lumr.remap(v, (0, 0, 0), _xyz(v.shape), _region(v.shape), maps[2], maps[1],
                         maps[0], dest3, code)
    if dest3.base is not dest and not np.shares_memory(dest3, dest):
        dest[...] = dest3.reshape(out_shape)
    _arrays.warn_status(status, "remap")
    return dest


def affine(volume, matrix, shape=None, interp="linear", *, cval=0, out=None):
    """Warps the volume by an affine map of voxel coordinates.

    matrix: (3, 4) or (4, 4) (last row 0, 0, 0, 1), float64, mapping a source
    voxel coordinate (x, y, z, 1) to the destination one, as the library's warp
    takes it (note the (x, y, z) order). Each destination voxel is mapped back
    through the inverse and sampled; voxels whose source point lies outside the
    volume keep cval (or the value in ``out``). shape: destination (D, H, W),
    default the volume's.

    Relation to scipy: with P the axis reversal (x, y, z) <-> (z, y, x) and A
    the 4x4 form, the result agrees inside the volume with
    ``scipy.ndimage.affine_transform(v, P @ inv(A) @ P, output_shape=shape,
    order=1)`` for 'linear' (order=0 for 'nearest').
    """
    v = _arrays.volume(volume, "volume", _RESAMPLED)
    code = interp_code(interp)
    m = _arrays.as_array(matrix, "matrix").astype(np.float64)
    if m.shape == (4, 4):
        if not np.array_equal(m[3], [0, 0, 0, 1]):
            raise ValueError("matrix: the last row of a 4x4 matrix must be (0, 0, 0, 1)")
        m = m[:3]
    elif m.shape != (3, 4):
        raise ValueError("matrix: expected shape (3, 4) or (4, 4), got %s" % (m.shape,))
    if not np.all(np.isfinite(m)):
        raise ValueError("matrix: expected finite entries")
    m = np.ascontiguousarray(m)
    shape = v.shape if shape is None else _shape(shape)
    dest = _destination(out, shape, v.dtype, cval)
    status = _lumr.warp_affine(v, (0, 0, 0), _xyz(v.shape), _region(v.shape), dest, (0, 0, 0),
                               _region(shape), m, code)
    _arrays.warn_status(status, "affine")
    return dest


_PAD_MODES = {"constant": "constant", "nearest": "edge", "reflect": "symmetric",
              "mirror": "reflect", "wrap": "wrap"}


def convolve(volume, kernel, divisor, anchor=None, mode="constant", *, cval=0, out=None):
    """Integer 3-D convolution of an int16 volume, divided and rounded.

    kernel: integer (kd, kh, kw) array (values must fit in int32); divisor: a
    nonzero integer; anchor: the kernel position (z, y, x) that meets the
    source voxel of the same index, default the kernel centre (k // 2). The
    volume is padded as ``mode`` says (scipy.ndimage names: 'constant' with
    cval, 'nearest', 'reflect', 'mirror', 'wrap') and the library's filter
    runs on the padded volume; the output has the input's shape.

    out[z, y, x] = round(sum K[k, j, i] * v[z + az - k, y + ay - j, x + ax - i]
    / divisor), rounded to nearest with halves to even and saturated to int16;
    3x3x3 and 5x5x5 kernels sum in float32 and multiply by 1 / divisor (the
    library's fast path). For odd kernel sizes and the default anchor the sum
    equals ``scipy.ndimage.convolve(v.astype(np.int64), kernel, mode=mode,
    cval=cval)``.
    """
    v = _arrays.volume(volume, "volume", (np.int16,))
    k = _arrays.indices(kernel, "kernel")
    if k.ndim != 3 or k.size == 0:
        raise ValueError("kernel: expected a non-empty 3-D array (kd, kh, kw), got shape %s"
                         % (k.shape,))
    if isinstance(divisor, bool) or not isinstance(divisor, (int, np.integer)):
        raise TypeError("divisor: expected an integer, got %r" % (divisor,))
    if divisor == 0 or not -2**31 <= int(divisor) < 2**31:
        raise ValueError("divisor: expected a nonzero int32, got %r" % (divisor,))
    a = tuple(n // 2 for n in k.shape) if anchor is None else _arrays.triple(anchor, "anchor", int)
    if any(abs(x) >= 2**30 for x in a):
        raise ValueError("anchor: out of range: %r" % (anchor,))
    if mode not in _PAD_MODES:
        raise ValueError("mode: expected one of %s, got %r" % (", ".join(_PAD_MODES), mode))
    before = [max(0, n - 1 - x) for n, x in zip(k.shape, a)]
    after = [max(0, x) for x in a]
    pad = list(zip(before, after))
    if mode == "constant":
        if not -32768 <= cval <= 32767 or cval != int(cval):
            raise ValueError("cval: expected an int16 value, got %r" % (cval,))
        padded = np.pad(v, pad, mode="constant", constant_values=int(cval))
    else:
        padded = np.pad(v, pad, mode=_PAD_MODES[mode])
    dest = _arrays.output(out, v.shape, np.int16)
    if dest is None:
        dest = _arrays.empty(v.shape, np.int16)
    status = _lumr.filter(padded, _xyz(before), dest, k, _xyz(a), int(divisor))
    _arrays.warn_status(status, "convolve")
    return dest
