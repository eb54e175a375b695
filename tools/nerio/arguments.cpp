#include "tools/nerio/arguments.h"

#include <cstring>
#include <set>

namespace nerio {

const char kUsage[] =
    "usage: nerio download [--profile P] --port PORT [--verify] [--repeat] [--log FILE] IMAGE\n"
    "       nerio clear    [--profile P] --port PORT [--log FILE] [IMAGE]\n"
    "       nerio info     [--profile P] --port PORT [--log FILE] [IMAGE]\n"
    "       nerio ports    [--all]\n"
    "       nerio --help | --version\n"
    "\n"
    "Runs the downloader's jobs on a serial port, on the same commands as the dialog.\n"
    "  --profile P   fx1s, fx1n or fx2n; may be left out when IMAGE is a sealed downloader,\n"
    "                and for info, which takes the family from the PLC's model word\n"
    "  --port PORT   a device path (/dev/ttyUSB0) or COM<n>\n"
    "  --verify      read the program back and compare it after the download\n"
    "  --repeat      line mode: wait for a PLC, download, wait until it is unplugged, and\n"
    "                again, until Ctrl-C\n"
    "  --log FILE    append one CSV line per job to FILE\n"
    "  --all         ports: also list ttyS ports with no device behind them\n"
    "IMAGE is a sealed downloader (Nerio2N.exe) or a copy of PLC memory from 0x8000\n"
    "(the 92-byte parameter block, then the program).\n"
    "Exit status: 0 done, 2..12 the result code (3 time-out, 4 port not opened or not a\n"
    "serial device, 10 wrong model, 11 write-protected, ...), 20 damaged package or a\n"
    "downloader without a program, 64 bad command line, 65 unreadable image, 73 log not\n"
    "writable, 130 interrupted (Ctrl-C), 143 terminated (SIGTERM).\n";

namespace {

const char* const kVerbs[] = {"download", "clear", "info", "ports"};

bool IsVerb(const std::string& word) {
    for (const char* v : kVerbs)
        if (word == v) return true;
    return false;
}

// The verbs each flag serves.
bool FlagApplies(const std::string& flag, const std::string& verb) {
    if (flag == "--verify" || flag == "--repeat") return verb == "download";
    if (flag == "--all") return verb == "ports";
    return verb != "ports";  // --profile, --port, --log
}

}  // namespace

Parsed ParseArguments(int argc, char** argv, Arguments& args, std::string& error) {
    std::set<std::string> given;
    std::string extra;
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool isFlag = !onlyPositional && arg.size() > 1 && arg[0] == '-';
        if (!isFlag) {
            if (args.verb.empty()) {
                args.verb = arg;
            } else if (args.image.empty()) {
                args.image = arg;
            } else if (extra.empty()) {
                extra = arg;
            }
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") return Parsed::Help;
        if (arg == "--version") return Parsed::Version;

        std::string name = arg, value;
        bool hasValue = false;
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (name == "--profile" || name == "--port" || name == "--log") {
            if (!hasValue) {
                // A port, a profile or a file never starts with "--": that is the next flag.
                if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) {
                    error = name + " needs a value";
                    return Parsed::Error;
                }
                value = argv[++i];
            }
            if (value.empty()) {
                error = name + " needs a value";
                return Parsed::Error;
            }
            if (name == "--profile") {
                args.profile = FindProfile(value.c_str());
                if (args.profile == nullptr) {
                    error = "unknown profile " + value + " (fx1s, fx1n, fx2n)";
                    return Parsed::Error;
                }
            } else if (name == "--port") {
                args.port = value;
            } else {
                args.logPath = value;
            }
        } else if (name == "--verify" && !hasValue) {
            args.verify = true;
        } else if (name == "--repeat" && !hasValue) {
            args.repeat = true;
        } else if (name == "--all" && !hasValue) {
            args.all = true;
        } else {
            error = "unknown flag " + arg;
            return Parsed::Error;
        }
        given.insert(name);
    }

    if (args.verb.empty()) {
        error = "missing command (download, clear, info, ports)";
        return Parsed::Error;
    }
    if (!IsVerb(args.verb)) {
        error = "unknown command " + args.verb + " (download, clear, info, ports)";
        return Parsed::Error;
    }
    for (const std::string& flag : given) {
        if (!FlagApplies(flag, args.verb)) {
            error = flag + " does not apply to " + args.verb;
            return Parsed::Error;
        }
    }
    const std::string& surplus = args.verb == "ports" ? args.image : extra;
    if (!surplus.empty()) {
        error = "unexpected argument " + surplus;
        return Parsed::Error;
    }
    if (args.verb == "ports") return Parsed::Run;
    if (args.port.empty()) {
        error = "missing --port PORT";
        return Parsed::Error;
    }
    if (args.verb == "download" && args.image.empty()) {
        error = "download needs an IMAGE";
        return Parsed::Error;
    }
    return Parsed::Run;
}

}  // namespace nerio
