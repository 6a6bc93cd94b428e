// SPDX-License-Identifier: Apache-2.0
// The constant version record, one instance for the library's lifetime.
#include "lumr.h"

namespace {

const LibVersion kVersion = {
    8, 1, 0, 41664, {'w', '7', '\0', '\0'}, "lumRX SSE2 (w7)", "8.1.0 (r41664)", "Jan 15 2014",
};

}  // namespace

extern "C" LUMR_API const LibVersion* lumrGetLibVersion(void) { return &kVersion; }
