// The station's soak: N simulated PLCs behind one nerio station in line mode. Behind each port
// a unit goes on the cable with a fault drawn from a seeded generator, its verdict is checked
// against the simulated PLC's memory, it comes off the cable and the next one goes on. At the
// end Ctrl-C, then the log, the tally and the exit status are checked against the verdicts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The slowest verdict allowed, from the unit going on the cable, on unpaced PLCs.
constexpr double kDefaultBound = 15.0;
// No verdict, or no return to waiting, within this long is a hang.
constexpr double kDefaultHang = 180.0;
// A control reply from fxsim; it answers at once unless it is wedged.
constexpr auto kControlWait = std::chrono::seconds(10);
// fxsim saying its links are made.
constexpr auto kStartWait = std::chrono::seconds(30);
// nerio ending after Ctrl-C (it promises two seconds; ASan and a loaded machine slow it).
constexpr auto kExitWait = std::chrono::seconds(30);
// Between two looks at whether a child has ended.
constexpr auto kExitLook = std::chrono::milliseconds(20);
// The main loop looks at the time-outs at least this often.
constexpr int kTickMs = 500;

// The image is kParams parameter bytes followed by kProgram program bytes, 92 + 4000 = 4092 in
// all; MakeImage puts kSizeClass in its first byte.
constexpr size_t kParams = 92;
constexpr int kSizeClass = 2;  // 4000 program bytes: what every profile takes
constexpr size_t kProgram = 2000 * kSizeClass;
// Read-back peeks the image from 8000 hex, so the program part begins 92 (5C hex) bytes in, at
// 805C; the compare fault picks a cell from 805C to 805C+3999.
constexpr unsigned kProgramBase = 0x805C;
// Requests of a clean job (ENQ, checks, stop, parameters, program, read-back, run): a fault
// drawn at one of the first kJobRequests hits the job itself, not the wait after it.
constexpr int kJobRequests = 130;

// splitmix64: the same draws from the same seed on every platform.
struct Rng {
    uint64_t s;
    // Each call advances the state by a constant step and mixes it, so the seed alone determines
    // the whole stream.
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Between includes both ends: Between(2, 130) is 2 + Below(129), so 2 to 130.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
};

// Healthy and Transient units must pass, and a Fatal one must fail, as OnVerdict checks.
enum class Kind { Healthy, Transient, Fatal };

// weight is how many cards of the class each Deck turn holds; with every class allowed a turn has
// 3 + 11 = 14 cards.
struct FaultClass {
    const char* name;
    Kind kind;
    int weight;
};

const FaultClass kClasses[] = {
    {"none", Kind::Healthy, 3},     {"nak", Kind::Transient, 1},    {"drop", Kind::Transient, 1},
    {"badsum", Kind::Transient, 1}, {"nonhex", Kind::Transient, 1}, {"late", Kind::Transient, 1},
    {"silent", Kind::Fatal, 1},     {"compare", Kind::Fatal, 1},    {"protected", Kind::Fatal, 1},
    {"model", Kind::Fatal, 1},      {"refused", Kind::Fatal, 1},    {"pull", Kind::Fatal, 1},
};

// model is the number Draw gives a unit for the model fault when it is another profile's.
struct Profile {
    const char* name;
    int model;
};
const Profile kProfiles[] = {{"fx1s", 22100}, {"fx1n", 26100}, {"fx2n", 24100}};

struct Args {
    int ports = 8;
    int units = 500;
    uint64_t seed = 0;
    bool seedGiven = false;
    double bound = kDefaultBound;
    double hang = kDefaultHang;
    std::string profile = "fx2n";
    std::set<std::string> classes;
    // keep leaves the work folder in place even after a passing run.
    bool keep = false;
    // Both paths come from the build; execv runs them as given, with no PATH search.
    std::string nerio = NERIO_PROGRAM;
    std::string fxsim = FXSIM_PROGRAM;
};

const char kUsage[] =
    "usage: soak [--ports N] [--units N] [--seed N] [--bound S] [--hang S]\n"
    "            [--profile fx1s|fx1n|fx2n] [--faults CLASS,...] [--keep]\n"
    "            [--nerio PATH] [--fxsim PATH]\n"
    "fault classes: none nak drop badsum nonhex late silent compare protected model\n"
    "               refused pull\n";

// One planned unit: plug is sent as a control command before the cable goes on, and fault after it
// when not empty.
struct Unit {
    int port = 0;
    int index = 0;  // on its port, from 1
    std::string cls;
    Kind kind = Kind::Healthy;
    std::string plug;   // the unit command
    std::string fault;  // the fault command, or ""
    bool running = false;
};

// result is the code that came with FAIL; it counts only when pass is false.
struct Verdict {
    int port = 0;
    bool pass = false;
    int result = 0;
};

// Counts over the whole run; any error count above zero fails the soak.
struct Figures {
    int pass = 0, fail = 0;
    int falseSuccess = 0, falseFailure = 0, hangs = 0, fatalPassed = 0, strayVerdicts = 0;
    int tornEvents = 0;
    double slowest = 0;
    std::string slowestWhat;
    std::map<std::string, std::vector<int>> perClass;  // pass, fail, slowest (ms)
};

// The programs started, so that a soak that gives up leaves none behind.
std::vector<pid_t> g_children;

// Exits with 2, not the 1 of a finished soak that failed, after killing every child started so far
// so that no fxsim or nerio outlives it.
[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "soak: %s\n", why.c_str());
    for (pid_t pid : g_children) kill(pid, SIGKILL);
    std::exit(2);
}

// Reads errno at once, so it must be called straight after the failing call, before anything else
// can change errno.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The whole string must be a number within lo..hi; empty text, trailing characters or an
// out-of-range value give false and leave out untouched.
bool ParseNumber(const char* s, double lo, double hi, double* out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s, &end);
    if (errno || end == s || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

Args ParseArgs(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string f = argv[i];
        // --help prints the usage and exits 0 before any later flag is looked at.
        if (f == "--help" || f == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (f == "--keep") {
            a.keep = true;
            continue;
        }
        // Every other flag takes the next argument as its value, even one that starts with --.
        if (i + 1 >= argc) Die(f + " needs a value\n" + kUsage);
        const char* v = argv[++i];
        double n = 0;
        // A value ParseNumber refuses falls through to the last else and ends the run, just as an
        // unknown flag does.
        if (f == "--ports" && ParseNumber(v, 1, 64, &n)) {
            a.ports = static_cast<int>(n);
        } else if (f == "--units" && ParseNumber(v, 1, 1e6, &n)) {
            a.units = static_cast<int>(n);
        } else if (f == "--seed") {
            char* end = nullptr;
            a.seed = std::strtoull(v, &end, 10);
            if (*v == '\0' || *end) Die("bad --seed " + std::string(v));
            a.seedGiven = true;
        } else if (f == "--bound" && ParseNumber(v, 0.1, 1e5, &n)) {
            a.bound = n;
        } else if (f == "--hang" && ParseNumber(v, 1, 1e5, &n)) {
            a.hang = n;
        } else if (f == "--profile") {
            a.profile = v;
        } else if (f == "--faults") {
            std::string list = v;
            // Splits at commas and keeps empty pieces: "nak,drop" gives nak and drop, while "nak,"
            // also gives an empty name, which the check below refuses.
            for (size_t at = 0; at <= list.size();) {
                size_t comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                a.classes.insert(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else if (f == "--nerio") {
            a.nerio = v;
        } else if (f == "--fxsim") {
            a.fxsim = v;
        } else {
            Die("bad flag or value: " + f + " " + v + "\n" + kUsage);
        }
    }
    // Class names and the profile are checked only after all flags are read, so their order on the
    // command line does not matter.
    for (const std::string& c : a.classes) {
        bool known = false;
        for (const FaultClass& k : kClasses) known = known || c == k.name;
        if (!known) Die("unknown fault class " + c + "\n" + kUsage);
    }
    bool knownProfile = false;
    for (const Profile& p : kProfiles) knownProfile = knownProfile || a.profile == p.name;
    if (!knownProfile) Die("unknown profile " + a.profile);
    return a;
}

// --- Child processes --------------------------------------------------------------------

// Starts argv with stdout and stderr as given (-1: this process's own); its pid.
pid_t Spawn(const std::vector<std::string>& argv, int out, int err, const std::string& cwd) {
    // In the child, a failure to change folder or to exec ends it with _exit(127), which WaitExit
    // passes on as 127.
    pid_t pid = fork();
    if (pid < 0) Die(Errno("fork"));
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        // Ignored signals stay ignored across execv, and main ignores SIGPIPE; both are put back
        // to default so the child reacts normally, including to the SIGINT sent to nerio.
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        std::vector<char*> v;
        for (const std::string& s : argv) v.push_back(const_cast<char*>(s.c_str()));
        v.push_back(nullptr);
        execv(v[0], v.data());
        _exit(127);
    }
    // Recorded for Die, which kills every pid listed here.
    g_children.push_back(pid);
    return pid;
}

// The exit status as a shell gives it; -1 when it did not end within limit.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    // Polls with WNOHANG instead of blocking so that the limit holds; a limit of 0 is a single
    // look.
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // As a shell reports it: a normal exit gives its code, a signal 128 plus its number, so
        // SIGKILL gives 137.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // r < 0 also covers a child already reaped by an earlier call.
        if (r < 0 || Clock::now() >= end) return -1;
        // Nothing to wait on but the child's end: a short nap between looks.
        std::this_thread::sleep_for(kExitLook);
    }
}

// Reads fd until text has come; false when it ended or limit ran out first.
bool WaitForText(int fd, const std::string& text, std::chrono::milliseconds limit,
                 std::string* got) {
    // Searches everything gathered so far, including what got held on entry, so a match split
    // across reads is found; on failure got keeps what arrived.
    const Clock::time_point end = Clock::now() + limit;
    while (got->find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // The time left is worked out again on each pass, so the limit covers the whole wait and
        // not each read.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[512];
        const ssize_t r = read(fd, buf, sizeof buf);
        // read returning 0 is end of file: every writer has closed its end.
        if (r <= 0) return false;
        got->append(buf, static_cast<size_t>(r));
    }
    return true;
}

// --- One simulated PLC and its control channel --------------------------------------------

class Plc {
  public:
    // Each PLC gets its own link and control paths in the work folder, named by its index n.
    void Start(const Args& args, const std::string& dir, int n) {
        link = dir + "/plc" + std::to_string(n);
        control = dir + "/ctl" + std::to_string(n);
        int err[2];
        // O_CLOEXEC keeps this pipe out of later children; if nerio or another fxsim held the
        // write end, Stop's read to end of file would run out its whole limit.
        if (pipe2(err, O_CLOEXEC) != 0) Die(Errno("pipe2"));
        const std::string out = dir + "/fxsim" + std::to_string(n) + ".out";
        int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (outFd < 0) Die(Errno("open " + out));
        m_pid = Spawn({args.fxsim, "--profile", args.profile, "--link", link, "--control", control},
                      outFd, err[1], "");
        close(outFd);
        // The parent's copy of the write end must close, or the read end could never reach end of
        // file.
        close(err[1]);
        m_err = err[0];
        std::string said;
        // The control path opens only after fxsim says it is listening, so its stderr is read up
        // to that text first.
        if (!WaitForText(m_err, "control on", kStartWait, &said))
            Die("fxsim for " + link + " did not start: " + said);
        m_ctl = open(control.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_ctl < 0) Die(Errno("open " + control));
        // When the control end is a terminal, raw mode keeps the line discipline from echoing or
        // translating bytes, so replies arrive as fxsim wrote them.
        termios t{};
        if (tcgetattr(m_ctl, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(m_ctl, TCSANOW, &t);
        }
    }

    // The reply to one control command, without its closing "." line.
    std::string Ask(const std::string& command) {
        // One line per command; the reply ends with a line holding only a dot, and the 3
        // characters of "\n.\n" are cut off, so "ok\n.\n" gives "ok".
        const std::string line = command + "\n";
        if (write(m_ctl, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            Die(Errno("control " + control));
        std::string got;
        if (!WaitForText(m_ctl, "\n.\n", kControlWait, &got))
            Die("no reply from " + control + " to " + command);
        return got.substr(0, got.size() - 3);
    }

    // Any reply but ok ends the whole soak, because the unit would not be set up as drawn.
    void Must(const std::string& command) {
        const std::string r = Ask(command);
        if (r != "ok") Die(control + ": " + command + ": " + r);
    }

    // Ends it; what it said on stderr after its start-up lines.
    std::string Stop() {
        // Control is closed first, then SIGTERM and a wait of up to kExitWait for the process.
        if (m_ctl >= 0) close(m_ctl);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            WaitExit(m_pid, kExitWait);
        }
        std::string said;
        if (m_err >= 0) {
            // Never found: reads to the end, which came with the program's.
            WaitForText(m_err, std::string(1, '\0'), kExitWait, &said);
            close(m_err);
        }
        // Cleared so that a second Stop does nothing.
        m_ctl = m_err = -1;
        m_pid = 0;
        return said;
    }

    std::string link, control;

  private:
    pid_t m_pid = 0;
    int m_ctl = -1;
    int m_err = -1;
};

// --- The draws ------------------------------------------------------------------------------

std::vector<uint8_t> MakeImage(Rng& rng) {
    // Random bytes from the images generator; only the first byte is set on purpose, to
    // kSizeClass.
    std::vector<uint8_t> image(kParams + kProgram);
    for (uint8_t& b : image) b = static_cast<uint8_t>(rng.Next());
    image[0] = kSizeClass;
    return image;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) Die("cannot write " + path);
}

std::string Hex(unsigned v, int digits) {
    char buf[16];
    // Upper-case hex padded with zeros to digits places: Hex(0x5C, 4) gives 005C and Hex(10, 2)
    // gives 0A.
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

// The fault classes in turns: each turn holds every class as often as its weight, shuffled,
// so that a short run meets every class too.
class Deck {
  public:
    // With --faults only the named classes get cards; that list is never empty after ParseArgs, so
    // every turn holds at least one card.
    explicit Deck(const Args& args) {
        for (const FaultClass& c : kClasses) {
            if (!args.classes.empty() && !args.classes.count(c.name)) continue;
            for (int i = 0; i < c.weight; ++i) m_cards.push_back(&c);
        }
        // Starting m_next at the end makes the first Deal shuffle.
        m_next = m_cards.size();
    }
    const FaultClass& Deal(Rng& rng) {
        if (m_next == m_cards.size()) {
            // Each card i, from the last down, swaps with a card drawn from 0..i; the draws come
            // from the same generator as the units.
            for (size_t i = m_cards.size() - 1; i > 0; --i)
                std::swap(m_cards[i],
                          m_cards[static_cast<size_t>(rng.Below(static_cast<int>(i + 1)))]);
            m_next = 0;
        }
        return *m_cards[m_next++];
    }

  private:
    std::vector<const FaultClass*> m_cards;
    size_t m_next;
};

// The draws come in a set order (running, memory, k, then the class's extras), so a seed gives the
// same units; adding or moving a draw changes every unit after it.
Unit Draw(Rng& rng, const FaultClass& cls, const Args& args, const std::string& dir, int port,
          int index) {
    Unit u;
    u.port = port;
    u.index = index;
    u.cls = cls.name;
    u.kind = cls.kind;
    u.running = rng.Below(2) == 1;
    // What the unit holds already: nothing, an older program, or this very one.
    static const char* const kMemory[] = {"empty", "load old.bin", "load image.bin"};
    std::string memory = kMemory[rng.Below(3)];
    // substr(5) drops "load ", so "load old.bin" becomes "load <dir>/old.bin".
    if (memory != "empty") memory = "load " + dir + "/" + memory.substr(5);
    u.plug = "unit " + memory + (u.running ? " running" : " stopped");
    // Request 1 is the enquiry that finds the unit; the job's own start at 2.
    const int k = rng.Between(2, kJobRequests);
    const std::string& c = u.cls;
    // These faults hit request k, one of the job's requests from 2 to kJobRequests.
    if (c == "nak" || c == "drop" || c == "badsum" || c == "nonhex") {
        u.fault = "fault " + c + " " + std::to_string(k);
    } else if (c == "late") {
        u.fault = "fault late " + std::to_string(k) + " " + std::to_string(rng.Between(300, 900));
    } else if (c == "silent") {
        u.fault = "fault silent-after " + std::to_string(k - 1);
    } else if (c == "compare") {
        // kProgramBase plus 0..3999 stays inside the program part of the image, written as four
        // hex digits.
        const unsigned cell = kProgramBase + static_cast<unsigned>(rng.Below(kProgram));
        u.fault = "fault badcell " + Hex(cell, 4);
    } else if (c == "protected") {
        u.plug += " d8003 10";
    } else if (c == "model") {
        // others holds the two other profiles' models and 0, three entries for Below(3), since the
        // profile was checked to be one of the three.
        std::vector<int> others;
        for (const Profile& p : kProfiles)
            if (args.profile != p.name) others.push_back(p.model);
        others.push_back(0);
        u.plug += " model " + std::to_string(others[static_cast<size_t>(rng.Below(3))]);
    } else if (c == "refused") {
        // Protection from 805C or from 8000, either up to FFFF.
        u.fault = rng.Below(2) ? "fault protect 805C FFFF" : "fault protect 8000 FFFF";
    } else if (c == "pull") {
        u.fault = "fault pull " + std::to_string(k) + " " + std::to_string(rng.Between(0, 1500));
    }
    return u;
}

std::string Describe(const Unit& u) {
    // substr(6) drops "fault ", so a unit reads like plc3 unit 7 (nak: nak 45, running); classes
    // with no fault command show only their name.
    return "plc" + std::to_string(u.port) + " unit " + std::to_string(u.index) + " (" + u.cls +
           (u.fault.empty() ? "" : ": " + u.fault.substr(6)) + (u.running ? ", running" : "") + ")";
}

// --- nerio's events and log -----------------------------------------------------------------

// The fields of one flat JSON object, values as text (strings unescaped, the rest as written);
// nested values are kept as written. False when the line is no whole object.
bool ParseEvent(const std::string& s, std::map<std::string, std::string>* out) {
    // Walks s with the one index i, shared by the two helpers below.
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    };
    auto string = [&](std::string* v) {
        if (i >= s.size() || s[i] != '"') return false;
        for (++i; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                ++i;
                const char e = s[i];
                if (e == 'u') {
                    *v += '?';
                    i += 4;
                    continue;
                }
                *v += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                continue;
            }
            *v += s[i];
        }
        // Running off the end before the closing quote means the line was cut short.
        if (i >= s.size()) return false;
        ++i;
        return true;
    };
    skipSpace();
    if (i >= s.size() || s[i] != '{') return false;
    ++i;
    for (;;) {
        skipSpace();
        if (i < s.size() && s[i] == '}') break;
        std::string key, value;
        if (!string(&key)) return false;
        skipSpace();
        if (i >= s.size() || s[i] != ':') return false;
        ++i;
        skipSpace();
        if (i < s.size() && s[i] == '"') {
            if (!string(&value)) return false;
        } else {
            // A bare value runs to the next comma or closing bracket at its own level; brackets
            // inside nested values raise depth, so their commas stay in the value.
            int depth = 0;
            const size_t from = i;
            for (; i < s.size(); ++i) {
                const char c = s[i];
                if (c == '{' || c == '[') ++depth;
                // A closing bracket at depth 0 belongs to the enclosing object: it ends the value
                // and is left for the check below.
                if ((c == '}' || c == ']') && depth-- == 0) break;
                if (c == ',' && depth == 0) break;
            }
            value = s.substr(from, i - from);
            while (!value.empty() && value.back() == ' ') value.pop_back();
        }
        (*out)[key] = value;
        skipSpace();
        if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
        }
        if (i < s.size() && s[i] == '}') break;
        return false;
    }
    // Steps past the closing brace; only blanks may follow, so two objects run together on one
    // line count as torn.
    ++i;
    skipSpace();
    return i == s.size();
}

// One CSV record from text at pos (quoted fields, doubled quotes); false at the end.
bool CsvRecord(const std::string& text, size_t* pos, std::vector<std::string>* fields,
               bool* whole) {
    // A quote switches quoted mode, in which commas and line ends are data and a doubled quote is
    // one quote.
    fields->clear();
    if (*pos >= text.size()) return false;
    std::string f;
    bool quoted = false;
    size_t i = *pos;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                f += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                f += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields->push_back(f);
            f.clear();
        } else if (c == '\n') {
            // A line end outside quotes ends the record; a \r outside quotes is dropped, so CRLF
            // lines read the same.
            break;
        } else if (c != '\r') {
            f += c;
        }
    }
    // whole is false when the text ran out before a line end, which marks a last line cut short.
    fields->push_back(f);
    *whole = i < text.size();  // ended by its line end
    *pos = i + 1;
    return true;
}

struct LogCheck {
    int lines = 0, torn = 0, missing = 0, repeated = 0;
    int unitsMissing = 0, unitsRepeated = 0;
    int ok = 0, failed = 0;
    std::string problem;  // the file itself could not be read as a log
};

// Reads the whole log, finds its columns by header name, then checks the unit numbers for gaps and
// repeats and each port's results against the verdicts from the events.
LogCheck CheckLog(const std::string& path, const std::vector<Verdict>& verdicts,
                  const std::vector<std::string>& links) {
    LogCheck c;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A three-byte mark at the start of the file is dropped, so the header's first name compares
    // equal.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    size_t pos = 0;
    std::vector<std::string> header, f;
    bool whole = false;
    if (!CsvRecord(text, &pos, &header, &whole)) {
        c.problem = "empty log";
        return c;
    }
    std::map<std::string, size_t> col;
    for (size_t i = 0; i < header.size(); ++i) col[header[i]] = i;
    for (const char* need : {"port", "result", "unit"}) {
        if (!col.count(need)) {
            c.problem = std::string("no ") + need + " column";
            return c;
        }
    }
    std::map<std::string, std::vector<int>> logged;  // results per port, in file order
    std::map<long, int> units;
    while (CsvRecord(text, &pos, &f, &whole)) {
        ++c.lines;
        // A record cut short, or with a field count unlike the header's, is torn and left out of
        // every other count.
        if (!whole || f.size() != header.size()) {
            ++c.torn;
            continue;
        }
        const std::string& result = f[col["result"]];
        // 1 is a pass and any other value a failure code, matching how a Verdict is turned into
        // one number below.
        const int r = result == "1" ? 1 : std::atoi(result.c_str());
        (r == 1 ? c.ok : c.failed) += 1;
        logged[f[col["port"]]].push_back(r);
        ++units[std::atol(f[col["unit"]].c_str())];
    }
    // units is ordered by number, so gaps show as jumps: numbers 1, 2, 4, 4 give 1 missing (3) and
    // 1 repeated.
    long expect = 1;
    for (const auto& [unit, times] : units) {
        if (unit >= expect) c.unitsMissing += static_cast<int>(unit - expect);
        c.unitsRepeated += times - 1;
        expect = unit + 1;
    }
    // Each port's verdicts, in order, against its lines.
    for (size_t p = 0; p < links.size(); ++p) {
        std::vector<int> said;
        for (const Verdict& v : verdicts)
            if (v.port == static_cast<int>(p)) said.push_back(v.pass ? 1 : v.result);
        const std::vector<int>& got = logged[links[p]];
        // Compares the common prefix: said 1,3,1 against got 1,5,1 gives same = 1, so 2 missing
        // and 2 repeated; a log that merely stops early gives missing only.
        size_t same = 0;
        while (same < said.size() && same < got.size() && said[same] == got[same]) ++same;
        c.missing += static_cast<int>(said.size() - same);
        c.repeated += static_cast<int>(got.size() - same);
    }
    return c;
}

// --- The run ---------------------------------------------------------------------------------

enum class State { Waiting, On, Done, Dead };

// One PLC's progress: next is the index of the unit on the cable or the one to plug next.
struct Port {
    Plc plc;
    std::vector<Unit> units;
    size_t next = 0;
    State state = State::Waiting;
    Clock::time_point since;  // when the state began (On: the unit went on the cable)
};

class Soak {
  public:
    explicit Soak(const Args& args) : m_args(args) {}

    int Run();

  private:
    void Plug(Port& p);
    void OnEvent(const std::map<std::string, std::string>& e);
    void OnVerdict(int index, bool pass, int result);
    void CheckTimes();
    void Report(const std::string& what) { std::printf("  %s\n", what.c_str()); }
    bool AllIdle() const;

    const Args& m_args;
    std::string m_dir;
    std::vector<uint8_t> m_image;
    std::vector<Port> m_ports;
    // Maps each fxsim link path, as nerio names the port in its events, to its index in m_ports.
    std::map<std::string, int> m_byLink;
    std::vector<Verdict> m_verdicts;
    std::map<std::string, std::map<std::string, std::string>> m_ends;  // port ("" total)
    Figures m_fig;
    int m_done = 0;
};

// The unit and its fault are set before the cable goes on, so nerio never meets the unit without
// its fault; since is taken before cable on so the time covers the whole connection.
void Soak::Plug(Port& p) {
    const Unit& u = p.units[p.next];
    p.plc.Must(u.plug);
    if (!u.fault.empty()) p.plc.Must(u.fault);
    p.since = Clock::now();
    p.plc.Must("cable on");
    p.state = State::On;
}

// Done and Dead are final; any port still Waiting or On keeps the run going.
bool Soak::AllIdle() const {
    for (const Port& p : m_ports)
        if (p.state != State::Done && p.state != State::Dead) return false;
    return true;
}

void Soak::OnVerdict(int index, bool pass, int result) {
    Port& p = m_ports[static_cast<size_t>(index)];
    // A verdict with no unit on the cable is still kept in m_verdicts, so the log and exit checks
    // still expect it.
    if (p.state != State::On) {
        ++m_fig.strayVerdicts;
        Report("a verdict with no unit on the cable: plc" + std::to_string(index) +
               (pass ? " PASS" : " FAIL " + std::to_string(result)));
        m_verdicts.push_back({index, pass, result});
        return;
    }
    // The time is read before cable off, so the control round trip is not counted.
    const double took = Seconds(Clock::now() - p.since).count();
    p.plc.Must("cable off");
    const Unit& u = p.units[p.next];
    m_verdicts.push_back({index, pass, result});
    ++m_done;
    (pass ? m_fig.pass : m_fig.fail) += 1;
    std::vector<int>& per = m_fig.perClass[u.cls];
    // A new class entry starts empty; resize gives pass, fail and slowest-ms slots at zero.
    per.resize(3);
    per[pass ? 0 : 1] += 1;
    per[2] = std::max(per[2], static_cast<int>(took * 1000));
    if (took > m_fig.slowest) {
        m_fig.slowest = took;
        m_fig.slowestWhat = Describe(u);
    }
    const std::string verdict = pass ? "PASS" : "FAIL " + std::to_string(result);
    if (pass) {
        const std::string want = [&] {
            std::string h;
            for (uint8_t b : m_image) h += Hex(b, 2);
            return h;
        }();
        // The whole image is read back from 8000 and compared with the expected hex; a pass is
        // false when the PLC holds anything else, or when a unit that was running is left in STOP.
        const std::string held = p.plc.Ask("peek 8000 " + std::to_string(m_image.size()));
        // rfind at 0 tests whether the state reply begins with STOP.
        const bool stopped = p.plc.Ask("state").rfind("STOP", 0) == 0;
        if (held != want || (u.running && stopped)) {
            ++m_fig.falseSuccess;
            Report("false success: " + Describe(u) +
                   (held != want ? ": the PLC does not hold the image" : ": left in STOP"));
        } else if (u.kind == Kind::Fatal) {
            ++m_fig.fatalPassed;
            Report("a fatal fault that passed: " + Describe(u));
        }
    } else if (u.kind != Kind::Fatal) {
        // A failed unit whose fault is healthy or transient should have passed.
        ++m_fig.falseFailure;
        Report("false failure: " + Describe(u) + ": " + verdict);
    }
    if (took > m_args.bound)
        Report("slow verdict: " + Describe(u) + ": " + verdict + " after " +
               std::to_string(took).substr(0, 5) + " s");
    // A progress line every 50 finished units.
    if (m_done % 50 == 0) {
        std::printf("%d units: PASS %d, FAIL %d\n", m_done, m_fig.pass, m_fig.fail);
        std::fflush(stdout);
    }
    // Waiting restarts since, so CheckTimes also catches a port that nerio never brings back to
    // waiting.
    ++p.next;
    p.state = State::Waiting;
    p.since = Clock::now();
}

void Soak::OnEvent(const std::map<std::string, std::string>& e) {
    auto field = [&](const char* k) {
        auto it = e.find(k);
        return it == e.end() ? std::string() : it->second;
    };
    const std::string state = field("state");
    const std::string port = field("port");
    // End events are kept before the port lookup because the total comes with port "", which
    // m_byLink never holds.
    if (state == "end") {
        m_ends[port] = e;
        return;
    }
    auto it = m_byLink.find(port);
    // Events for ports not started here are ignored.
    if (it == m_byLink.end()) return;
    Port& p = m_ports[static_cast<size_t>(it->second)];
    if (state == "PASS" || state == "FAIL") {
        OnVerdict(it->second, state == "PASS", std::atoi(field("result").c_str()));
    } else if (state == "waiting" && p.state == State::Waiting) {
        // A waiting event plugs the next unit only from Waiting, so a repeated waiting while a
        // unit is On does nothing.
        if (p.next < p.units.size()) {
            Plug(p);
        } else {
            p.state = State::Done;
        }
    }
}

void Soak::CheckTimes() {
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < m_ports.size(); ++i) {
        Port& p = m_ports[i];
        // Done and Dead ports have no clock running.
        if (p.state != State::On && p.state != State::Waiting) continue;
        if (Seconds(now - p.since).count() <= m_args.hang) continue;
        ++m_fig.hangs;
        // A hung unit is taken off and skipped so the port goes on; a port that never returns to
        // waiting becomes Dead, which still lets AllIdle come true.
        if (p.state == State::On) {
            Report("hang: no verdict for " + Describe(p.units[p.next]));
            p.plc.Must("cable off");
            ++p.next;
            p.state = State::Waiting;
            p.since = now;
        } else {
            Report("hang: plc" + std::to_string(i) + " not waiting for a PLC again");
            p.state = State::Dead;
        }
    }
}

int Soak::Run() {
    const Clock::time_point started = Clock::now();
    uint64_t seed = m_args.seed;
    // Without --seed the clock gives one below 1000000007; it is printed so the run can be
    // repeated.
    if (!m_args.seedGiven)
        seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
               1000000007ULL;
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/nerio-soak-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, in the string's own buffer.
    if (!mkdtemp(templ.data())) Die(Errno("mkdtemp"));
    m_dir = templ;
    std::printf(
        "soak: %d units on %d %s PLCs, seed %llu (--seed %llu draws them again), "
        "bound %.1f s, work in %s\n",
        m_args.units, m_args.ports, m_args.profile.c_str(), static_cast<unsigned long long>(seed),
        static_cast<unsigned long long>(seed), m_args.bound, m_dir.c_str());
    std::fflush(stdout);

    // Images and units use separate generators, so the image draws do not shift the unit draws.
    Rng images{seed};
    m_image = MakeImage(images);
    WriteFile(m_dir + "/image.bin", m_image);
    WriteFile(m_dir + "/old.bin", MakeImage(images));

    // Unit u goes to port u mod N, so that each port's units are the seed's alone.
    m_ports.resize(static_cast<size_t>(m_args.ports));
    // A start that differs from the images' seed; for large seeds the product wraps modulo 2^64.
    Rng rng{seed * 1000003ULL + 1};
    Deck deck(m_args);
    for (int u = 0; u < m_args.units; ++u) {
        // With 8 ports, units 0, 8, 16 and so on go to port 0, and each port numbers its own units
        // from 1.
        const int port = u % m_args.ports;
        std::vector<Unit>& units = m_ports[static_cast<size_t>(port)].units;
        const FaultClass& cls = deck.Deal(rng);
        units.push_back(Draw(rng, cls, m_args, m_dir, port, static_cast<int>(units.size()) + 1));
    }
    for (int i = 0; i < m_args.ports; ++i) {
        Port& p = m_ports[static_cast<size_t>(i)];
        const size_t n = p.units.size();
        p.plc.Start(m_args, m_dir, i);
        // Every PLC starts with the cable off before nerio opens its link.
        p.plc.Must("cable off");
        m_byLink[p.plc.link] = i;
        // With fewer units than ports, say 3 on 8, ports 3 to 7 have nothing to do and start Done.
        if (n == 0) p.state = State::Done;
    }

    std::vector<std::string> argv = {m_args.nerio, "download", "--profile", m_args.profile};
    for (const Port& p : m_ports) {
        argv.push_back("--port");
        argv.push_back(p.plc.link);
    }
    // --json gives the event lines parsed below, and --log names the CSV that CheckLog reads.
    for (const char* a : {"--repeat", "--verify", "--json", "--log"}) argv.push_back(a);
    argv.push_back(m_dir + "/log.csv");
    argv.push_back(m_dir + "/image.bin");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) Die(Errno("pipe2"));
    const std::string errPath = m_dir + "/nerio.err";
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errFd < 0) Die(Errno("open " + errPath));
    // Set in the soak's own environment, which execv hands on to nerio.
    setenv("LC_ALL", "C", 1);
    // nerio runs in the work folder, with its events on the pipe and its stderr in nerio.err.
    const pid_t nerio = Spawn(argv, out[1], errFd, m_dir);
    close(out[1]);
    close(errFd);
    // The waiting clocks start from nerio's start, not from the PLCs'.
    for (Port& p : m_ports) p.since = Clock::now();

    std::string pending;
    std::vector<std::string> lines;
    bool open = true, interrupted = false;
    Clock::time_point interruptAt{};
    int exitStatus = -1;
    // Takes whole lines from pending and hands each parsed event to OnEvent; with all set it also
    // takes a last line with no line end, which counts as torn unless it is a whole object.
    auto takeLines = [&](bool all) {
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos || (all && !pending.empty())) {
            if (eol == std::string::npos) eol = pending.size();
            const std::string line = pending.substr(0, eol);
            pending.erase(0, std::min(pending.size(), eol + 1));
            lines.push_back(line);
            std::map<std::string, std::string> e;
            if (!ParseEvent(line, &e)) {
                ++m_fig.tornEvents;
                Report("not one whole event: " + line);
                continue;
            }
            OnEvent(e);
        }
    };
    while (open) {
        pollfd pfd{out[0], POLLIN, 0};
        // Waits at most kTickMs for output, so the time-outs are checked even while nerio is
        // silent.
        const int r = poll(&pfd, 1, kTickMs);
        if (r < 0 && errno != EINTR) Die(Errno("poll"));
        if (r > 0) {
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) {
                pending.append(buf, static_cast<size_t>(n));
                takeLines(false);
            } else if (n == 0 || errno != EINTR) {
                // End of file or a read error ends the loop; EINTR just tries again.
                open = false;
            }
        }
        CheckTimes();
        // Ctrl-C is sent once, when every port is Done or Dead.
        if (!interrupted && AllIdle()) {
            kill(nerio, SIGINT);
            interrupted = true;
            interruptAt = Clock::now();
        }
        // nerio gets kExitWait after Ctrl-C before it is killed and counted as a hang.
        if (interrupted && Clock::now() - interruptAt > kExitWait) {
            ++m_fig.hangs;
            Report("hang: nerio still running after Ctrl-C");
            kill(nerio, SIGKILL);
            break;
        }
        // A single non-blocking look; nerio ending by itself before Ctrl-C counts as a hang.
        if (!interrupted && open && WaitExit(nerio, std::chrono::milliseconds(0)) >= 0) {
            Report("nerio ended before Ctrl-C");
            ++m_fig.hangs;
            break;
        }
    }
    // Whatever is left in pending after the pipe closed is taken as it is.
    takeLines(true);
    close(out[0]);
    exitStatus = WaitExit(nerio, kExitWait);
    std::string stderrs;
    // Each fxsim is stopped and its stderr gathered, and nerio's file is added, all for the
    // sanitizer scan.
    for (Port& p : m_ports) stderrs += p.plc.Stop();
    {
        std::ifstream in(m_dir + "/nerio.err");
        stderrs +=
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The programs are the sanitizer build: a report is a fault however the run went.
    int sanitizer = 0;
    // Every occurrence of each marker counts, so one report can count more than once.
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
        for (size_t at = stderrs.find(mark); at != std::string::npos;
             at = stderrs.find(mark, at + 1))
            ++sanitizer;
    }

    // The checks that need the run over.
    std::vector<std::string> links;
    for (const Port& p : m_ports) links.push_back(p.plc.link);
    const LogCheck log = CheckLog(m_dir + "/log.csv", m_verdicts, links);
    // The station exits with the failure that came last in time, whichever its port.
    int lastFailure = 0;
    // Verdicts are in arrival order, so the last failure seen decides; with none, nerio must exit
    // 0.
    for (const Verdict& v : m_verdicts)
        if (!v.pass) lastFailure = v.result;
    const bool exitOk = exitStatus == lastFailure;
    int tallyOff = 0;
    // A missing end event or field gives -1, which never equals a count, so the tally shows as
    // differing.
    auto endField = [&](const std::string& port, const char* k) {
        auto it = m_ends.find(port);
        if (it == m_ends.end() || !it->second.count(k)) return -1;
        return std::atoi(it->second.at(k).c_str());
    };
    // The total end event is checked against the log's counts, and each port's against its own
    // verdicts.
    if (endField("", "ok") != log.ok || endField("", "failed") != log.failed) ++tallyOff;
    for (size_t i = 0; i < m_ports.size(); ++i) {
        int ok = 0, failed = 0;
        for (const Verdict& v : m_verdicts)
            if (v.port == static_cast<int>(i)) (v.pass ? ok : failed) += 1;
        const std::string& link = m_ports[i].plc.link;
        if (endField(link, "ok") != ok || endField(link, "failed") != failed) ++tallyOff;
    }
    int unitsLeft = 0;
    // Units never plugged; a unit skipped after a hang has already moved next on and counts as a
    // hang instead.
    for (const Port& p : m_ports) unitsLeft += static_cast<int>(p.units.size() - p.next);

    const double wall = Seconds(Clock::now() - started).count();
    std::printf("units: %d, PASS %d, FAIL %d (not run: %d)\n", m_done, m_fig.pass, m_fig.fail,
                unitsLeft);
    std::printf("false successes: %d\n", m_fig.falseSuccess);
    std::printf("false failures: %d\n", m_fig.falseFailure);
    std::printf("fatal faults that passed: %d\n", m_fig.fatalPassed);
    std::printf("hangs: %d\n", m_fig.hangs);
    std::printf("slowest verdict: %.1f s, %s (bound %.1f s)\n", m_fig.slowest,
                m_fig.slowestWhat.c_str(), m_args.bound);
    std::printf("events: %zu lines, %d torn, %d verdicts with no unit\n", lines.size(),
                m_fig.tornEvents, m_fig.strayVerdicts);
    if (!log.problem.empty()) std::printf("log: %s\n", log.problem.c_str());
    std::printf(
        "log: %d lines, %d torn, %d missing, %d repeated; unit numbers: %d missing, %d "
        "repeated\n",
        log.lines, log.torn, log.missing, log.repeated, log.unitsMissing, log.unitsRepeated);
    std::printf("tally: %d downloaded, %d failed; log: %d downloaded, %d failed; %s\n",
                endField("", "ok"), endField("", "failed"), log.ok, log.failed,
                tallyOff ? "they differ" : "they agree");
    std::printf("sanitizer reports: %d\n", sanitizer);
    std::printf("exit after Ctrl-C: %d (%s)\n", exitStatus,
                exitOk ? "as the verdicts say" : "not what the verdicts say");
    std::printf("per fault class: units PASS/FAIL, slowest verdict\n");
    for (const auto& [cls, per] : m_fig.perClass)
        std::printf("  %-10s %3d/%-3d %5.1f s\n", cls.c_str(), per[0], per[1], per[2] / 1000.0);
    // Every figure must be clean for a PASS; even one verdict slower than bound fails the run.
    const bool ok = m_fig.falseSuccess == 0 && m_fig.falseFailure == 0 && m_fig.fatalPassed == 0 &&
                    m_fig.hangs == 0 && m_fig.slowest <= m_args.bound && m_fig.tornEvents == 0 &&
                    m_fig.strayVerdicts == 0 && log.problem.empty() && log.torn == 0 &&
                    log.missing == 0 && log.repeated == 0 && log.unitsMissing == 0 &&
                    log.unitsRepeated == 0 && tallyOff == 0 && exitOk && unitsLeft == 0 &&
                    sanitizer == 0;
    std::printf("took %.0f s\nsoak: %s\n", wall, ok ? "PASS" : "FAIL");
    // The folder is removed only after a pass without --keep; otherwise its path is printed so its
    // files can be looked at.
    if (ok && !m_args.keep) {
        // The path goes to the shell inside single quotes.
        std::string rm = "rm -rf '" + m_dir + "'";
        if (std::system(rm.c_str()) != 0)
            std::fprintf(stderr, "soak: cannot remove %s\n", m_dir.c_str());
    } else {
        std::printf("kept: %s (log.csv, nerio.err, fxsim*.out)\n", m_dir.c_str());
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Ignored so that a write to the control channel of an fxsim that has gone returns an error,
    // which Ask turns into Die, instead of killing the soak.
    signal(SIGPIPE, SIG_IGN);
    const Args args = ParseArgs(argc, argv);
    Soak soak(args);
    return soak.Run();
}
