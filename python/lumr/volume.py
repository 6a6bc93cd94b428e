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

Threads: ``workers=`` (see ``lumr.set_workers``) splits a call into slabs of
result planes, each one library call with the whole call's geometry in
absolute voxel coordinates (as ``lumr.dask`` computes its chunks), so the
result is the same for every thread count.
"""
import operator
import types

import numpy as np

from . import _arrays, _lumr, _pieces, _threads, dask_geometry as geometry

#: The interpolations by name with their codes, as the library names them.
INTERPOLATION = _lumr.interpolations()

#: The low-level calls, argument for argument as the C operations take them.
raw = types.SimpleNamespace(
    resize=_lumr.resize, remap=_lumr.remap, warp_affine=_lumr.warp_affine,
    filter=_lumr.filter, resize_cuboid=_lumr.resize_cuboid,
    resize_buffer_size=_lumr.resize_buffer_size, filter_buffer_size=_lumr.filter_buffer_size,
    resize_written=_lumr.resize_written, resize_footprint=_lumr.resize_footprint,
    remap_block=_lumr.remap_block, warp_affine_block=_lumr.warp_affine_block,
    remap_footprint=_lumr.remap_footprint, warp_footprint=_lumr.warp_footprint)

_RESAMPLED = (np.uint8, np.uint16, np.float32)


def interp_code(interp):
    """The library's code of an interpolation name or code (ValueError if unknown)."""
    if isinstance(interp, str):
        if interp in INTERPOLATION:
            return INTERPOLATION[interp]
    elif isinstance(interp, (int, np.integer)) and not isinstance(interp, bool) \
            and int(interp) in INTERPOLATION.values():
        return int(interp)
    raise ValueError("interp: expected one of %s or a code %s, got %r"
                     % (", ".join(repr(k) for k in INTERPOLATION),
                        ", ".join(str(c) for c in INTERPOLATION.values()), interp))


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


def _apart(v, out):
    """The volume, copied first when ``out`` shares its memory: the library
    reads the source while it writes the result."""
    return v.copy() if out is not None and np.may_share_memory(v, out) else v


def _threads_for(shape, workers):
    return _threads.threads(workers, int(np.prod(shape)), _threads.MIN_VOXELS)


def _slabs(extent, plane_bytes, threads):
    """(start, stop) slabs of a result axis for ``threads`` threads: about
    four per thread, each within the package's piece budget."""
    return _pieces.slab_ranges(extent, plane_bytes, pieces=4 * threads)


def _shape(shape, dtype, name="shape"):
    """Checks a destination shape (depth, height, width) before anything is
    allocated: three sizes the library can address (each below 2**31, a row
    below 2 GiB)."""
    try:
        s = tuple(operator.index(n) for n in shape)
    except TypeError:
        raise TypeError("%s: expected three integer sizes (depth, height, width), got %r"
                        % (name, shape)) from None
    if len(s) != 3 or min(s) < 1 or max(s) >= 2**31 or s[2] * np.dtype(dtype).itemsize >= 2**31:
        raise ValueError("%s: expected three sizes from 1 to 2**31 - 1 (depth, height, width), "
                         "a row of width * itemsize below 2 GiB, got %r" % (name, shape))
    return s


def fill_value(cval, dtype, name="cval"):
    """cval as a value of dtype: integer dtypes take integers in their range,
    float32 any number whose float32 value is as finite as it is."""
    c = np.asarray(cval)
    if c.ndim != 0 or c.dtype.kind not in "biuf":
        raise TypeError("%s: expected a number, got %r" % (name, cval))
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        with np.errstate(over="ignore"):
            overflows = np.isfinite(c) and not np.isfinite(c.astype(dtype))
        if overflows:
            raise ValueError("%s: %r is beyond the range of %s" % (name, cval, dtype))
        return float(c)
    info = np.iinfo(dtype)
    if not (np.isfinite(c) and c == np.round(c) and info.min <= c <= info.max):
        raise ValueError("%s: expected an integer in %d..%d for a %s volume, got %r"
                         % (name, info.min, info.max, dtype, cval))
    return int(c)


def resize(volume, scale, interp="linear", *, offset=0, shape=None, out=None, workers=None):
    """Resizes a volume by scale (a number or a (z, y, x) triple, each > 0).

    A source coordinate u maps to u * scale + offset (voxel edges at integers,
    offset in destination voxels). The default shape is round(n * scale) per
    axis, as scipy.ndimage.zoom gives. Voxels beyond the image of the volume
    keep the value of ``out`` (0 for a new array). Taps beyond the volume's
    edge repeat the edge voxel. An ``out`` that shares memory with the volume
    gets the result of the volume as it was (the volume is copied first).

    Relation to scipy: with offset 0 and shape = n * scale exactly,
    'linear' equals ``scipy.ndimage.zoom(v, scale, order=1, mode='nearest',
    grid_mode=True)`` (up to float32 rounding), and 'bspline' equals the same
    with order=3, prefilter=False. 'nearest' picks the voxel whose extent
    holds the destination voxel's centre, the lower one when the centre lies
    on a boundary (scipy's order=0 rounds the centre-aligned coordinate
    instead). uint8/uint16 results are rounded and saturated. workers: the
    threads to use (the result is the same for every count).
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
    shape = _shape(shape, v.dtype)
    # The library's own size checks, before the result is allocated.
    _lumr.resize_buffer_size(_region(v.shape), _region(shape), code)
    v = _apart(v, out)
    dest = _destination(out, shape, v.dtype, 0)
    call = (v, (0, 0, 0), _xyz(v.shape), _region(v.shape))
    threads = _threads_for(shape, workers)
    # The planes the whole call writes; a call that writes nothing (and so
    # warns) is not split.
    spans = [raw.resize_written(0, n, n, f, off, 0, m)
             for n, f, off, m in zip(v.shape, s, o, shape)]
    if threads == 1 or None in spans:
        status = _lumr.resize(*call, dest, (0, 0, 0), _region(shape), _xyz(s), _xyz(o), code)
    else:
        first, last = spans[0]
        depth, height, width = shape
        slabs = [(first + a, first + b) for a, b in
                 _slabs(last - first, height * width * dest.itemsize, threads)]
        status = _lumr.resize_calls([call + (dest[a:b], (0, 0, a), (0, 0, a, width, height, b - a),
                                             _xyz(s), _xyz(o), code) for a, b in slabs], threads)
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


def remap(volume, coordinates, interp="linear", *, cval=0, out=None, workers=None):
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
    cval must be a value of the volume's dtype. An ``out`` that shares memory
    with the volume or the coordinates gets the result of them as they were.
    workers: the threads to use (the result is the same for every count).
    """
    v = _arrays.volume(volume, "volume", _RESAMPLED)
    code = interp_code(interp)
    c = _arrays.as_array(coordinates, "coordinates")
    if c.ndim < 2 or c.shape[0] != 3 or c.ndim > 4:
        raise ValueError("coordinates: expected shape (3, D, H, W) or (3, N), got %s" % (c.shape,))
    cval = fill_value(cval, v.dtype)
    out_shape = c.shape[1:]
    block = (1,) * (4 - c.ndim) + out_shape
    if max(block) >= 2**31:
        raise ValueError("coordinates: at most 2**31 - 1 points along an axis, got shape %s"
                         % (c.shape,))
    v = _apart(v, out)
    dest = _destination(out, out_shape, v.dtype, cval)
    dest3 = dest.reshape(block)
    if dest3.size == 0:
        return dest
    if _direct_maps(c, dest):
        maps = c
    else:
        maps = _arrays.empty((3,) + block, np.float32)
        maps[...] = c.reshape((3,) + block)
    call = (v, (0, 0, 0), _xyz(v.shape), _region(v.shape))
    threads = _threads_for(block, workers)
    if threads == 1 or v.shape[0] == 1:  # a single plane is remapped by its own 2-D rules
        status = _lumr.remap(*call, maps[2], maps[1], maps[0], dest3, code)
    else:
        # Every point is sampled on its own: slabs along the first axis of
        # the points' block that has more than one.
        axis = next(a for a, n in enumerate(block) if n > 1 or a == 2)
        unit = dest3.itemsize * int(np.prod(block[axis + 1:]))
        pieces = [(slice(None),) * axis + (slice(a, b),)
                  for a, b in _slabs(block[axis], unit, threads)]
        status = _lumr.remap_calls([call + (maps[2][p], maps[1][p], maps[0][p], dest3[p], code)
                                    for p in pieces], threads)
    if dest3.base is not dest and not np.shares_memory(dest3, dest):
        dest[...] = dest3.reshape(out_shape)
    _arrays.warn_status(status, "remap")
    return dest


def affine_matrix(matrix, flat=False):
    """The (3, 4) float64 matrix of an affine warp, checked as the library
    checks it: a singular matrix raises LumrError (StatusSingularTransform)
    here, before anything is allocated. flat: the source is one plane deep
    (the library warps it by its 2-D rules)."""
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
    # A warp of a two-voxel volume runs the library's own tests of the matrix.
    probe = np.zeros((1 if flat else 2, 2, 2), np.float32)
    try:
        _lumr.warp_affine(probe, (0, 0, 0), _xyz(probe.shape), _region(probe.shape), probe.copy(),
                          (0, 0, 0), _region(probe.shape), m, 1)
    except _lumr.LumrError as e:
        raise _lumr.LumrError("matrix: %s (%d): the library cannot invert it" % (e.name, e.status),
                              e.status, e.name, e.operation) from None
    return m


def _warp_slabs(matrix, shape, plane_bytes, threads):
    """(start, stop, matrix) slabs of an affine warp's result planes, each
    computed exactly as the whole call computes it by one call over the
    slab's full planes (as lumr.dask.affine does): the library walks from the
    start of its region, so each slab's matrix has a translation whose
    inverse starts the walk exactly where the whole walk reaches the slab. A
    plane where no such translation exists is no slab start."""
    depth, height, width = shape
    region = (0, 0, 0, width, height, depth)
    starts = []
    for a, _ in _slabs(depth, plane_bytes, threads):
        shifted, _, _, lead = geometry.warp_slab_call(matrix, region, a, a + 1, max_lead=0)
        if lead == 0:
            starts.append((a, np.reshape(shifted, (3, 4))))
    stops = [a for a, _ in starts[1:]] + [depth]
    return [(a, b, m) for (a, m), b in zip(starts, stops)]


def affine(volume, matrix, shape=None, interp="linear", *, cval=0, out=None, workers=None):
    """Warps the volume by an affine map of voxel coordinates.

    matrix: (3, 4) or (4, 4) (last row 0, 0, 0, 1), float64, mapping a source
    voxel coordinate (x, y, z, 1) to the destination one, as the library's warp
    takes it (note the (x, y, z) order). Each destination voxel is mapped back
    through the inverse and sampled; voxels whose source point lies outside the
    volume keep cval (a value of the volume's dtype; or the value in ``out``).
    shape: destination (D, H, W), default the volume's. An ``out`` that shares
    memory with the volume gets the result of the volume as it was. A singular
    matrix raises LumrError (StatusSingularTransform), as lumr.dask.affine does.

    Relation to scipy: with P the axis reversal (x, y, z) <-> (z, y, x) and A
    the 4x4 form, the result agrees inside the volume with
    ``scipy.ndimage.affine_transform(v, P @ inv(A) @ P, output_shape=shape,
    order=1)`` for 'linear' (order=0 for 'nearest'). workers: the threads to
    use (the result is the same for every count).
    """
    v = _arrays.volume(volume, "volume", _RESAMPLED)
    code = interp_code(interp)
    m = affine_matrix(matrix, v.shape[0] == 1)
    shape = v.shape if shape is None else _shape(shape, v.dtype)
    cval = fill_value(cval, v.dtype)
    v = _apart(v, out)
    dest = _destination(out, shape, v.dtype, cval)
    call = (v, (0, 0, 0), _xyz(v.shape), _region(v.shape))
    threads = _threads_for(shape, workers)
    if threads == 1 or v.shape[0] == 1:  # a single plane is warped by its own 2-D rules
        status = _lumr.warp_affine(*call, dest, (0, 0, 0), _region(shape), m, code)
    else:
        depth, height, width = shape
        slabs = _warp_slabs(m, shape, height * width * dest.itemsize, threads)
        status = _lumr.warp_affine_calls(
            [call + (dest[a:b], (0, 0, 0), (0, 0, 0, width, height, b - a), slab_matrix, code)
             for a, b, slab_matrix in slabs], threads)
    _arrays.warn_status(status, "affine")
    return dest


BORDER_MODES = geometry.BORDER_MODES

# The library forms each product kernel * voxel in 32 bits: |k| * 32768 must
# stay below 2**31.
KERNEL_LIMIT = 65535
# Its 3x3x3 and 5x5x5 path also sums each kernel row (along x) in 32 bits:
# the sum of |k| over a row, times 32768, must stay below 2**31 as well.
ROW_LIMIT = 65535
_CUBES = ((3, 3, 3), (5, 5, 5))


def filter_arguments(kernel, divisor, anchor, mode, cval):
    """The checked arguments of a convolution: the int32 kernel and the anchor
    (z, y, x) as the library's filter takes them, the divisor and cval.

    A kernel entry beyond KERNEL_LIMIT is refused (ValueError). A 3x3x3 or
    5x5x5 kernel with a row whose |k| sum exceeds ROW_LIMIT gets a zero column
    in front (and the anchor moves with it): one voxel wider, it takes the
    library's general path, which sums exactly in 64 bits."""
    k = _arrays.indices(kernel, "kernel")
    if k.ndim != 3 or k.size == 0:
        raise ValueError("kernel: expected a non-empty 3-D array (kd, kh, kw), got shape %s"
                         % (k.shape,))
    magnitudes = np.abs(k.astype(np.int64))
    if magnitudes.max() > KERNEL_LIMIT:
        raise ValueError("kernel: entries must lie in -%d..%d (the library forms each product "
                         "with an int16 voxel in 32 bits), got %d"
                         % (KERNEL_LIMIT, KERNEL_LIMIT, k.flat[magnitudes.argmax()]))
    if isinstance(divisor, bool) or not isinstance(divisor, (int, np.integer)):
        raise TypeError("divisor: expected an integer, got %r" % (divisor,))
    if divisor == 0 or not -2**31 <= int(divisor) < 2**31:
        raise ValueError("divisor: expected a nonzero int32, got %r" % (divisor,))
    a = tuple(n // 2 for n in k.shape) if anchor is None else _arrays.triple(anchor, "anchor", int)
    if any(abs(x) >= 2**30 for x in a):
        raise ValueError("anchor: out of range: %r" % (anchor,))
    if mode not in BORDER_MODES:
        raise ValueError("mode: expected one of %s, got %r" % (", ".join(BORDER_MODES), mode))
    cval = fill_value(cval, np.int16)
    if k.shape in _CUBES and magnitudes.sum(axis=2).max() > ROW_LIMIT:
        k = np.concatenate([np.zeros(k.shape[:2] + (1,), np.int32), k], axis=2)
        a = (a[0], a[1], a[2] + 1)
    return np.ascontiguousarray(k), a, int(divisor), cval


def convolve(volume, kernel, divisor, anchor=None, mode="constant", *, cval=0, out=None,
             workers=None):
    """Integer 3-D convolution of an int16 volume, divided and rounded.

    kernel: integer (kd, kh, kw) array with entries in -65535..65535 (the
    library forms each product with a voxel in 32 bits; a larger entry is a
    ValueError); divisor: a nonzero int32; anchor: the kernel position
    (z, y, x) that meets the source voxel of the same index, default the
    kernel centre (k // 2). Voxels beyond the volume's edges are those
    ``mode`` names (scipy.ndimage names: 'constant' with cval, 'nearest',
    'reflect', 'mirror', 'wrap'); the output has the input's shape.

    out[z, y, x] = round(sum K[k, j, i] * v[z + az - k, y + ay - j, x + ax - i]
    / divisor), rounded to nearest with halves to even and saturated to int16.
    The sum is exact for every accepted kernel. 3x3x3 and 5x5x5 kernels whose
    rows have |k| sums of at most 65535 take the library's fast path: exact
    32-bit row sums added in float32 and multiplied by the float32 1 / divisor;
    every other kernel sums in 64 bits and divides through float64 (the
    divisor taken as its float32 value). For odd kernel sizes and the default
    anchor the sum equals ``scipy.ndimage.convolve(v.astype(np.int64), kernel,
    mode=mode, cval=cval)``.

    The volume is worked through in slabs of planes, each padded on its own,
    so the call needs only a few megabytes per thread beyond the result
    (workers: the threads to use; the result is the same for every count).
    An ``out`` that shares memory with the volume gets the result of the
    volume as it was.
    """
    v = _arrays.volume(volume, "volume", (np.int16,))
    k, a, divisor, cval = filter_arguments(kernel, divisor, anchor, mode, cval)
    dest = _arrays.output(out, v.shape, np.int16)
    if dest is None:
        dest = _arrays.empty(v.shape, np.int16)
    v = _apart(v, out)
    depth, height, width = v.shape
    # Per axis, the volume voxel that stands for each voxel of the whole
    # footprint (-1: cval).
    index = []
    for n, size, at in zip(v.shape, k.shape, a):
        voxels = np.arange(*geometry.filter_footprint(0, n, size, at))
        chosen = geometry.border_index(voxels, n, mode)
        if mode == "constant":
            chosen[(voxels < 0) | (voxels >= n)] = -1
        index.append(np.ascontiguousarray(chosen, dtype=np.int64))
    threads = _threads_for(v.shape, workers)
    padded_plane = 2 * (height + k.shape[1]) * (width + k.shape[2])
    slabs = _pieces.slab_ranges(depth, padded_plane, extra_planes=k.shape[0] - 1,
                                pieces=4 * threads if threads > 1 else 1)
    status = _lumr.filter_bordered(v, dest, k, _xyz(a), divisor, *index[::-1], cval, slabs,
                                   threads)
    _arrays.warn_status(status, "convolve")
    return dest
