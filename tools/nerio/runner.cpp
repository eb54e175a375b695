#include "tools/nerio/runner.h"

#include <unistd.h>

#include <cstdio>

#include "tools/nerio/dumps.h"

namespace nerio {

namespace {

int ExitStatus(int result) {
    return result == CMD_RESULT_OK ? 0 : result;
}

void PrintLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace

// What an interrupted job may have left behind, for the operator at the terminal.
void SayInterrupted(Kind kind) {
    if (isatty(STDERR_FILENO) != 1) return;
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

int RunOnce(Session& session, Logger& logger, Kind kind) {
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
    if (o.result == CMD_RESULT_COMPARE_FAILED) dumps.Report();
    if (!o.infoText.empty()) std::fputs(o.infoText.c_str(), stdout);
    PrintLine(session.ResultLine(o.result));
    logger.Write(o);
    // A signal during the closing monitor-header write still ends the run as interrupted.
    return g_interrupted ? InterruptedStatus() : ExitStatus(o.result);
}

}  // namespace nerio
