# SPDX-License-Identifier: Apache-2.0
"""How many threads a call may use: the ``workers=`` keyword and
``lumr.set_workers``, with scipy.fft's conventions.

A call's pieces run on the package's native thread pool (lumr._lumr), the
calling thread being one of the workers. Work below a family's threshold
stays on the calling thread: splitting it costs more than it gains.
"""
import contextlib
import contextvars
import operator
import os

# Work (in the units each name says) below which a call runs on the calling
# thread alone, found by timing one thread against two around the crossover.
MIN_RAYS = 4096             # rays of a scene query
MIN_SHADING_RAYS = 65536    # rays of a lumr.shading call
MIN_SH_VALUES = 524288      # directions times functions of lumr.sh
MIN_VOXELS = 262144         # result voxels of lumr.volume

_default = contextvars.ContextVar("lumr_workers", default=None)


def cpu_count():
    """The CPUs this process may run on."""
    return len(os.sched_getaffinity(0))


def _count(workers):
    """A workers value as a thread count: n > 0 as given, -1 every CPU, -2
    all but one, ...; 0 is a ValueError."""
    if isinstance(workers, bool):
        raise TypeError("workers: expected an integer, got %r" % (workers,))
    try:
        n = operator.index(workers)
    except TypeError:
        raise TypeError("workers: expected an integer, got %r" % (workers,)) from None
    if n == 0:
        raise ValueError("workers: expected a positive count, or -1 for every CPU "
                         "(-2 for all but one, ...), got 0")
    if n < 0:
        cpus = cpu_count()
        if cpus + 1 + n < 1:
            raise ValueError("workers: %d leaves no thread of the %d CPUs" % (n, cpus))
        n = cpus + 1 + n
    return n


def workers(value=None):
    """The thread count a call uses: ``value`` when given, else the count set
    by ``set_workers`` in this context, else every CPU."""
    if value is not None:
        return _count(value)
    n = _default.get()
    return cpu_count() if n is None else n


def threads(value, work, minimum):
    """The threads for ``work`` units of a family whose threshold is ``minimum``."""
    n = workers(value)
    return 1 if work < minimum else n


@contextlib.contextmanager
def set_workers(workers):
    """Within the block, calls without ``workers=`` use this many threads (the
    values ``workers=`` takes). The setting belongs to the current thread (a
    context variable): other threads keep theirs.

    >>> with lumr.set_workers(2):
    ...     hits = scene.intersect(eye, directions)
    """
    token = _default.set(_count(workers))
    try:
        yield
    finally:
        _default.reset(token)
