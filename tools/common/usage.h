// The command-line conventions nerio, nerio-pack and fxsim share, so a script sees one kind of
// refusal from all three: one line naming the problem, one hint, EX_USAGE.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <string>

#include "res/version.h"

namespace tools {

// sysexits' EX_USAGE: the command line cannot be run as given.
constexpr int kExitUsage = 64;

inline int UsageError(const char* program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, problem.c_str(), program);
    return kExitUsage;
}

inline int PrintVersion(const char* program) {
    std::printf("%s %s\n", program, NERIO_VERSION_TEXT);
    return 0;
}

// getopt_long took the word after a flag as its value; true when that word was given apart
// (--x v) rather than joined (--x=v).
inline bool ValueIsNextWord(const char* value, char* const* argv, int optind) {
    return value == argv[optind - 1];
}

// The flag an option value of getopt_long stands for: "--name", or "-c" for a short one.
inline std::string FlagName(const struct option* options, int value) {
    for (const struct option* o = options; o->name != nullptr; ++o) {
        if (o->val == value) return std::string("--") + o->name;
    }
    return std::string("-") + static_cast<char>(value);
}

// The word getopt_long refused, as it was typed; before is optind before the call. In "-xy"
// getopt stays on the word while it looks at x.
inline std::string RefusedWord(char* const* argv, int before) {
    return optind == before ? argv[optind] : argv[optind - 1];
}

}  // namespace tools
