// SPDX-License-Identifier: Apache-2.0
// Integer arithmetic with defined wrap-around.
#pragma once

#include <cstdint>

namespace lumr {

// The 32-bit product that wraps in two's complement like the machine's
// multiply (signed overflow would be undefined).
inline int32_t WrappingProduct(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace lumr
