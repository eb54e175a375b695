// nerio's exit statuses besides the result codes 2..12 (0 stands for result 1), and the
// constants more than one part of the program keeps to.
#pragma once

#include <chrono>
#include <cstddef>

#include "link/result_codes.h"

namespace nerio {

constexpr int kExitNoPortAvailable = 1;  // ports: none can be opened, or /dev is unreadable
constexpr int kExitDamaged = 20;         // the downloader's package is refused as damaged
constexpr int kExitBadImage = 65;  // unreadable, or a memory image too short for its size class
constexpr int kExitCannotLog = 73;
// An interrupt's status is platform::InterruptExitStatus: 128 + the signal's number on POSIX.

// A job's exit status: 0 for a job done, else its result code.
constexpr int ExitStatus(int result) {
    return result == CMD_RESULT_OK ? 0 : result;
}

// How often the waiting main thread looks for an interrupt.
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);

}  // namespace nerio
