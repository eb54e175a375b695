/*
 * Finishes single jobs. The session runs one job, and its result decides what the operator sees,
 * what is logged and the exit status. A result of 0 means the job was interrupted: it is logged,
 * the closing line is printed and the interrupted status returned, without stopping the session.
 * Otherwise the session is stopped, port failures are reported, and the result line is printed and
 * logged; a signal that arrived meanwhile still makes the exit status interrupted. ReadEnded does
 * the same for reading jobs but hands a successful read back to its caller.
 */
#include "tools/nerio/runner.h"

#include <cstdio>

#include "link/result_codes.h"
#include "platform/platform.h"
#include "tools/nerio/dumps.h"
#include "tools/nerio/exit_status.h"

namespace nerio {

void PrintLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    // Flushing at once keeps a piped stdout from holding lines back.
    std::fflush(stdout);
}

std::vector<uint8_t> MemoryImage(const std::vector<uint8_t>& params,
                                 const std::vector<uint8_t>& program) {
    std::vector<uint8_t> out = params;
    // A block of p bytes and a program of q bytes give p + q bytes, with the program starting at
    // offset p.
    out.insert(out.end(), program.begin(), program.end());
    return out;
}

bool ReadEnded(Session& session, JobLogger& logger, const Outcome& o, int& status) {
    if (o.result == 0) {
        logger.Write(o);
        PrintLine(session.InterruptedLine(o));
        status = InterruptedStatus();
        return true;
    }
    session.Stop(false);
    session.ReportPortFailure(o);
    // On success nothing is printed or logged here, and status is left untouched: the caller does
    // both.
    if (o.result == CMD_RESULT_OK) return false;
    PrintLine(session.ResultLine(o.result));
    logger.Write(o);
    status = Interrupted() ? InterruptedStatus() : ExitStatus(o.result);
    return true;
}

// What an interrupted job may have left behind, for the operator at the terminal.
void SayInterrupted(Kind kind) {
    // No hint is given when stderr is not a terminal, for example when it is piped to a file.
    if (!platform::IsTerminal(platform::Stream::Error)) return;
    std::fflush(stdout);
    if (kind == Kind::Download) {
        std::fputs(
            "nerio: interrupted: the PLC may be stopped with part of the program; "
            "download again\n",
            stderr);
    } else if (kind == Kind::Clear) {
        std::fputs("nerio: interrupted: the PLC's memory may be partly cleared; clear again\n",
                   stderr);
    }
}

int RunOnce(Session& session, JobLogger& logger, Kind kind) {
    // The watch is set up before the job runs, so Report can later show a failed compare's dumps.
    const DumpWatch dumps(session.Line());
    Outcome o = session.Run(kind);
    if (o.result == 0) {
        logger.Write(o);
        // The job's closing line, as every job has one; the terminal's hint follows.
        PrintLine(session.InterruptedLine(o));
        SayInterrupted(kind);
        return InterruptedStatus();
    }
    session.Stop(false);
    session.ReportPortFailure(o);
    // Dumps are reported only for a failed compare.
    if (o.result == CMD_RESULT_COMPARE_FAILED) dumps.Report();
    // Any info text comes before the closing result line.
    if (!o.infoText.empty()) std::fputs(o.infoText.c_str(), stdout);
    PrintLine(session.ResultLine(o.result));
    logger.Write(o);
    // A signal during the closing monitor-header write still ends the run as interrupted.
    return Interrupted() ? InterruptedStatus() : ExitStatus(o.result);
}

}  // namespace nerio
