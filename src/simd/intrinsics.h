// SPDX-License-Identifier: Apache-2.0
// The x86 intrinsics, for the files of the wider levels. GCC 12's AVX-512
// intrinsics start some results from a deliberately undefined vector, which
// its uninitialised-use warnings report where they are inlined: the
// warnings are off for the definitions, so every file takes the header from
// here, whichever includes it first.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
