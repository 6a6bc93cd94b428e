// SPDX-License-Identifier: Apache-2.0
#include "cli.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lumrapp {

namespace {
const char* gProgram = "lumr";
}

void SetProgramName(const char* name) { gProgram = name; }

void Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", gProgram, message.c_str());
    std::exit(2);
}

double ParseNumber(const std::string& text, const char* what) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        Fail(std::string("bad ") + what + " '" + text + "'");
    return value;
}

int ParseInt(const std::string& text, const char* what, int lo, int hi) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < lo || value > hi)
        Fail(std::string("bad ") + what + " '" + text + "' (expected " + std::to_string(lo) +
             " to " + std::to_string(hi) + ")");
    return static_cast<int>(value);
}

int ParseNumbers(const std::string& text, const char* what, double* out, int most) {
    int count = 0;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        if (count == most) Fail(std::string("too many values in ") + what + " '" + text + "'");
        out[count++] = ParseNumber(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
            what);
        if (comma == std::string::npos) return count;
        start = comma + 1;
    }
}

}  // namespace lumrapp
