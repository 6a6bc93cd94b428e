// SPDX-License-Identifier: Apache-2.0
// Command-line helpers shared by the host programs: number parsing that
// rejects anything but a whole, finite value, and the exit on a bad argument.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// A command-line option: its long name, its short letter (0 for none),
// whether it takes a value, and what it does (given the value, or null).
struct Option {
    const char* name;
    char letter;
    bool takesValue;
    std::function<void(const char*)> apply;
};

// Applies the options of argv in order. --help / -h prints `usage` and
// exits 0; an unknown option or a missing value prints it to standard error
// and exits 2. Returns the index of the first operand.
int ParseOptions(int argc, char** argv, const std::vector<Option>& options, const char* usage);

}  // namespace lumrapp
