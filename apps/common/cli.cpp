// SPDX-License-Identifier: Apache-2.0
#include "cli.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lumrapp {

namespace {
// The name that Fail puts before each message until SetProgramName replaces it. Only the pointer
// is kept, so the text passed in must stay alive.
const char* gProgram = "lumr";
}

void SetProgramName(const char* name) { gProgram = name; }

void Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", gProgram, message.c_str());
    // Status 2 marks every bad argument, the same status ParseOptions uses for an unknown option.
    std::exit(2);
}

double ParseNumber(const std::string& text, const char* what) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod must use up the whole text, so "1.5x" stops at 'x' and is refused. "inf" and "nan"
    // parse but fail the isfinite test. An empty text leaves end on its terminator, so it needs
    // its own test.
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        Fail(std::string("bad ") + what + " '" + text + "'");
    return value;
}

int ParseInt(const std::string& text, const char* what, int lo, int hi) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // The range is checked on the long before it is narrowed, so the cast on return cannot
    // truncate the value.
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
        // This is checked before writing, so out never receives more than `most` values: "1,2,3,4"
        // with most 3 fails at the fourth.
        if (count == most) Fail(std::string("too many values in ") + what + " '" + text + "'");
        // Each piece runs up to the next comma. An empty piece, as in "1,,2" or after a trailing
        // comma, fails inside ParseNumber.
        out[count++] = ParseNumber(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
            what);
        if (comma == std::string::npos) return count;
        start = comma + 1;
    }
}

int ParseOptions(int argc, char** argv, const std::vector<Option>& options, const char* usage) {
    // getopt_long's tables: a long option with a short letter returns the
    // letter; one without returns 1000 + its position.
    std::vector<option> table;
    std::string letters;
    for (size_t i = 0; i < options.size(); ++i) {
        const Option& o = options[i];
        // An option without a letter gets 1000 plus its index, which is above any char value, so
        // letter codes and index codes cannot collide.
        const int value = o.letter ? o.letter : 1000 + static_cast<int>(i);
        table.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr, value});
        if (o.letter) letters += std::string(1, o.letter) + (o.takesValue ? ":" : "");
    }
    // getopt_long needs an all-zero entry to mark the end of its table, so it follows the built-in
    // help entry.
    table.push_back({"help", no_argument, nullptr, 'h'});
    table.push_back({nullptr, 0, nullptr, 0});
    letters += "h";
    int opt;
    while ((opt = getopt_long(argc, argv, letters.c_str(), table.data(), nullptr)) != -1) {
        if (opt == 'h') {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        const Option* match = nullptr;
        for (size_t i = 0; i < options.size(); ++i)
            if (opt == (options[i].letter ? options[i].letter : 1000 + static_cast<int>(i)))
                match = &options[i];
        if (!match) {
            std::fputs(usage, stderr);
            std::exit(2);
        }
        match->apply(match->takesValue ? optarg : nullptr);
    }
    // By default GNU getopt_long moves operands behind the options, so optind points at the first
    // operand.
    return optind;
}

}  // namespace lumrapp
