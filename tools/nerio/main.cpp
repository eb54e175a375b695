// nerio: downloads a program into a PLC, clears its memory or shows its state, from a shell.
// The jobs run on the command pool exactly as the dialog's buttons start them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "package/package.h"
#include "package/package_inspect.h"
#include "platform/cancel.h"
#include "platform/debuglog.h"
#include "platform/platform.h"
#include "profiles/active.h"
#include "res/catalogue.h"
#include "res/string_ids.h"
#include "tools/common/usage.h"
#include "tools/nerio/arguments.h"
#include "tools/nerio/auto_port.h"
#include "tools/nerio/console.h"
#include "tools/nerio/dumps.h"
#include "tools/nerio/exit_status.h"
#include "tools/nerio/interrupt.h"
#include "tools/nerio/job_input.h"
#include "tools/nerio/events.h"
#include "commands/job_log.h"
#include "tools/nerio/line_mode.h"
#include "tools/nerio/logger.h"
#include "tools/nerio/port_details.h"
#include "tools/nerio/read.h"
#include "tools/nerio/ports.h"
#include "tools/nerio/runner.h"
#include "commands/serials.h"
#include "tools/nerio/session.h"
#include "tools/nerio/station.h"
#include "tools/nerio/verify.h"

namespace {

using namespace nerio;

// The family whose time-outs (500 ms) wait long enough for any PLC while info reads the
// model word that names the real one.
constexpr const char* kProbeProfile = "fx1n";

int UsageError(const std::string& reason) {
    return tools::UsageError("nerio", reason);
}

// download and verify take an image; the other commands need none.
bool TakesImage(const Arguments& args) {
    return args.verb == "download" || args.verb == "verify";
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
    nerio::JobLogFile log;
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
        JobLogger logger(log, one, profile, job, &image);
        o.job = NewJobId();  // each refused port's line is a job of its own for the auditor
        logger.Write(o);
    }
}

// NERIO_TURNAROUND_MS: a slower PLC or adapter than the waits allow for; unset or empty keeps
// them. False when it is set to anything but a number of ms in range.
bool SetTurnaroundFromEnvironment(Arguments& args) {
    constexpr unsigned long kMaxTurnaroundMs = 10000;
    const char* text = std::getenv("NERIO_TURNAROUND_MS");
    if (text == nullptr || *text == '\0') return true;
    char* end = nullptr;
    errno = 0;
    const unsigned long ms = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || *text == '-' || ms > kMaxTurnaroundMs) return false;
    args.turnaroundMs = static_cast<uint32_t>(ms);
    return true;
}

// The profile: --profile, or the one a sealed downloader names in its version block. Null,
// with the exit status in status, when neither names one the command can run with.
const tagProfileTraits* ChooseProfile(Arguments& args, const Image& image, int& status) {
    const tagProfileTraits* named = image.downloader ? DetectProfile(image.bytes) : nullptr;
    if (args.profile != nullptr && named != nullptr && args.profile != named) {
        status = UsageError("--profile " + std::string(args.profile->key) + ", but " + args.image +
                            " is a downloader for " + named->key);
        return nullptr;
    }
    if (args.profile == nullptr) args.profile = named;
    const tagProfileTraits* chosen = args.profile;
    // Info and read ask the PLC for its family; a downloader that cannot be sound is refused as
    // damaged whatever its family. Their texts are alike in every profile.
    const bool detect = chosen == nullptr && (args.verb == "info" || args.verb == "read");
    const bool refuse = chosen == nullptr && TakesImage(args) && image.downloader && !image.sealed;
    if (detect || refuse) chosen = FindProfile(kProbeProfile);
    if (chosen == nullptr) {
        status = UsageError(args.image.empty() ? "missing --profile"
                                               : "missing --profile: " + args.image +
                                                     " is not a downloader that names its profile");
    }
    return chosen;
}

// Where the jobs take their serial numbers: the list, which hands them out here, to every
// line of a station; none without --serials. 0, or the exit status of a list that cannot be
// used.
int ChooseSerials(const Arguments& args, SerialList& serials, SerialSource*& source) {
    source = nullptr;
    if (args.serialsPath.empty()) return 0;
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
    return 0;
}

// What the command needs besides its arguments, once each part is found sound.
struct Prepared {
    const tagProfileTraits* profile = nullptr;
    int offset = 0;
    Image image;
    Job job;
    nerio::JobLogFile log;
    SerialList serials;
    SerialSource* source = nullptr;
};

// The image, the profile, the job, the dump folder, the log and the serial numbers, in this
// order: 0, or the exit status of the first that is not sound.
int Prepare(Arguments& args, Prepared& p) {
    if (!args.image.empty()) {
        if (int r = ReadImage(args.image, p.image); r != 0) return r;
    }
    int status = 0;
    p.profile = ChooseProfile(args, p.image, status);
    if (p.profile == nullptr) return status;
    if (!SetTurnaroundFromEnvironment(args)) {
        return UsageError("NERIO_TURNAROUND_MS: 0 to 10000 ms");
    }
    // The debug log is for a debugger; a shell user sees only the results.
    if (std::getenv("NERIO_DEBUG") == nullptr) platform::SetDebugSink([](const std::wstring&) {});
    if (TakesImage(args)) {
        if (int r = LoadJob(p.image, *p.profile, p.offset, p.job); r != 0) {
            LogRefusal(args, *p.profile, p.image, p.job);
            return r;
        }
    }
    // A failed compare's dumps go where the user can write, not beside the executable.
    if (std::string reason;
        TakesImage(args) && !FindDumpFolder(args.dumpDir, args.dumpFolder, reason)) {
        return UsageError("--dump-dir " + args.dumpDir + ": " + reason);
    }
    if (std::string reason; !args.logPath.empty() && !p.log.Open(args.logPath, reason)) {
        std::fprintf(stderr, "nerio: cannot open log %s: %s\n", args.logPath.c_str(),
                     reason.c_str());
        return kExitCannotLog;
    }
    if (int r = ChooseSerials(args, p.serials, p.source); r != 0) return r;
    // Once the image and the log are sound, before the pool starts: the probes leave no port
    // selected behind them.
    if (args.port == "auto") return ResolveAutoPort(args.port, *p.profile);
    return 0;
}

// The command on its port (or ports), with the interrupt in place.
int RunCommand(Arguments& args, Prepared& p) {
    // Several ports (or JSON for a line's MES): a line per port, all in this process.
    if (args.verb == "download" && (args.ports.size() > 1 || args.json)) {
        return RunStation(StationJob{args, *p.profile, p.job, p.image, p.log},
                          p.source != nullptr ? &p.serials : nullptr);
    }
    // A single download takes its number now, before the port is opened.
    if (p.source == &p.serials && !args.repeat && p.serials.Take(args.serial)) {
        p.source = nullptr;
    }
    Session session(args, *p.profile, p.offset, p.job);
    if (!session.Start()) return CMD_RESULT_COMM_ERROR;
    JobLogger logger(p.log, args, *p.profile, p.job, &p.image);
    if (args.repeat) {
        LineText text(session, args.port, args.serialsPath);
        return RunLine(session, logger, text, p.source);
    }
    if (args.verb == "verify") return RunVerify(session, logger, p.job);
    if (args.verb == "read") return RunRead(session, logger, args.outPath);
    Kind kind = args.verb == "download" ? Kind::Download
                : args.verb == "clear"  ? Kind::Clear
                                        : Kind::Info;
    return RunOnce(session, logger, kind);
}

}  // namespace

int main(int argc, char** argv) {
    platform::PrepareConsoleOutput();
    // UTF-8 on every system, so that a file in a Chinese folder is found; getopt permutes them.
    std::vector<std::string> utf8 = platform::CommandLineArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& a : utf8) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    Arguments args;
    std::string error;
    switch (nerio::ParseArguments(static_cast<int>(utf8.size()), pointers.data(), args, error)) {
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
    Prepared p;
    p.offset = LanguageOffset();
    if (args.verb == "ports") return RunPorts(args.all, p.offset);
    if (int r = Prepare(args, p); r != 0) return r;
    InstallInterrupt();
    return RunCommand(args, p);
}
