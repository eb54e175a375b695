// Writes the job's line to the --log file, if one was given.
#pragma once

#include <cstdio>
#include <string>

#include "package/package.h"
#include "tools/nerio/arguments.h"
#include "tools/nerio/job_input.h"
#include "tools/nerio/job_log.h"
#include "tools/nerio/session.h"

namespace nerio {

class Logger {
  public:
    Logger(nerio::JobLog& log, const Arguments& args, const tagProfileTraits& profile,
           const Job& job)
        : m_log(log), m_args(args), m_profile(profile) {
        if (!job.program.empty()) {
            char crc[8];
            std::snprintf(crc, sizeof crc, "0x%04X",
                          ImageChecksum(job.program.size(), job.program.data()));
            m_crc = crc;
        }
    }

    void Write(const Outcome& o) {
        if (!m_log.IsOpen() || m_failed) return;
        nerio::JobRecord r;
        r.start = o.start;
        r.port = m_args.port;
        r.profile = o.profile != nullptr ? o.profile->key : m_profile.key;
        r.model = o.model != 0 ? std::to_string(o.model) : "";
        r.crc = m_crc;
        r.result = o.result != 0 ? std::to_string(o.result) : "interrupted";
        r.seconds = o.seconds;
        std::string reason;
        if (!m_log.Write(r, reason)) {
            // Said once; the jobs themselves go on.
            std::fprintf(stderr, "nerio: cannot write log %s: %s\n", m_args.logPath.c_str(),
                         reason.c_str());
            m_failed = true;
        }
    }

  private:
    nerio::JobLog& m_log;
    const Arguments& m_args;
    const tagProfileTraits& m_profile;
    std::string m_crc;
    bool m_failed = false;
};

}  // namespace nerio
