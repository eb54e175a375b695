// fxsim: runs a simulated PLC on a pty (or a serial device) until SIGTERM or SIGINT.
#include "tools/fxsim/fxsim.h"

#include <getopt.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/usage.h"

namespace {

// The text that -h and --help print to stdout before main exits 0.
const char kUsage[] =
    "usage: fxsim --profile fx1s|fx1n|fx2n (--link PATH | --device DEV) [--model N]\n"
    "             [--d8003 N] [--running] [--load FILE] [--pace] [--turnaround MS]\n"
    "             [--transcript FILE] [--dump FILE] [--control PATH]\n"
    "             [--fault FAULT]...\n"
    "       fxsim --help | --version\n";

// Every command-line problem in this file returns through here, and main passes the status
// straight out.
int Usage(const std::string& why) {
    return tools::UsageError("fxsim", why);
}

// Accepts only a whole decimal word. An empty string (end == s) is refused, as is trailing text
// such as "12ms", or a value outside -2147483647..2147483647. "65536" passes here, and TakeNumber
// then refuses it for --model.
bool ToInt(const char* s, int* out) {
    char* end = nullptr;
    // strtol sets errno only on overflow, so a stale value from an earlier call would otherwise
    // refuse a good number.
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno != 0 || *end != '\0' || end == s || v < -2147483647L || v > 2147483647L) return false;
    *out = static_cast<int>(v);
    return true;
}

// Codes start at 256 so that none can equal a short option character, or the ':' and '?' that
// getopt_long also returns. ParseCommandLine relies on optopt >= 256 to tell a known long flag
// from an unknown word.
enum Option {
    kProfile = 256,
    kLink,
    kDevice,
    kModel,
    kD8003,
    kRunning,
    kLoad,
    kPace,
    kTurnaround,
    kTranscript,
    kDump,
    kControl,
    kFault,
    kVersion,
    kHelp,
};

// getopt_long returns each entry's val as the Option code for that flag. The null entry at the end
// marks where the table stops.
const struct option kOptions[] = {
    {"profile", required_argument, nullptr, kProfile},
    {"link", required_argument, nullptr, kLink},
    {"device", required_argument, nullptr, kDevice},
    {"model", required_argument, nullptr, kModel},
    {"d8003", required_argument, nullptr, kD8003},
    {"running", no_argument, nullptr, kRunning},
    {"load", required_argument, nullptr, kLoad},
    {"pace", no_argument, nullptr, kPace},
    {"turnaround", required_argument, nullptr, kTurnaround},
    {"transcript", required_argument, nullptr, kTranscript},
    {"dump", required_argument, nullptr, kDump},
    {"control", required_argument, nullptr, kControl},
    {"fault", required_argument, nullptr, kFault},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// The command line once read; the files are opened only after it is whole.
struct Command {
    fxsim::Options opt;
    // ParseCommandLine refuses to go on unless some --profile parsed. A repeated --profile simply
    // parses again into opt.profile.
    bool haveProfile = false;
    // Empty means the flag was not given; a repeated flag keeps its last value. Exactly one of
    // link and device must be non-empty.
    std::string link, device, transcript, dump, control, load;
    // --fault may repeat; main applies the faults in command-line order, each through sim.Control.
    std::vector<std::string> faults;
};

// A number flag's value within [low, high]; false when it is none.
bool TakeNumber(const char* value, int low, int high, int* out) {
    // ToInt runs first, so *out may already hold an out-of-range value when this returns false.
    // Callers stop at a usage error then.
    return ToInt(value, out) && *out >= low && *out <= high;
}

// One flag with its value; "" or the problem with it.
std::string TakeFlag(int flag, const char* value, Command& cmd) {
    fxsim::Options& opt = cmd.opt;
    // Profile and number flags are checked here, and --fault collects its values. Every other code
    // that reaches this function carries a text value.
    switch (flag) {
        case kProfile:
            cmd.haveProfile = fxsim::ParseProfile(value, &opt.profile);
            return cmd.haveProfile ? "" : "bad profile " + std::string(value);
        case kModel:
            return TakeNumber(value, 0, 65535, &opt.model) ? "" : "bad --model";
        case kD8003:
            return TakeNumber(value, 0, 65535, &opt.d8003) ? "" : "bad --d8003";
        case kTurnaround:
            // Any non-negative int is taken, so --turnaround 0 is allowed.
            return TakeNumber(value, 0, 2147483647, &opt.turnaroundMs) ? "" : "bad --turnaround";
        case kFault:
            cmd.faults.push_back(value);
            return "";
    }
    // Anything not caught above falls through to control. A new Option that takes a value
    // therefore needs its own case in the switch, or it would overwrite --control.
    std::string* text = flag == kLink         ? &cmd.link
                        : flag == kDevice     ? &cmd.device
                        : flag == kLoad       ? &cmd.load
                        : flag == kTranscript ? &cmd.transcript
                        : flag == kDump       ? &cmd.dump
                                              : &cmd.control;
    *text = value;
    return "";
}

// Reads argv into cmd; -1 to go on, or the exit status of --help, --version or a usage error.
int ParseCommandLine(int argc, char** argv, Command& cmd) {
    // Keeps getopt_long silent, so each problem is reported once, through Usage, in this tool's
    // words.
    opterr = 0;
    // before keeps optind as it was ahead of each call, so RefusedWord can find the unknown word
    // even after getopt_long has moved past it. The leading ':' in ":h" makes a missing value
    // return ':' instead of '?'.
    for (int before = optind, c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;
         before = optind) {
        switch (c) {
            case 'h':
            case kHelp:
                std::fputs(kUsage, stdout);
                return 0;
            case kVersion:
                return tools::PrintVersion("fxsim");
            case kRunning:
                cmd.opt.running = true;
                // Flags without a value skip TakeFlag, whose switch has no case for them.
                continue;
            case kPace:
                cmd.opt.pace = true;
                continue;
            case ':':
                return Usage(tools::FlagName(kOptions, optopt) + " needs a value");
            case '?':
                // For a known long flag given a value it does not take, as in --running=1, optopt
                // holds its code of 256 or more. Anything else counts as an unknown flag.
                if (optopt >= 256)
                    return Usage(tools::FlagName(kOptions, optopt) + " takes no value");
                return Usage("unknown flag " + tools::RefusedWord(argv, before));
        }
        // Every other code carries optarg. The first problem TakeFlag reports ends parsing.
        if (std::string problem = TakeFlag(c, optarg, cmd); !problem.empty()) return Usage(problem);
    }
    // With glibc's argument permutation, positional words end up after the flags, so optind points
    // at the first of them.
    if (optind < argc) return Usage("unexpected argument " + std::string(argv[optind]));
    if (!cmd.haveProfile) return Usage("--profile is required");
    // The test fails both when both are empty and when both are set. --link a --device b gives
    // false == false; neither flag gives true == true.
    if (cmd.link.empty() == cmd.device.empty())
        return Usage("give exactly one of --link and --device");
    // -1 means go on; every status returned above is 0 or more.
    return -1;
}

// The --load file's bytes; false after saying why it cannot be read.
bool ReadLoad(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fxsim: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // istreambuf_iterator copies every byte, including whitespace and NULs, into opt.load. An
    // empty file gives an empty load.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The program area as --dump keeps it; false after saying why it cannot be written.
bool WriteDump(const fxsim::Simulator& sim, const std::string& path) {
    std::vector<uint8_t> area = sim.ProgramArea();
    FILE* f = std::fopen(path.c_str(), "wb");
    // ok is false when fopen failed or fwrite came up short. The area's size alone sets the dump's
    // length, and an empty area writes an empty file.
    bool ok = f && std::fwrite(area.data(), 1, area.size(), f) == area.size();
    if (!ok)
        std::fprintf(stderr, "fxsim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    if (f) std::fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Command cmd;
    // A status of 0 or more means --help, --version or a usage error has already ended the run.
    if (int status = ParseCommandLine(argc, argv, cmd); status >= 0) return status;
    fxsim::Options& opt = cmd.opt;
    const std::string &link = cmd.link, &device = cmd.device, &transcript = cmd.transcript,
                      &dump = cmd.dump, &control = cmd.control, &load = cmd.load;
    const std::vector<std::string>& faults = cmd.faults;
    // The load is read before the Simulator is built, because it travels inside the Options the
    // Simulator is constructed from.
    if (!load.empty() && !ReadLoad(load, opt.load)) return 1;

    // Signals are taken by sigwait below; block them before any thread starts.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    // Threads started later inherit this mask. SIGINT and SIGTERM therefore stay pending for the
    // sigwait below, rather than ending the process or reaching a serving thread.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    fxsim::Simulator sim(opt);
    // Each --fault becomes the control command "fault " plus its text. Any reply other than "ok"
    // is a usage error naming that fault, and it comes before any line or file is opened.
    for (const std::string& f : faults) {
        std::string r = sim.Control("fault " + f);
        if (r != "ok") return Usage("--fault " + f + ": " + r);
    }
    if (!transcript.empty()) {
        int err = 0;
        if (!sim.StreamTranscript(transcript, &err)) {
            std::fprintf(stderr, "fxsim: cannot write %s: %s\n", transcript.c_str(),
                         std::strerror(err));
            return 1;
        }
    }
    std::unique_ptr<fxsim::PtyServer> pty;
    std::unique_ptr<fxsim::DeviceServer> dev;
    // ParseCommandLine guaranteed exactly one of link and device, so exactly one of pty and dev is
    // made.
    if (!link.empty()) {
        pty.reset(new fxsim::PtyServer(sim, link));
        if (!pty->Ok()) {
            std::fprintf(stderr, "fxsim: %s\n", pty->Error().c_str());
            return 1;
        }
        std::fprintf(stderr, "fxsim: %s on %s -> %s\n", fxsim::ProfileName(opt.profile),
                     link.c_str(), pty->SlavePath().c_str());
    } else {
        dev.reset(new fxsim::DeviceServer(sim, device));
        if (!dev->Ok()) {
            std::fprintf(stderr, "fxsim: %s\n", dev->Error().c_str());
            return 1;
        }
        std::fprintf(stderr, "fxsim: %s on %s\n", fxsim::ProfileName(opt.profile), device.c_str());
    }
    std::unique_ptr<fxsim::ControlServer> ctl;
    if (!control.empty()) {
        ctl.reset(new fxsim::ControlServer(sim, control));
        if (!ctl->Ok()) {
            std::fprintf(stderr, "fxsim: control: %s\n", ctl->Error().c_str());
            return 1;
        }
        std::fprintf(stderr, "fxsim: control on %s -> %s\n", control.c_str(),
                     ctl->SlavePath().c_str());
    }

    int sig = 0;
    // This blocks until SIGINT or SIGTERM is pending. Resetting the servers runs their
    // destructors, which stop and join each serving thread. Only then is the simulator read for
    // the dump and the summary.
    sigwait(&sigs, &sig);
    ctl.reset();
    pty.reset();
    dev.reset();

    // The summary is printed even when the dump fails; only the exit status, 1, tells of the
    // failed dump.
    int rc = dump.empty() || WriteDump(sim, dump) ? 0 : 1;
    std::printf("%s\n", sim.Summary().c_str());
    return rc;
}
