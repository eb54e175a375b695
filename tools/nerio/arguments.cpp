/*
 * Parses nerio's command line with getopt_long into an Arguments, then checks that the combination
 * makes sense. ParseArguments hands each plain word to TakeWord, which fills the verb, then the
 * image, then one surplus slot. Each flag that takes a value goes through TakeValue, which uses
 * StringFlag to pick the field it lands in. Every flag seen is recorded by name, and once argv is
 * used up CheckVerb tests the verb, the flags it allows, the words it needs and the flags that
 * exclude each other, returning Run or Error with one line of reason. TakeValue and the loop both
 * read getopt's globals optarg and optind, so TakeValue is only meaningful inside that loop.
 */
#include "tools/nerio/arguments.h"

#include <getopt.h>

#include <cstring>
#include <set>

#include "tools/common/usage.h"

namespace nerio {

// The text printed for --help; the verbs and the flags each one takes should be kept in step with
// kVerbs, FlagApplies and CheckVerb, which are what actually decide.
const char kUsage[] =
    "usage: nerio download [--profile P] --port PORT... [--verify] [--repeat]\n"
    "                      [--json] [--log FILE] [--serials FILE] IMAGE\n"
    "       nerio verify   [--profile P] --port PORT [--log FILE] IMAGE\n"
    "       nerio read     [--profile P] --port PORT --out FILE [--log FILE]\n"
    "       nerio clear    [--profile P] --port PORT [--log FILE] [IMAGE]\n"
    "       nerio info     [--profile P] --port PORT [--log FILE] [IMAGE]\n"
    "       nerio ports    [--all]\n"
    "       nerio --help | --version\n"
    "\n"
    "Runs the downloader's jobs on a serial port, on the same commands as the\n"
    "dialog. verify reads the PLC's parameter block and program and compares them\n"
    "with IMAGE; read saves them as a memory image. Neither stops, writes or\n"
    "restarts the PLC.\n"
    "  --profile P     fx1s, fx1n or fx2n; may be left out when IMAGE is a sealed\n"
    "                  downloader, and for info and read (the model word tells)\n"
    "  --port PORT     a device path (/dev/ttyUSB0) or COM<n>; download takes\n"
    "                  several, one job each, all at once (the station); auto: the\n"
    "                  only available port where a PLC answers an ENQ\n"
    "  --verify        read the program back and compare it after the download\n"
    "  --repeat        line mode: wait for a PLC, download, wait until it is\n"
    "                  unplugged, and again, until Ctrl-C\n"
    "  --json          download: one JSON object per event on stdout, for a MES\n"
    "  --log FILE      append one CSV line per job to FILE (- for stdout)\n"
    "  --operator NAME the operator, for the log\n"
    "  --serial TEXT   the unit's serial number, for the log (one job only)\n"
    "  --serials FILE  download: serial numbers, one a line, each for the next job\n"
    "                  to start, never twice; a restart goes on after the last one\n"
    "                  the log holds\n"
    "  --dump-dir DIR  where a failed compare leaves RamPlc.xbin and RamPrj.xbin\n"
    "                  (default: the current folder)\n"
    "  --out FILE      read: the memory image to write\n"
    "  --all           ports: also list ttyS ports with no device behind them\n"
    "IMAGE is a sealed downloader (Nerio2N.exe) or a copy of PLC memory from 0x8000\n"
    "(the 92-byte parameter block, then the program).\n"
    "Exit status: 0 done; 2..12 the result code (3 time-out, 4 port not opened or\n"
    "not a serial device, 10 wrong model, 11 write-protected, ...); 20 damaged\n"
    "package or a downloader without a program; 64 bad command line; 65 unreadable\n"
    "image; 73 log or --out not writable, or a log of another format; 130\n"
    "interrupted (Ctrl-C); 143 terminated (SIGTERM).\n";

namespace {

// kVerbList is only the text put into error messages, so it must name the same verbs as kVerbs.
const char* const kVerbs[] = {"download", "verify", "read", "clear", "info", "ports"};
const char kVerbList[] = "(download, verify, read, clear, info, ports)";

// Exact, case-sensitive match, so "Download" is an unknown command.
bool IsVerb(const std::string& word) {
    for (const char* v : kVerbs)
        if (word == v) return true;
    return false;
}

// The verbs each flag serves.
bool FlagApplies(const std::string& flag, const std::string& verb) {
    // Flags are compared by the names tools::FlagName builds from kOptions, the same names
    // ParseArguments puts into the given set, so these spellings must match kOptions.
    if (flag == "--verify" || flag == "--repeat") return verb == "download";
    if (flag == "--json" || flag == "--serials") return verb == "download";
    if (flag == "--all") return verb == "ports";
    if (flag == "--out") return verb == "read";
    if (flag == "--dump-dir") return verb == "download" || verb == "verify";
    // Every flag not named above ends up here; --help and --version return before they are
    // recorded, so they never reach this check.
    return verb != "ports";  // --profile, --port, --log, --operator, --serial
}

// Codes start at 256 so none can collide with 'h', with 1 (a plain word in "-" mode) or with ':'
// (a missing value), which getopt_long also returns.
enum Option {
    kProfile = 256,
    kPort,
    kLog,
    kVerify,
    kRepeat,
    kAll,
    kVersion,
    kHelp,
    kOut,
    kDumpDir,
    kOperator,
    kSerial,
    kJson,
    kSerials
};

// A null flag pointer makes getopt_long return val, one of the Option codes; the all-zero entry
// ends its table.
const struct option kOptions[] = {
    {"profile", required_argument, nullptr, kProfile},
    {"port", required_argument, nullptr, kPort},
    {"log", required_argument, nullptr, kLog},
    {"verify", no_argument, nullptr, kVerify},
    {"repeat", no_argument, nullptr, kRepeat},
    {"all", no_argument, nullptr, kAll},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, kHelp},
    {"out", required_argument, nullptr, kOut},
    {"dump-dir", required_argument, nullptr, kDumpDir},
    {"operator", required_argument, nullptr, kOperator},
    {"serial", required_argument, nullptr, kSerial},
    {"json", no_argument, nullptr, kJson},
    {"serials", required_argument, nullptr, kSerials},
    {nullptr, 0, nullptr, 0},
};

// kProfile is handled in TakeValue before it gets here, and the default covers kLog. A repeated
// flag overwrites its field, so the last one wins.
std::string& StringFlag(int flag, Arguments& args) {
    switch (flag) {
        case kPort:
            return args.port;
        case kOut:
            return args.outPath;
        case kDumpDir:
            return args.dumpDir;
        case kOperator:
            return args.operatorName;
        case kSerial:
            return args.serial;
        case kSerials:
            return args.serialsPath;
        default:
            return args.logPath;
    }
}

// A flag with a value; false with the reason when the value is missing or not a profile.
bool TakeValue(int flag, char** argv, Arguments& args, std::string& error) {
    // getopt_long hands a required value the following word even when that word is a flag, so
    // "--port --verify" would set port to "--verify"; the empty test catches "--port=".
    const std::string name = tools::FlagName(kOptions, flag);
    // A port, a profile or a file never starts with "--": that is the next flag.
    const bool nextFlag =
        tools::ValueIsNextWord(optarg, argv, optind) && std::strncmp(optarg, "--", 2) == 0;
    if (optarg[0] == '\0' || nextFlag) {
        error = name + " needs a value";
        return false;
    }
    // The profile name is resolved at once, so an unknown one fails before later words are read.
    if (flag == kProfile) {
        args.profile = FindProfile(optarg);
        if (args.profile == nullptr) {
            error = std::string("unknown profile ") + optarg + " (" + ProfileKeyList() + ")";
            return false;
        }
    } else {
        StringFlag(flag, args) = optarg;
        // args.port keeps only the last --port, which is enough for CheckVerb's presence test;
        // ports keeps every one, for the station and the several-port rule.
        if (flag == kPort) args.ports.push_back(optarg);
    }
    return true;
}

// The checks once every word is read: the verb, the flags it takes, the words it needs.
Parsed CheckVerb(const Arguments& args, const std::set<std::string>& given,
                 const std::string& extra, std::string& error) {
    // The checks run in this order and stop at the first failure, so only one reason is ever
    // reported.
    if (args.verb.empty()) {
        error = std::string("missing command ") + kVerbList;
        return Parsed::Error;
    }
    if (!IsVerb(args.verb)) {
        error = "unknown command " + args.verb + " " + kVerbList;
        return Parsed::Error;
    }
    for (const std::string& flag : given) {
        if (!FlagApplies(flag, args.verb)) {
            error = flag + " does not apply to " + args.verb;
            return Parsed::Error;
        }
    }
    // For ports and read the image slot is itself surplus. For example, "nerio read x" stores "x"
    // as image and is refused, while for the other verbs only a third word is.
    const bool noImage = args.verb == "ports" || args.verb == "read";
    const std::string& surplus = noImage ? args.image : extra;
    if (!surplus.empty()) {
        error = "unexpected argument " + surplus;
        return Parsed::Error;
    }
    // ports needs no port; everything below applies to the verbs that talk to a PLC.
    if (args.verb == "ports") return Parsed::Run;
    if (args.port.empty()) {
        error = "missing --port PORT";
        return Parsed::Error;
    }
    if ((args.verb == "download" || args.verb == "verify") && args.image.empty()) {
        error = args.verb + " needs an IMAGE";
        return Parsed::Error;
    }
    if (args.verb == "read" && args.outPath.empty()) {
        error = "missing --out FILE";
        return Parsed::Error;
    }
    // One job per port only works for download; verify, read, clear and info each expect a single
    // PLC.
    if (args.ports.size() > 1 && args.verb != "download") {
        error = "only download takes several --port";
        return Parsed::Error;
    }
    // One number on many units would be worse than none.
    if (!args.serial.empty() && !args.serialsPath.empty()) {
        error = "--serial and --serials exclude each other";
        return Parsed::Error;
    }
    // --repeat runs job after job, so a single serial would be logged against each of them.
    if (!args.serial.empty() && (args.ports.size() > 1 || args.repeat)) {
        error = "--serial names one unit; with several --port or --repeat give --serials FILE";
        return Parsed::Error;
    }
    // The events and the log's lines would share stdout, and a MES reads only JSON there.
    if (args.json && args.logPath == "-") {
        error = "--json and --log - both write to stdout; give --log a file";
        return Parsed::Error;
    }
    return Parsed::Run;
}

// The slots fill in order, so "nerio IMG download" takes IMG as the verb and fails as an unknown
// command. A fourth word is not stored, since the third one already fails CheckVerb.
void TakeWord(const std::string& word, Arguments& args, std::string& extra) {
    if (args.verb.empty()) {
        args.verb = word;
    } else if (args.image.empty()) {
        args.image = word;
    } else if (extra.empty()) {
        extra = word;
    }
}

}  // namespace

Parsed ParseArguments(int argc, char** argv, Arguments& args, std::string& error) {
    std::set<std::string> given;
    std::string extra;
    // Stops getopt from printing its own messages; missing values and unknown flags come back as
    // ':' and '?' and are reported in error instead.
    opterr = 0;
    // "-" first: the words come in their order, the verb among the flags wherever it stands.
    for (int before = optind, c; (c = getopt_long(argc, argv, "-:h", kOptions, nullptr)) != -1;
         before = optind) {
        switch (c) {
            // continue skips the insert into given, because a plain word is not a flag.
            case 1:
                TakeWord(optarg, args, extra);
                continue;
            case 'h':
            case kHelp:
                // Help returns even after an unknown verb or a bad later word, but an error in an
                // earlier flag has already returned.
                return Parsed::Help;
            case kVersion:
                return Parsed::Version;
            case kProfile:
            case kPort:
            case kLog:
            case kOut:
            case kDumpDir:
            case kOperator:
            case kSerial:
            case kSerials:
                if (!TakeValue(c, argv, args, error)) return Parsed::Error;
                break;
            case kVerify:
                args.verify = true;
                break;
            case kRepeat:
                args.repeat = true;
                break;
            case kAll:
                args.all = true;
                break;
            case kJson:
                args.json = true;
                break;
            // optopt holds the Option code of the flag whose value was missing.
            case ':':
                error = tools::FlagName(kOptions, optopt) + " needs a value";
                return Parsed::Error;
            default:
                // Also reached for '?', which getopt_long returns for an unknown flag.
                error = "unknown flag " + tools::RefusedWord(argv, before);
                return Parsed::Error;
        }
        // A set, so a repeated flag is recorded once; a repeated --verify or --json has no further
        // effect.
        given.insert(tools::FlagName(kOptions, c));
    }
    // In "-" mode getopt_long stops only at "--". The words after it are taken here as plain
    // words, so "nerio download -- -x" uses "-x" as the image.
    for (int i = optind; i < argc; ++i) TakeWord(argv[i], args, extra);
    return CheckVerb(args, given, extra, error);
}

}  // namespace nerio
