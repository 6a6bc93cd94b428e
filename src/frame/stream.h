// SPDX-License-Identifier: Apache-2.0
// Copies past the cache. Results far larger than the cache cannot stay in it;
// non-temporal stores write their whole lines without first reading each
// line in, and leave the cache to the inputs. After the last such copy of an
// operation, EndStreaming orders the stores before the operation returns.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace lumr {

// Copies bytes from `from` to `to`: the destination's whole 64-byte lines
// with non-temporal stores, the partial lines at either end with plain ones
// (a line written in parts past the cache costs more than one read in).
inline void StreamCopy(void* to, const void* from, size_t bytes) {
    auto* out = static_cast<uint8_t*>(to);
    const auto* in = static_cast<const uint8_t*>(from);
    size_t head = (64 - (reinterpret_cast<uintptr_t>(out) & 63)) & 63;
    if (head > bytes) head = bytes;
    std::memmove(out, in, head);
    size_t i = head;
    for (; i + 64 <= bytes; i += 64)
        for (size_t k = 0; k < 64; k += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + k)));
    std::memmove(out + i, in + i, bytes - i);
}

inline void EndStreaming() { _mm_sfence(); }

}  // namespace lumr
