# SPDX-License-Identifier: Apache-2.0
"""lumr: ray tracing of triangle meshes, spherical harmonics and volume
resampling over the lumr C library, with numpy arrays.

Families: ``lumr.Scene`` (kd-tree scenes, nearest hits, occlusion, layers),
``lumr.shading``, ``lumr.sh``, ``lumr.volume``. Negative statuses raise
``lumr.LumrError``; warnings (positive statuses) are issued as
``lumr.LumrWarning``. The GIL is released while the library works; large
calls split their work over native threads (``workers=``, ``set_workers``)
with the same result for every thread count.

Conversions: float inputs are converted once to C-contiguous float32, index
arrays to int32 (ValueError if a value does not fit), volumes only by numpy's
safe casting (otherwise TypeError). Results are new 64-byte aligned arrays
unless ``out=`` is given.
"""
from collections import namedtuple as _namedtuple

from . import _lumr
from ._lumr import LumrError
from ._arrays import LumrWarning
from . import sh, shading, volume
from .mesh import load_mesh
from .scene import Hits, Scene
from ._threads import set_workers

__all__ = ["Hits", "LumrError", "LumrWarning", "Scene", "isa", "library_version", "load_mesh",
           "set_workers", "sh", "shading", "volume"]

#: The package's version: that of the library it carries.
__version__ = "%d.%d.%d" % _lumr.library_version()[:3]

VersionInfo = _namedtuple("VersionInfo", "major minor patch revision cpu_tag name version date")


def library_version():
    """The library's version record: major, minor, patch, revision, cpu_tag,
    name, version (text), date. Its name is that of the build's baseline
    (SSE2) whatever level runs; ``isa()`` tells the level."""
    return VersionInfo(*_lumr.library_version())


def isa():
    """The instruction-set level the library's kernels run at: 'sse2', 'avx2'
    or 'avx512' (the widest the processor has, lowered by the environment
    variable LUMR_ISA when the library loads). Results are identical at every
    level; only speed differs."""
    return _lumr.isa()
