from typing import Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

Method = Literal["closed", "recurrence"]

def basis(directions: ArrayLike, order: int, method: Method = ..., *,
          out: NDArray[np.float32] | None = ...,
          workers: int | None = ...) -> NDArray[np.float32]: ...
def band(directions: ArrayLike, degree: int) -> NDArray[np.float32]: ...
def project(directions: ArrayLike, values: ArrayLike, order: int, *, method: Method = ...,
            out: NDArray[np.float32] | None = ...,
            workers: int | None = ...) -> NDArray[np.float32]: ...
def evaluate(coefficients: ArrayLike, directions: ArrayLike, *,
             method: Method = ..., workers: int | None = ...) -> NDArray[np.float32]: ...
