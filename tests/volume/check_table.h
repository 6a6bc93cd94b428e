// SPDX-License-Identifier: Apache-2.0
// Check-order tables of the volume operations: each case breaks one more
// argument than the case before, so the first failing check decides.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "lumr.h"

namespace lumrtest {

// Calls every case of the table, expects its status, and checks that no case
// wrote into the output (every element still holds fill).
template <class Args, class Call, class T>
void ExpectStatusesWriteNothing(const std::vector<std::pair<Args, Status>>& cases, Call&& call,
                                const std::vector<T>& out, T fill) {
    for (const auto& [args, expected] : cases) {
        EXPECT_EQ(call(args), expected);
        for (T v : out) ASSERT_EQ(v, fill);
    }
}

}  // namespace lumrtest
