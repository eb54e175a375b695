// verify: the PLC's parameter block and program read back and compared with an image, and the
// dump files a failed compare leaves.
#pragma once

#include "tools/nerio/job_input.h"
#include "tools/nerio/logger.h"
#include "tools/nerio/session.h"

namespace nerio {

// Compares what the PLC holds with the job: 0 when equal, else the result code (6 when they
// differ, with the first differing address, the count and the dump files' paths).
int RunVerify(Session& session, JobLogger& logger, const Job& job);

}  // namespace nerio
