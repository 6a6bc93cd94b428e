// SPDX-License-Identifier: Apache-2.0
// Internal allocation routines over lumcore. Every block the library allocates
// goes through these, so that a failed allocation is always a null result the
// calling operation turns into a Status.
#pragma once

#include <cstdint>

namespace lumr {

// null when count < 1 or when the byte size does not fit in a signed 32-bit
// integer; otherwise a block of at least that many bytes from lumMalloc.
void* MallocBytes(int32_t count);
void* Malloc32(int32_t count);  // count 4-byte elements
void* Malloc64(int32_t count);  // count 8-byte elements
void FreeBlock(void* block);    // passes the pointer, null included, to lumFree

// Asks the system to back the whole 2 MiB pages inside a block of bytes at
// block with large pages where it can. Blocks that are filled bit by bit
// then take one page fault per 2 MiB instead of one per 4 KiB, which on
// virtual machines costs more than the work done in the pages. A hint only:
// nothing changes when the system declines or has no such pages.
void AdviseLargePages(void* block, int64_t bytes);

}  // namespace lumr
