// One job and its result, or line mode: a job for each PLC that is plugged in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/nerio/logger.h"
#include "tools/nerio/session.h"

namespace nerio {

// One line on stdout, out at once: the operator (or a pipe) sees each as it comes.
void PrintLine(const std::string& text);

// The parameter block then the program, as they lie in PLC memory from 0x8000.
std::vector<uint8_t> MemoryImage(const std::vector<uint8_t>& params,
                                 const std::vector<uint8_t>& program);

// The ends of a job that reads the PLC and could not complete: interrupted, or a failed read.
// True with the exit status when it ended so; false when the read succeeded.
bool ReadEnded(Session& session, JobLogger& logger, const Outcome& o, int& status);

int RunOnce(Session& session, JobLogger& logger, Kind kind);
// What an interrupted job may have left behind, for the operator at the terminal.
void SayInterrupted(Kind kind);

}  // namespace nerio
