// nerio's command line: what it asks for, or the one-line reason it is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profiles/profile.h"

namespace nerio {

struct Arguments {
    std::string verb;                           // download, verify, read, clear, info or ports
    const tagProfileTraits* profile = nullptr;  // --profile; null: from IMAGE, if it names one
    std::string port;
    std::string image;
    std::string logPath;
    bool verify = false;
    bool repeat = false;
    bool all = false;
    // Verify, backup and the traceability log.
    std::string outPath;     // read: the memory image to write
    std::string dumpDir;     // where a failed compare leaves its dumps; "" the current folder
    std::string dumpFolder;  // dumpDir as an absolute path, once found to be a folder
    std::string operatorName;
    std::string serial;
    std::string serialsPath;  // --serials: a serial number per job that starts
    // NERIO_TURNAROUND_MS: each line's allowance for a slow PLC's turnaround; unset the link's.
    std::optional<uint32_t> turnaroundMs;
    // The station: every --port given (one job each, at once), and JSON lines on stdout.
    std::vector<std::string> ports;
    bool json = false;
};

enum class Parsed { Run, Help, Version, Error };

// Reads argv; on Error, error holds the reason without the program's name.
Parsed ParseArguments(int argc, char** argv, Arguments& args, std::string& error);

extern const char kUsage[];

}  // namespace nerio
