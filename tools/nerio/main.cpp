// nerio: downloads a program into a PLC, clears its memory or shows its state, from a shell.
// The jobs run on the command pool exactly as the dialog's buttons start them.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "package/package.h"
#include "package/package_inspect.h"
#include "platform/cancel.h"
#include "platform/debuglog.h"
#include "profiles/active.h"
#include "res/string_ids.h"
#include "tools/common/usage.h"
#include "tools/nerio/arguments.h"
#include "tools/nerio/auto_port.h"
#include "tools/nerio/backup.h"
#include "tools/nerio/console.h"
#include "tools/nerio/dumps.h"
#include "tools/nerio/exit_status.h"
#include "tools/nerio/interrupt.h"
#include "tools/nerio/job_input.h"
#include "tools/nerio/events.h"
#include "tools/nerio/job_log.h"
#include "tools/nerio/line_mode.h"
#include "tools/nerio/logger.h"
#include "tools/nerio/port_details.h"
#include "tools/nerio/ports.h"
#include "tools/nerio/runner.h"
#include "tools/nerio/serials.h"
#include "tools/nerio/session.h"
#include "tools/nerio/station.h"

namespace {

using namespace nerio;

// The family whose time-outs (500 ms) wait long enough for any PLC while info reads the
// model word that names the real one.
constexpr const char* kProbeProfile = "fx1n";

int UsageError(const std::string& reason) {
    return tools::UsageError("nerio", reason);
}

int RunPorts(bool all, int offset) {
    std::string dir = nerio::DeviceDirectory();
    std::vector<nerio::PortEntry> ports;
    std::string reason;
    if (!nerio::ListPorts(dir, all, ports, reason)) {
        std::fprintf(stderr, "nerio: cannot read %s: %s\n", dir.c_str(), reason.c_str());
        return kExitNoPortAvailable;
    }
    std::vector<std::string> names;
    size_t width = 0;
    bool anyAvailable = false;
    for (const nerio::PortEntry& p : ports) {
        names.push_back(p.target.empty() ? p.path : p.path + " -> " + p.target);
        width = std::max(width, names.back().size());
        anyAvailable = anyAvailable || p.available;
    }
    // The adapter's USB identity and by-path name, where the system has them.
    std::vector<std::string> details;
    size_t statusWidth = 0;
    for (const nerio::PortEntry& p : ports) {
        details.push_back(nerio::DescribePort(p.path, dir).Text());
        statusWidth = std::max(statusWidth, p.status.size());
    }
    for (size_t i = 0; i < ports.size(); ++i) {
        if (details[i].empty()) {
            std::printf("%-*s  %s\n", static_cast<int>(width), names[i].c_str(),
                        ports[i].status.c_str());
        } else {
            std::printf("%-*s  %-*s  %s\n", static_cast<int>(width), names[i].c_str(),
                        static_cast<int>(statusWidth), ports[i].status.c_str(), details[i].c_str());
        }
    }
    std::fflush(stdout);
    if (anyAvailable) return 0;
    std::fprintf(stderr, "%s\n", Text(kProfileFX2N, IDS_NO_PORT_AVAILABLE, offset).c_str());
    return kExitNoPortAvailable;
}

// A downloader refused before any port was opened still leaves its trace in the log: one
// line for each port its job would have run on, with the refusal as its result.
void LogRefusal(const Arguments& args, const tagProfileTraits& profile, const Image& image,
                const Job& job) {
    if (args.logPath.empty() || job.refusal == Refusal::None) return;
    nerio::JobLog log;
    std::string reason;
    if (!log.Open(args.logPath, reason)) {
        std::fprintf(stderr, "nerio: cannot open log %s: %s\n", args.logPath.c_str(),
                     reason.c_str());
        return;
    }
    Outcome o;
    o.start = std::chrono::system_clock::now();
    if (job.refusal == Refusal::Damaged) {
        o.refused = "damaged";
        o.refusedText = Text(profile, IDS_FILE_DAMAGED, kEnglishOffset);
    } else {
        o.refused = "no-program";
        o.refusedText = "The downloader carries no program";
    }
    std::vector<std::string> ports = args.ports;
    if (ports.empty()) ports.push_back(args.port);
    for (const std::string& port : ports) {
        Arguments one = args;
        one.port = port;
        Logger logger(log, one, profile, job, &image);
        o.job = NewJobId();  // each refused port's line is a job of its own for the auditor
        logger.Write(o);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    std::string error;
    switch (nerio::ParseArguments(argc, argv, args, error)) {
        case nerio::Parsed::Help:
            std::fputs(nerio::kUsage, stdout);
            return 0;
        case nerio::Parsed::Version:
            return tools::PrintVersion("nerio");
        case nerio::Parsed::Error:
            return UsageError(error);
        case nerio::Parsed::Run:
            break;
    }
    // Two jobs on one cable: the second would only find the port busy.
    if (const std::string twice = RepeatedPort(args.ports); !twice.empty()) {
        return UsageError(twice);
    }
    const int offset = LanguageOffset();
    if (args.verb == "ports") return RunPorts(args.all, offset);

    // The profile: --profile, or the one a sealed downloader names in its version block.
    Image image;
    if (!args.image.empty()) {
        if (int r = ReadImage(args.image, image); r != 0) return r;
    }
    const tagProfileTraits* named = image.downloader ? DetectProfile(image.bytes) : nullptr;
    if (args.profile != nullptr && named != nullptr && args.profile != named) {
        return UsageError("--profile " + std::string(args.profile->key) + ", but " + args.image +
                          " is a downloader for " + named->key);
    }
    if (args.profile == nullptr) args.profile = named;
    const tagProfileTraits* chosen = args.profile;
    // Info and read ask the PLC for its family; a downloader that cannot be sound is refused as
    // damaged whatever its family. Their texts are alike in every profile.
    const bool detect = chosen == nullptr && (args.verb == "info" || args.verb == "read");
    const bool takesImage = args.verb == "download" || args.verb == "verify";
    const bool refuse = chosen == nullptr && takesImage && image.downloader && !image.sealed;
    if (detect || refuse) chosen = FindProfile(kProbeProfile);
    if (chosen == nullptr) {
        return UsageError(args.image.empty() ? "missing --profile"
                                             : "missing --profile: " + args.image +
                                                   " is not a downloader that names its profile");
    }
    const tagProfileTraits& profile = *chosen;
    // The debug log is for a debugger; a shell user sees only the results.
    if (std::getenv("NERIO_DEBUG") == nullptr) platform::SetDebugSink([](const std::wstring&) {});

    Job job;
    if (takesImage) {
        if (int r = LoadJob(image, profile, offset, job); r != 0) {
            LogRefusal(args, profile, image, job);
            return r;
        }
    }
    // A failed compare's dumps go where the user can write, not beside the executable.
    if (std::string reason; takesImage && !FindDumpFolder(args.dumpDir, args.dumpFolder, reason)) {
        return UsageError("--dump-dir " + args.dumpDir + ": " + reason);
    }
    nerio::JobLog log;
    if (!args.logPath.empty()) {
        std::string reason;
        if (!log.Open(args.logPath, reason)) {
            std::fprintf(stderr, "nerio: cannot open log %s: %s\n", args.logPath.c_str(),
                         reason.c_str());
            return kExitCannotLog;
        }
    }

    // The list hands out the numbers here, to every line of a station.
    SerialList serials;
    SerialSource* source = nullptr;
    if (!args.serialsPath.empty()) {
        std::string reason;
        if (!serials.Load(args.serialsPath, args.logPath, reason)) {
            return UsageError("--serials " + args.serialsPath + ": " + reason);
        }
        if (serials.UsedUp()) {
            return UsageError("--serials " + args.serialsPath + ": every number is used, up to " +
                              serials.Resumed() + " in " + args.logPath);
        }
        source = &serials;
        // Where the list goes on; on stderr, so that stdout stays the events with --json.
        std::fprintf(stderr, "nerio: serial numbers from %s: %s next, %zu left\n",
                     args.serialsPath.c_str(), serials.Next().c_str(), serials.Left());
    }

    // Once the image and the log are sound, before the pool starts: the probes leave no port
    // selected behind them.
    if (args.port == "auto") {
        if (int r = ResolveAutoPort(args.port, profile); r != 0) return r;
    }

    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    platform::SetThreadCancelToken(&g_mainStop.Token());

    // Several ports (or JSON for a line's MES): a line per port, all in this process.
    if (args.verb == "download" && (args.ports.size() > 1 || args.json)) {
        return RunStation(StationJob{args, profile, job, image, log},
                          source != nullptr ? &serials : nullptr);
    }
    // A single download takes its number now, before the port is opened.
    if (source == &serials && !args.repeat && serials.Take(args.serial)) {
        source = nullptr;
    }
    Session session(args, profile, offset, job);
    if (!session.Start()) return CMD_RESULT_COMM_ERROR;
    Logger logger(log, args, profile, job, &image);
    if (args.repeat) {
        LineText text(session, args.port, args.serialsPath);
        return RunLine(session, logger, text, source);
    }
    if (args.verb == "verify") return RunVerify(session, logger, job);
    if (args.verb == "read") return RunRead(session, logger, args.outPath);
    Kind kind = args.verb == "download" ? Kind::Download
                : args.verb == "clear"  ? Kind::Clear
                                        : Kind::Info;
    return RunOnce(session, logger, kind);
}
