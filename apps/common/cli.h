// SPDX-License-Identifier: Apache-2.0
// Command-line helpers shared by the host programs: number parsing that
// rejects anything but a whole, finite value, and the exit on a bad argument.
#pragma once

#include <string>

namespace lumrapp {

// The program name that Fail prints first.
void SetProgramName(const char* name);

// Prints "program: message" to standard error and exits with status 2.
[[noreturn]] void Fail(const std::string& message);

// A finite number, or Fail naming `what`.
double ParseNumber(const std::string& text, const char* what);

// An integer in [lo, hi], or Fail.
int ParseInt(const std::string& text, const char* what, int lo, int hi);

// Comma-separated finite numbers into out[0 .. most - 1]; returns how many
// there were, or Fails when there are more than `most`.
int ParseNumbers(const std::string& text, const char* what, double* out, int most);

}  // namespace lumrapp
