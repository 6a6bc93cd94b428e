# SPDX-License-Identifier: Apache-2.0
"""Running an operation over pieces of its result.

A call on a large volume or ray array works through consecutive slabs of
whole result planes (or rows of rays), each piece named by its absolute
start and stop, so the memory a piece needs beyond the result stays bounded
by a few megabytes whatever the input's size. The pieces are independent:
each reads only its own source voxels and writes only its own part of the
result, so they may run in any order or at once.
"""

#: Bytes of working memory one piece may take (its padded source slab).
PIECE_BYTES = 4 << 20


def slab_ranges(depth, plane_bytes, extra_planes=0, budget=None, pieces=1):
    """Consecutive (start, stop) ranges of planes covering [0, depth): each
    slab, together with the ``extra_planes`` its source needs beyond it, takes
    about ``budget`` bytes (default PIECE_BYTES) of ``plane_bytes`` each (at
    least one plane), and there are at least ``pieces`` slabs where depth
    allows (so that that many threads share the work)."""
    budget = PIECE_BYTES if budget is None else budget
    step = max(1, min(budget // max(1, plane_bytes) - extra_planes, -(-depth // pieces)))
    return [(start, min(depth, start + step)) for start in range(0, depth, step)]
