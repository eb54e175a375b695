/*
 * Runs the read command. The session reads the PLC, and ReadEnded ends an interrupted or failed
 * read. A successful read that holds a program is saved at outPath as the parameter block followed
 * by the program, then logged.
 */
#include "tools/nerio/read.h"

#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "tools/nerio/exit_status.h"
#include "tools/nerio/runner.h"

namespace nerio {

int RunRead(Session& session, JobLogger& logger, const std::string& outPath) {
    Outcome o = session.Run(Kind::Read);
    if (int status = 0; ReadEnded(session, logger, o, status)) return status;
    if (o.program.empty()) {
        // Size class 0: an image of the block alone is nothing a download takes back.
        std::fflush(stdout);
        std::fprintf(stderr, "nerio: the PLC's parameter block names no program (size class 0)\n");
        // Forcing a failure code makes both the log line and the exit status show that nothing was
        // saved.
        o.result = CMD_RESULT_COMM_ERROR;
        logger.Write(o);
        return ExitStatus(o.result);
    }
    const std::vector<uint8_t> image = MemoryImage(o.params, o.program);
    if (!platform::WriteNewFile(platform::FromUtf8(outPath), image.data(), image.size())) {
        const int err = platform::LastErrorCode();
        std::fflush(stdout);
        std::fprintf(stderr, "nerio: cannot write %s: %s\n", outPath.c_str(),
                     platform::ErrorText(err).c_str());
        // A failed save returns without writing a log line.
        return kExitCannotLog;
    }
    std::printf("Saved %zu bytes (size class %u) to %s\n", image.size(), o.params[0],
                outPath.c_str());
    PrintLine(session.ResultLine(o.result));
    logger.Write(o);
    // A signal that came during the save still ends the run as interrupted.
    return Interrupted() ? InterruptedStatus() : 0;
}

}  // namespace nerio
