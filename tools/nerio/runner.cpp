#include "tools/nerio/runner.h"

#include <unistd.h>

#include <cstdio>

#include "tools/nerio/dumps.h"

namespace nerio {

namespace {

// Line mode asks whether a PLC is there (one ENQ through the transaction) this often.
constexpr auto kEnquirePollInterval = std::chrono::milliseconds(500);

int ExitStatus(int result) {
    return result == CMD_RESULT_OK ? 0 : result;
}

void PrintLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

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

}  // namespace

int RunOnce(Session& session, Logger& logger, Kind kind) {
    const DumpWatch dumps;
    Outcome o = session.Run(kind);
    if (o.result == 0) {
        logger.Write(o);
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

int RunRepeat(Session& session, Logger& logger, const std::string& port) {
    int downloaded = 0, failed = 0, lastFailure = 0;
    bool firstProbe = true;
    for (;;) {
        PrintLine("Waiting for a PLC on " + port + "...");
        Outcome probe;
        for (;;) {
            probe = session.Run(Kind::Probe);
            if (probe.result == 0 || probe.result == CMD_RESULT_OK) break;
            // A port that never opened is a wrong port; later it is an adapter unplugged.
            if (firstProbe && probe.result == CMD_RESULT_PORT_CLOSED) {
                session.Stop(false);
                session.ReportPortFailure(probe);
                PrintLine(session.ResultLine(probe.result));
                return ExitStatus(probe.result);
            }
            firstProbe = false;
            if (!Pause(kEnquirePollInterval)) break;
        }
        firstProbe = false;
        if (probe.result != CMD_RESULT_OK) break;

        const DumpWatch dumps;
        Outcome o = session.Run(Kind::Download);
        logger.Write(o);
        if (o.result == 0) {
            ++failed;
            lastFailure = InterruptedStatus();
            SayInterrupted(Kind::Download);
            break;
        }
        session.ReportPortFailure(o);
        if (o.result == CMD_RESULT_COMPARE_FAILED) dumps.Report();
        PrintLine(session.ResultLine(o.result));
        if (o.result == CMD_RESULT_OK) {
            ++downloaded;
        } else {
            ++failed;
            lastFailure = o.result;
        }

        PrintLine("Waiting for the PLC to be disconnected...");
        do {
            if (!Pause(kEnquirePollInterval)) break;
            probe = session.Run(Kind::Probe);
        } while (probe.result == CMD_RESULT_OK);
        if (g_interrupted) break;
    }
    session.Stop(true);
    std::printf("%d downloaded, %d failed\n", downloaded, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : lastFailure;
}

}  // namespace nerio
