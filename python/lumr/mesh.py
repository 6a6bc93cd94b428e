# SPDX-License-Identifier: Apache-2.0
"""Reading triangle meshes from PLY files (ascii and binary, either byte order).

The reader checks every count against the file's length before it allocates,
so a damaged or hostile file raises ValueError (naming the file) instead of
asking for gigabytes or reading past its end.
"""
import os

import numpy as np

_TYPES = {"char": "i1", "int8": "i1", "uchar": "u1", "uint8": "u1", "short": "i2",
          "int16": "i2", "ushort": "u2", "uint16": "u2", "int": "i4", "int32": "i4",
          "uint": "u4", "uint32": "u4", "float": "f4", "float32": "f4", "double": "f8",
          "float64": "f8"}
_FORMATS = {"ascii": None, "binary_little_endian": "<", "binary_big_endian": ">"}
_HEADER_LIMIT = 1 << 16
_FACE_LISTS = ("vertex_indices", "vertex_index")


class _Damaged(Exception):
    pass


def load_mesh(path):
    """Vertices (float32 (N, 3)) and triangles (int32 (M, 3)) of a PLY file.

    Reads the 'vertex' element's x, y, z and the 'face' element's vertex index
    list; polygons of more than three corners are split into fans of
    triangles, other elements and properties are skipped. ValueError naming
    the path when the file is not a PLY file, is cut short, holds an index
    outside the vertices or a coordinate that is not finite."""
    path = os.fspath(path)
    with open(path, "rb") as f:
        data = f.read()
    try:
        return _parse(data)
    except _Damaged as e:
        raise ValueError("%s: not a readable PLY mesh: %s" % (path, e)) from None


def _parse(data):
    end = data.find(b"end_header", 0, _HEADER_LIMIT)
    if not data.startswith(b"ply") or end < 0:
        raise _Damaged("no PLY header")
    body = data.index(b"\n", end) + 1 if b"\n" in data[end:end + 16] else len(data)
    try:
        lines = [line.split() for line in data[:end].decode("ascii").splitlines()]
    except UnicodeDecodeError:
        raise _Damaged("the header is not ascii") from None
    body_format, elements = None, []
    for words in lines[1:]:
        if not words or words[0] in ("comment", "obj_info"):
            continue
        if words[0] == "format" and len(words) == 3 and words[1] in _FORMATS:
            body_format = words[1]
        elif words[0] == "element" and len(words) == 3 and words[2].isdigit():
            elements.append((words[1], int(words[2]), []))
        elif words[0] == "property" and elements and len(words) == 3 and words[1] in _TYPES:
            elements[-1][2].append((words[2], _TYPES[words[1]], None))
        elif words[0] == "property" and elements and len(words) == 5 and words[1] == "list" \
                and words[2] in _TYPES and words[3] in _TYPES:
            elements[-1][2].append((words[4], _TYPES[words[3]], _TYPES[words[2]]))
        else:
            raise _Damaged("header line %r" % " ".join(words))
    if body_format is None:
        raise _Damaged("no format line")
    names = [e[0] for e in elements]
    if "vertex" not in names or "face" not in names:
        raise _Damaged("no vertex or no face element")
    if body_format == "ascii":
        reader = _AsciiBody(data[body:])
    else:
        reader = _BinaryBody(data, body, _FORMATS[body_format])
    vertices = triangles = None
    for name, count, properties in elements:
        values = reader.element(count, properties)
        if name == "vertex":
            vertices = _coordinates(values)
        elif name == "face":
            lists = [values[p] for p, _, c in properties if c is not None and p in _FACE_LISTS]
            if not lists:
                raise _Damaged("the face element has no vertex_indices list")
            triangles = _fans(lists[0])
    if not len(triangles):
        raise _Damaged("no faces")
    if triangles.min() < 0 or triangles.max() >= len(vertices):
        raise _Damaged("a face names a vertex outside 0..%d" % (len(vertices) - 1))
    return vertices, triangles


def _coordinates(values):
    if not all(axis in values for axis in "xyz"):
        raise _Damaged("the vertex element lacks x, y or z")
    v = np.stack([np.asarray(values[axis], np.float64) for axis in "xyz"], axis=1)
    with np.errstate(over="ignore"):
        v32 = v.astype(np.float32)
    if not np.all(np.isfinite(v32)):
        raise _Damaged("a vertex coordinate is not finite (as float32)")
    return v32


def _fans(faces):
    """Triangles of index lists given as (counts, flat indices)."""
    counts, flat = faces
    if np.any(counts < 3):
        raise _Damaged("a face has fewer than three corners")
    if np.all(counts == 3):
        return flat.reshape(-1, 3).astype(np.int32)
    starts = np.concatenate([[0], np.cumsum(counts)[:-1]])
    # polygon with corners c0..ck -> (c0, c_j, c_j+1) for j = 1..k-1
    per = counts - 2
    first = np.repeat(starts, per)
    step = np.arange(per.sum()) - np.repeat(np.cumsum(per) - per, per) + 1
    return np.stack([flat[first], flat[first + step], flat[first + step + 1]],
                    axis=1).astype(np.int32)


def _check_index(values):
    if values.size and (values.min() < -2**31 or values.max() >= 2**31):
        raise _Damaged("a vertex index does not fit in int32")
    return values.astype(np.int64)


class _BinaryBody:
    def __init__(self, data, at, order):
        self.data, self.at, self.order = data, at, order

    def _take(self, dtype, count):
        dtype = np.dtype(dtype).newbyteorder(self.order)
        size = dtype.itemsize * count
        if count < 0 or self.at + size > len(self.data):
            raise _Damaged("the file ends inside its data")
        values = np.frombuffer(self.data, dtype, count, self.at)
        self.at += size
        return values

    def element(self, count, properties):
        if all(c is None for _, _, c in properties):  # fixed records: one read
            records = self._take([(p, t) for p, t, _ in properties], count)
            return {p: records[p] for p, _, _ in properties}
        if len(properties) == 1 or all(c is None for _, _, c in properties[1:]):
            return self._lists_first(count, properties)
        raise _Damaged("an element with a list after its first property")

    def _lists_first(self, count, properties):
        """An element whose first property is a list: try records of three
        corners (one read), else walk the records."""
        name, item, counter = properties[0]
        rest = [(p, t) for p, t, _ in properties[1:]]
        triangle = [("n", counter), ("i", item, (3,))] + rest
        size = np.dtype(triangle).itemsize
        if count * size <= len(self.data) - self.at:
            saved = self.at
            records = self._take(triangle, count)
            if np.all(records["n"] == 3):
                values = {p: records[p] for p, _ in rest}
                values[name] = (np.full(count, 3), _check_index(records["i"].reshape(-1)))
                return values
            self.at = saved
        counts, indices = np.empty(count, np.int64), []
        for k in range(count):
            n = int(self._take(counter, 1)[0])
            counts[k] = n
            indices.append(self._take(item, n))
            for _, t in rest:
                self._take(t, 1)
        flat = np.concatenate(indices) if indices else np.empty(0)
        return {name: (counts, _check_index(flat))}


class _AsciiBody:
    def __init__(self, text):
        self.lines = iter(text.splitlines())

    def element(self, count, properties):
        rows = []
        for _ in range(count):
            line = next(self.lines, None)
            if line is None:
                raise _Damaged("the file ends inside its data")
            rows.append(line.split())
        values = {}
        if all(c is None for _, _, c in properties):
            table = self._numbers(rows, len(properties))
            return {p: table[:, k] for k, (p, _, _) in enumerate(properties)}
        name = properties[0][0]
        if any(c is not None for _, _, c in properties[1:]) or properties[0][2] is None:
            raise _Damaged("an element with a list after its first property")
        counts = np.array([self._int(r[0]) if r else -1 for r in rows], np.int64)
        if np.any(counts < 0) or any(len(r) < 1 + n for r, n in zip(rows, counts)):
            raise _Damaged("a face line is cut short")
        flat = [self._int(w) for r, n in zip(rows, counts) for w in r[1:1 + n]]
        values[name] = (counts, _check_index(np.array(flat, np.int64)))
        return values

    @staticmethod
    def _int(word):
        try:
            return int(word)
        except ValueError:
            raise _Damaged("%r is not an integer" % word) from None

    @staticmethod
    def _numbers(rows, width):
        if any(len(r) < width for r in rows):
            raise _Damaged("a line holds fewer values than its element's properties")
        try:
            return np.array([r[:width] for r in rows], np.float64).reshape(len(rows), width)
        except ValueError:
            raise _Damaged("a value is not a number") from None
