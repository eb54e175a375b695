// One job and its result, or line mode: a job for each PLC that is plugged in.
#pragma once

#include <string>

#include "tools/nerio/logger.h"
#include "tools/nerio/session.h"

namespace nerio {

int RunOnce(Session& session, Logger& logger, Kind kind);
// Line mode: a PLC is there when it acknowledges an ENQ. Wait for one, download, wait until
// it is gone, and again, until an interrupt ends the run with the tally.
int RunRepeat(Session& session, Logger& logger, const std::string& port);

}  // namespace nerio
