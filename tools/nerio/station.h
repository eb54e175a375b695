// The station: one download job per --port, all at once, each port a line of its own in this
// process (its port, its image of PLC memory, its worker), shown on one screen.
#pragma once

#include <string>
#include <vector>

#include "profiles/profile.h"
#include "tools/nerio/arguments.h"
#include "tools/nerio/job_input.h"
#include "commands/job_log.h"

namespace nerio {

class SerialList;

// What every line of the station shares: the command line, the job, and the one log writer.
struct StationJob {
    const Arguments& args;
    const tagProfileTraits& profile;
    const Job& job;
    const Image& image;
    JobLogFile& log;
};

// Runs a line per port and shows them; the exit status says whether any download failed.
// serials: the --serials list the lines take their numbers from; null without one.
int RunStation(const StationJob& job, SerialList* serials);

}  // namespace nerio
