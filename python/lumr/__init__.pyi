from typing import ContextManager, NamedTuple

from . import sh as sh, shading as shading, volume as volume
from .mesh import load_mesh as load_mesh
from .scene import Hits as Hits, Scene as Scene

__version__: str

class LumrError(RuntimeError):
    status: int
    name: str
    operation: str
    def __init__(self, message: str, status: int = ..., name: str = ..., operation: str = ...) -> None: ...

class LumrWarning(UserWarning):
    status: int
    name: str
    def __init__(self, message: str, status: int = ..., name: str = ...) -> None: ...

class VersionInfo(NamedTuple):
    major: int
    minor: int
    patch: int
    revision: int
    cpu_tag: str
    name: str
    version: str
    date: str

def library_version() -> VersionInfo: ...
def isa() -> str: ...
def set_workers(workers: int) -> ContextManager[None]: ...
