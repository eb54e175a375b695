// One job and its result, or line mode: a job for each PLC that is plugged in.
#pragma once

#include <string>

#include "tools/nerio/logger.h"
#include "tools/nerio/session.h"

namespace nerio {

int RunOnce(Session& session, Logger& logger, Kind kind);
// What an interrupted job may have left behind, for the operator at the terminal.
void SayInterrupted(Kind kind);

}  // namespace nerio
