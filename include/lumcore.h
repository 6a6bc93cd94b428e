/* SPDX-License-Identifier: Apache-2.0 */
/*
 * lumcore: the allocator that lumr takes its memory from.
 *
 * lumMalloc returns a block of at least `size` bytes aligned to 64 bytes, or
 * null when size < 1 or no memory is left. lumFree releases a block from
 * lumMalloc; a null pointer is accepted and ignored. Both are thread-safe.
 */
#ifndef LUMCORE_H
#define LUMCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LUMCORE_BUILDING_LIBRARY) && defined(__GNUC__)
#define LUMCORE_API __attribute__((visibility("default")))
#else
#define LUMCORE_API
#endif

#define LUMCORE_ALIGNMENT 64

LUMCORE_API void* lumMalloc(int32_t size);
LUMCORE_API void lumFree(void* block);

#ifdef __cplusplus
}
#endif

#endif /* LUMCORE_H */
