// read: the PLC's parameter block and program read back and saved as a memory image.
#pragma once

#include <string>

#include "tools/nerio/logger.h"
#include "tools/nerio/session.h"

namespace nerio {

// Saves what the PLC holds as a memory image at outPath.
int RunRead(Session& session, JobLogger& logger, const std::string& outPath);

}  // namespace nerio
