// JobLogger: one session's record builder, which fills a job's line from the session's
// arguments and the job's outcome and hands it to the shared JobLogFile (job_log.h).
#pragma once

#include <cstdint>
#include <string>

#include "profiles/profile.h"
#include "tools/nerio/arguments.h"
#include "tools/nerio/job_input.h"
#include "commands/job_log.h"
#include "tools/nerio/session.h"

namespace nerio {

// "0x1234", as nerio-pack prints a checksum.
std::string CrcText(uint16_t crc);

// Writes the job's line to the --log file, if one was given.
class JobLogger {
  public:
    // image: the file named as IMAGE, for its name and, when sealed, its own checksum.
    JobLogger(nerio::JobLogFile& log, const Arguments& args, const tagProfileTraits& profile,
              const Job& job, const Image* image = nullptr);

    // The unit number the log gave the job's line; 0 when there is no log or it failed.
    long Write(const Outcome& o);

    // A sealed image's own checksum; "" for a memory image.
    const std::string& PackageCrc() const { return m_packageCrc; }

  private:
    nerio::JobLogFile& m_log;
    const Arguments& m_args;
    const tagProfileTraits& m_profile;
    std::string m_crc;
    std::string m_image;
    std::string m_packageCrc;
    std::string m_station;
    bool m_failed = false;
};

}  // namespace nerio
