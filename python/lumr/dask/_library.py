# SPDX-License-Identifier: Apache-2.0
"""The shared library's volume operations, declared for ctypes.

The chunk tasks hand the library plane pointers into blocks that hold only a
chunk's footprint (see ``_blocks``), which the checked numpy-level binding
rightly refuses; these declarations take raw pointers instead. The library
file is the one the ``lumr`` package loads, or ``LUMR_LIBRARY`` when set.
"""

import ctypes
import os
import pathlib

_i32, _f64, _p = ctypes.c_int32, ctypes.c_double, ctypes.c_void_p

_SIGNATURES = {
    "lumrResizeGetBufSize": [_i32] * 14 + [_p],
    "lumrFilterGetBufSize": [_i32] * 7 + [_p],
    "lumrFilter_16s_C1PV": [_p, _i32, _p, _i32] + [_i32] * 3 + [_p] + [_i32] * 7 + [_p],
}
for _t in ("8u", "16u", "32f"):
    _SIGNATURES[f"lumrResize_{_t}_C1PV"] = ([_p] + [_i32] * 10 + [_p] + [_i32] * 7 +
                                           [_f64] * 6 + [_i32, _p])
    _SIGNATURES[f"lumrRemap_{_t}_C1PV"] = ([_p] + [_i32] * 10 + [_p, _p, _p, _i32, _p] +
                                          [_i32] * 5)
    _SIGNATURES[f"lumrWarpAffine_{_t}_C1PV"] = ([_p] + [_i32] * 10 + [_p] + [_i32] * 7 +
                                               [_p, _i32, _p])


def _candidates():
    if os.environ.get("LUMR_LIBRARY"):
        yield pathlib.Path(os.environ["LUMR_LIBRARY"])
    package = pathlib.Path(__file__).resolve().parent.parent
    yield from sorted(package.glob("liblumr.so*"))
    # The library already mapped into this process by the lumr extension.
    try:
        import lumr._lumr  # noqa: F401
        with open("/proc/self/maps") as maps:
            for line in maps:
                path = line.split()[-1]
                if pathlib.Path(path).name.startswith("liblumr.so"):
                    yield pathlib.Path(path)
    except (ImportError, OSError):
        pass
    for build in ("build/release", "build"):
        yield package.parent.parent / build / "liblumr.so"


def _load():
    for path in _candidates():
        if path.is_file():
            library = ctypes.CDLL(str(path))
            for name, argtypes in _SIGNATURES.items():
                function = getattr(library, name)
                function.argtypes = argtypes
                function.restype = _i32
            return library
    raise ImportError("lumr.dask: the lumr shared library (liblumr.so) was not found; "
                      "set LUMR_LIBRARY to its path")


lib = _load()
