import os

import numpy as np
from numpy.typing import NDArray

def load_mesh(path: str | os.PathLike[str]) -> tuple[NDArray[np.float32], NDArray[np.int32]]: ...
