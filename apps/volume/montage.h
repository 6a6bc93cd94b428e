// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "volume.h"

namespace lumrapp {

// A PNG of `count` axial slices, evenly spaced through each volume: the
// first volume on the top row, the second below, both in the grey window of
// the first volume's value range.
bool WriteMontage(const std::string& path, const Volume& before, const Volume& after, int count,
                  std::string* error);

}  // namespace lumrapp
