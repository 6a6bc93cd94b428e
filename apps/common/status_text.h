// SPDX-License-Identifier: Apache-2.0
// The host programs' wording of a library status, from the header's status
// text: "resize failed: StatusBadSize (-6), a size, count or region is out of
// range".
#pragma once

#include <string>

#include "lumr.h"

namespace lumrapp {

inline std::string StatusMessage(const std::string& what, Status status) {
    const char* meaning = nullptr;
    const char* name = lumrStatusText(status, &meaning);
    return what + " failed: " + name + " (" + std::to_string(status) + "), " + meaning;
}

}  // namespace lumrapp
