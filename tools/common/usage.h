// The command-line conventions nerio, nerio-pack and fxsim share, so a script sees one kind of
// refusal from all three: one line naming the problem, one hint, EX_USAGE.
#pragma once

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

}  // namespace tools
