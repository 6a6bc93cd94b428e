from types import SimpleNamespace
from typing import Literal, Sequence, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

Interp = Union[Literal["nearest", "linear", "lagrange", "bspline", "catmullrom", "b50c30"], int]
Triple = Union[float, Sequence[float]]
Mode = Literal["constant", "nearest", "reflect", "mirror", "wrap"]

INTERPOLATION: dict[str, int]
BORDER_MODES: tuple[str, ...]
KERNEL_LIMIT: int
ROW_LIMIT: int
raw: SimpleNamespace

def interp_code(interp: Interp) -> int: ...
def resize(volume: ArrayLike, scale: Triple, interp: Interp = ..., *, offset: Triple = ...,
           shape: Sequence[int] | None = ..., out: NDArray | None = ...,
           workers: int | None = ...) -> NDArray: ...
def remap(volume: ArrayLike, coordinates: ArrayLike, interp: Interp = ..., *, cval: float = ...,
          out: NDArray | None = ..., workers: int | None = ...) -> NDArray: ...
def affine(volume: ArrayLike, matrix: ArrayLike, shape: Sequence[int] | None = ...,
           interp: Interp = ..., *, cval: float = ..., out: NDArray | None = ...,
           workers: int | None = ...) -> NDArray: ...
def affine_matrix(matrix: ArrayLike, flat: bool = ...) -> NDArray[np.float64]: ...
def convolve(volume: ArrayLike, kernel: ArrayLike, divisor: int,
             anchor: Sequence[int] | None = ..., mode: Mode = ..., *, cval: int = ...,
             out: NDArray[np.int16] | None = ...,
             workers: int | None = ...) -> NDArray[np.int16]: ...
def fill_value(cval: float, dtype: np.dtype | type, name: str = ...) -> float | int: ...
