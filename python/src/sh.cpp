// SPDX-License-Identifier: Apache-2.0
#include "common.h"
namespace lumrpy {
void RegisterSh(py::module_&) {}
}  // namespace lumrpy
