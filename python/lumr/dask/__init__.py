# SPDX-License-Identifier: Apache-2.0
"""lumr on Dask: chunked volumes and ray batches.

``resize``, ``remap``, ``affine`` and ``convolve`` take and return
``dask.array`` arrays; each output chunk is one task that reads exactly the
source voxels it needs and computes them as one call on the whole volume would.
``intersect`` and ``occluded`` trace chunked ray arrays against a scene that
reaches each worker once, as its pickled tree.
"""

from .volume import affine, convolve, interp_code, remap, resize, resize_origin  # noqa: F401

__all__ = ["resize", "resize_origin", "remap", "affine", "convolve", "interp_code"]
