# SPDX-License-Identifier: Apache-2.0
"""lumr: ray tracing of triangle meshes, spherical harmonics and volume
resampling over the lumr C library, with numpy arrays.

Families: ``lumr.Scene`` (kd-tree scenes, nearest hits, occlusion, layers),
``lumr.shading``, ``lumr.sh``, ``lumr.volume``. Negative statuses raise
``lumr.LumrError``; warnings (positive statuses) are issued as
``lumr.LumrWarning``. The GIL is released while the library works.

Conversions: float inputs are converted once to C-contiguous float32, index
arrays to int32 (ValueError if a value does not fit), volumes only by numpy's
safe casting (otherwise TypeError). Results are new 64-byte aligned arrays
unless ``out=`` is given.
"""
import collections

from . import _lumr
from ._lumr import LumrError
from ._arrays import LumrWarning
from . import sh, shading, volume
from .scene import Hits, Scene

__all__ = ["Hits", "LumrError", "LumrWarning", "Scene", "library_version", "sh", "shading", "volume"]

VersionInfo = collections.namedtuple(
    "VersionInfo", "major minor patch revision cpu_tag name version date")


def library_version():
    """The library's version record: major, minor, patch, revision, cpu_tag,
    name, version (text), date."""
    return VersionInfo(*_lumr.library_version())
