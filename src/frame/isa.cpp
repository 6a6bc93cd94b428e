// SPDX-License-Identifier: Apache-2.0
#include "frame/isa.h"

// The build compiles the wider kernels exactly where lumr.hpp's level
// detection looks for the wider levels.
#if defined(LUMR_WIDE_KERNELS) != LUMR_WIDE_LEVELS
#error "the build's wide kernels and LUMR_WIDE_LEVELS of lumr.hpp disagree"
#endif

namespace lumr {

namespace {
// The level is chosen during the library's load, before any exported
// function runs.
[[maybe_unused]] const Level gChosenAtLoad = activeLevel();
}  // namespace

}  // namespace lumr
