// SPDX-License-Identifier: Apache-2.0
// The package's thread pool: pieces of one call run on native threads while
// the GIL is released. The pool is started on first use, grows to the most
// threads any call asked for, and is reused by every later call (and by calls
// from several Python threads at once).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

#include "common.h"

namespace lumrpy {

// One piece of a call: returns the library's status (a negative status is an
// error). It must not touch Python objects: it runs without the GIL.
using Piece = std::function<Status(size_t index)>;

// Runs piece(0) .. piece(count - 1) on up to `threads` threads, the calling
// thread being one of them, and returns when every piece taken has finished.
// Called with the GIL held; releases it while the pieces run. Pieces are taken
// in increasing order, and each writes only its own part of the result, so
// the result does not depend on which thread ran which piece.
//
// Returns the status of the lowest-numbered piece that failed (later pieces
// may be skipped), otherwise the largest warning. A C++ exception of a piece
// is rethrown here. Between its pieces, the main thread takes the GIL back
// briefly and runs Python's signal handlers: when one raises (Ctrl-C), no
// further piece starts, the call waits for the pieces in flight and throws
// py::error_already_set.
Status RunPieces(size_t count, int threads, const Piece& piece);

// Elements per block at most when a call over independent elements (rays,
// directions) is split over threads.
constexpr size_t kMaxBlock = 16384;

// Runs block(first, count) over consecutive blocks of n independent elements
// on `threads` threads (RunPieces): on one thread, one block of all elements
// (an empty call included, so the library reports on it as before); else
// about four blocks per thread, each a multiple of 64 elements but the last,
// so the library's groups of 4, 8 or 16 elements fall where they fall in one
// call. Each block must work on its own scratch and write only its own
// elements' results.
template <class F>
Status ForEachBlock(size_t n, int threads, F&& block) {
    size_t step = n > 0 ? n : 1;
    if (threads > 1) {
        const size_t share = (n + 4 * threads - 1) / (4 * threads);
        step = std::min(kMaxBlock, std::max<size_t>(64, (share + 63) & ~size_t(63)));
    }
    return RunPieces(n > 0 ? (n + step - 1) / step : 1, threads, [&](size_t i) {
        const size_t first = i * step;
        return block(first, std::min(step, n - first));
    });
}

// Called once at import: remembers the main thread (only it runs signal
// handlers) and exposes lumr._lumr.pool_threads() for tests.
void RegisterPool(py::module_& m);

}  // namespace lumrpy
