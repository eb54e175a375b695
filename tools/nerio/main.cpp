// nerio: downloads a program into a PLC, clears its memory or shows its state, from a shell.
// The jobs run on the command pool exactly as the dialog's buttons start them.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    // Info asks the PLC for its family; a downloader that cannot be sound is refused as
    // damaged whatever its family. Their texts are alike in every profile.
    const bool detect = chosen == nullptr && args.verb == "info";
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
        if (int r = LoadJob(image, profile, offset, job); r != 0) return r;
    }
    // A failed compare's dumps go where the user can write, not beside the executable.
    if (std::string reason; takesImage && !UseDumpFolder(args.dumpDir, reason)) {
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

    // Once the image and the log are sound, before the pool starts: the probes leave no port
    // selected behind them.
    if (args.port == "auto") {
        if (int r = ResolveAutoPort(args.port, profile); r != 0) return r;
    }

    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    platform::SetThreadCancelToken(&g_mainCancel);

    // Several ports (or JSON for a line's MES): a supervisor over one nerio per port.
    if (args.verb == "download" && !args.events && (args.ports.size() > 1 || args.json)) {
        return RunStation(args);
    }
    Session session(args, profile, offset, job);
    if (!session.Start()) return CMD_RESULT_COMM_ERROR;
    Logger logger(log, args, profile, job, &image);
    if (args.events) return RunEvents(session, logger, args, job);
    if (args.repeat) {
        LineText text(session, args.port);
        return RunLine(session, logger, text);
    }
    if (args.verb == "verify") return RunVerify(session, logger, job);
    if (args.verb == "read") return RunRead(session, logger, args.outPath);
    Kind kind = args.verb == "download" ? Kind::Download
                : args.verb == "clear"  ? Kind::Clear
                                        : Kind::Info;
    return RunOnce(session, logger, kind);
}
