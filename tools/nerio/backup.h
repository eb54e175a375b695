// verify and read: the PLC's parameter block and program read back, compared with an image or
// saved as one, and the dump files a failed compare leaves.
#pragma once

#include <string>

#include "tools/nerio/job_input.h"
#include "tools/nerio/logger.h"
#include "tools/nerio/session.h"

namespace nerio {

// Compares what the PLC holds with the job: 0 when equal, else the result code (6 when they
// differ, with the first differing address, the count and the dump files' paths).
int RunVerify(Session& session, Logger& logger, const Job& job);
// Saves what the PLC holds as a memory image at outPath.
int RunRead(Session& session, Logger& logger, const std::string& outPath);

}  // namespace nerio
