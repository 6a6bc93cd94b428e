from typing import Any, Literal, NamedTuple, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

MIN_MEMORY_MB: int

class Hits(NamedTuple):
    triangle: NDArray[np.int32]
    t: NDArray[np.float32]
    u: NDArray[np.float32]
    v: NDArray[np.float32]

class Scene:
    def __init__(self, vertices: ArrayLike, triangles: ArrayLike, *, max_depth: int = ...,
                 split_factor: float = ..., memory_mb: int = ...,
                 clip_box: ArrayLike | None = ...) -> None: ...
    @classmethod
    def from_tree(cls, vertices: ArrayLike, triangles: ArrayLike,
                  tree: bytes | bytearray | memoryview) -> Scene: ...
    @property
    def bounds(self) -> NDArray[np.float32]: ...
    @property
    def triangle_count(self) -> int: ...
    @property
    def vertices(self) -> NDArray[np.float32]: ...
    @property
    def triangles(self) -> NDArray[np.int32]: ...
    @property
    def tree_bytes(self) -> bytes: ...
    def intersect(self, origins: ArrayLike, directions: ArrayLike, tmax: ArrayLike | None = ...,
                  *, out: tuple[Any, Any, Any, Any] | None = ...,
                  workers: int | None = ...) -> Hits: ...
    def layers(self, origin: ArrayLike, directions: ArrayLike, count: int,
               tmax: ArrayLike | None = ..., *, workers: int | None = ...) -> Hits: ...
    @overload
    def occluded(self, light: ArrayLike, points: ArrayLike, *,
                 return_occluder: Literal[False] = ...,
                 workers: int | None = ...) -> NDArray[np.bool_]: ...
    @overload
    def occluded(self, light: ArrayLike, points: ArrayLike, *,
                 return_occluder: Literal[True],
                 workers: int | None = ...) -> tuple[NDArray[np.bool_], NDArray[np.int32]]: ...
