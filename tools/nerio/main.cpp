// nerio: downloads a program into a PLC, clears its memory or shows its state, from a shell.
// The jobs run on the command pool exactly as the dialog's buttons start them.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/clear_memory.h"
#include "commands/download.h"
#include "commands/messages.h"
#include "commands/serial_command.h"
#include "link/plc_link.h"
#include "link/plc_ram.h"
#include "link/result_codes.h"
#include "package/package.h"
#include "platform/cancel.h"
#include "platform/debuglog.h"
#include "platform/notify.h"
#include "platform/platform.h"
#include "profiles/active.h"
#include "res/catalogue.h"
#include "res/string_ids.h"
#include "res/version.h"
#include "serial/serial_port.h"
#include "tools/nerio-pack/pack.h"
#include "tools/nerio/arguments.h"
#include "tools/nerio/info_command.h"
#include "tools/nerio/job_log.h"
#include "tools/nerio/ports.h"
#include "tools/nerio/probe_command.h"

namespace {

using nerio::Arguments;

// Exit statuses besides the result codes 2..12 (0 stands for result 1).
constexpr int kExitNoPortAvailable = 1;  // ports: none can be opened, or /dev is unreadable
constexpr int kExitDamaged = 20;         // the downloader's package is refused as damaged
constexpr int kExitUsage = 64;
constexpr int kExitBadImage = 65;  // unreadable, or a memory image too short for its size class
constexpr int kExitCannotLog = 73;
constexpr int kExitSignalBase = 128;  // + the signal's number, as a shell reports it

// The port a device path is mapped to.
constexpr int kDevicePortNumber = 1;
// How often the waiting main thread looks for an interrupt.
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);
// Line mode asks whether a PLC is there (one ENQ through the transaction) this often.
constexpr auto kEnquirePollInterval = std::chrono::milliseconds(500);
constexpr int kBarWidth = 40;
// PLC memory from the parameter block at 0x8000 to the end of the 16-bit address space: a
// larger file cannot be a copy of it, so it is a downloader.
constexpr size_t kMemoryImageMaxBytes = 0x10000 - 0x8000;
// The family whose time-outs (500 ms) wait long enough for any PLC while info reads the
// model word that names the real one.
constexpr const char* kProbeProfile = "fx1n";

std::atomic<bool> g_interrupted{false};
volatile sig_atomic_t g_signal = 0;
std::atomic<int> g_signals{0};
// The main thread's own: a signal ends its serial waits (the closing monitor-header write).
platform::CancelToken g_mainCancel;

void OnInterrupt(int sig) {
    g_signal = sig;
    g_interrupted = true;
    ++g_signals;
    g_mainCancel.Cancel();  // an atomic store and a write(): safe in a handler
}

int InterruptedStatus() {
    return kExitSignalBase + (g_signal != 0 ? static_cast<int>(g_signal) : SIGINT);
}

// Waits for the time given; false as soon as an interrupt arrives.
bool Pause(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!g_interrupted) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kInterruptPoll, end - now));
    }
    return false;
}

int UsageError(const std::string& reason) {
    std::fprintf(stderr, "nerio: %s\nTry 'nerio --help'.\n", reason.c_str());
    return kExitUsage;
}

// Chinese texts under a zh_CN locale, English otherwise; the first of LC_ALL, LC_MESSAGES
// and LANG that is set decides.
int LanguageOffset() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0') continue;
        return std::strncmp(v, "zh_CN", 5) == 0 ? kChineseOffset : kEnglishOffset;
    }
    return kEnglishOffset;
}

std::string Text(const tagProfileTraits& profile, unsigned id, int offset) {
    return platform::ToUtf8(CatalogueText(profile, id + static_cast<unsigned>(offset)));
}

// The catalogue's progress texts carry one %u for the percentage.
std::string Percent(const std::string& format, unsigned value) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            char c = format[++i];
            if (c == 'u') out += std::to_string(value);
            if (c == '%') out += '%';
            continue;
        }
        out += format[i];
    }
    return out;
}

// Stands in for the dialog: receives the worker's messages and shows them on the terminal.
class Console {
  public:
    using ResultHook = std::function<void(CSerialCommandBase*, int)>;

    Console(const tagProfileTraits& profile, int offset)
        : m_profile(profile), m_offset(offset), m_tty(isatty(STDOUT_FILENO) == 1) {
        m_wnd = platform::RegisterNotifySink(
            [this](uint32_t msg, uintptr_t w, intptr_t l) { return OnMessage(msg, w, l); });
    }
    ~Console() { platform::UnregisterNotifySink(m_wnd); }

    platform::WindowHandle Window() const { return m_wnd; }

    // Before a command is queued: onResult runs on the worker while the command is alive.
    void Begin(ResultHook onResult) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = false;
        m_result = 0;
        m_onResult = std::move(onResult);
    }

    // The result code of the command, or 0 when interrupted first.
    int WaitResult() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done && !g_interrupted) m_cv.wait_for(lock, kInterruptPoll);
        return m_done ? m_result : 0;
    }

    void EndLine() {
        if (m_tty && m_barOpen) std::fputs("\n", stdout);
        m_barOpen = false;
        std::fflush(stdout);
    }

  private:
    intptr_t OnMessage(uint32_t msg, uintptr_t w, intptr_t l) {
        switch (msg) {
            case WM_DOWNLOAD_PARAMS:
                EndLine();
                std::printf("%s\n", Text(m_profile, IDS_DOWNLOADING_PARAMS, m_offset).c_str());
                std::fflush(stdout);
                return 1;
            case WM_PROGRESS_RANGE:
                EndLine();
                m_lastPercent = -1;
                return 1;
            case WM_DOWNLOAD_PROGRESS:
            case WM_VERIFY_PROGRESS:
                Progress(msg == WM_DOWNLOAD_PROGRESS ? IDS_DOWNLOAD_PROGRESS : IDS_VERIFY_PROGRESS,
                         static_cast<uint32_t>(w), static_cast<uint32_t>(l));
                return 1;
            case WM_SERIAL_POOL: {
                EndLine();
                ResultHook hook;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    hook = m_onResult;
                }
                if (hook) hook(reinterpret_cast<CSerialCommandBase*>(w), static_cast<int>(l));
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done = true;
                m_result = static_cast<int>(l);
                m_cv.notify_all();
                return 1;
            }
            default:
                return 0;
        }
    }

    void Progress(unsigned textId, uint32_t done, uint32_t total) {
        if (total == 0) return;
        unsigned percent = static_cast<unsigned>(static_cast<uint64_t>(done) * 100 / total);
        std::string text = Percent(Text(m_profile, textId, m_offset), percent);
        if (m_tty) {
            int filled = static_cast<int>(static_cast<uint64_t>(done) * kBarWidth / total);
            std::string bar(static_cast<size_t>(filled), '#');
            bar.append(static_cast<size_t>(kBarWidth - filled), '.');
            std::printf("\r[%s] %s (%u/%u)", bar.c_str(), text.c_str(), done, total);
            m_barOpen = true;
        } else if (static_cast<int>(percent) != m_lastPercent) {
            std::printf("%s\n", text.c_str());
        }
        m_lastPercent = static_cast<int>(percent);
        std::fflush(stdout);
    }

    const tagProfileTraits& m_profile;
    int m_offset;
    bool m_tty;
    bool m_barOpen = false;
    int m_lastPercent = -1;
    platform::WindowHandle m_wnd = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    int m_result = 0;
    ResultHook m_onResult;
};

// COM<n> as the serial layer resolves it (n > 0), or 0 for a device path.
int ComNumber(const std::string& port) {
    if (port.size() > 3 && (port.compare(0, 3, "COM") == 0 || port.compare(0, 3, "com") == 0) &&
        port.find_first_not_of("0123456789", 3) == std::string::npos) {
        return std::atoi(port.c_str() + 3);
    }
    return 0;
}

void SelectPort(const std::string& port) {
    if (int n = ComNumber(port); n > 0) {
        SelectedPort = n;
        return;
    }
    SetComDevice(kDevicePortNumber, port);
    SelectedPort = kDevicePortNumber;
}

// The port as a message names it: the device path, and where a COM port lives.
std::string PortName(const std::string& port) {
    int n = ComNumber(port);
    return n > 0 ? port + " (" + ComDevicePath(n) + ")" : port;
}

// The file named as IMAGE: a sealed downloader, anything that looks like an executable and
// anything larger than PLC memory from 0x8000 goes through the package reader; any other file
// is a copy of PLC memory from 0x8000.
struct Image {
    std::string path;
    std::vector<uint8_t> bytes;
    bool sealed = false;
    bool downloader = false;
    bool executable = false;    // starts with "MZ"
    bool packTrailer = false;   // the packaging tool's tag sits in the trailer's free bytes
    bool emptyTrailer = false;  // the trailer's body size is 0: a seal with no package
};

int ReadImage(const std::string& path, Image& image) {
    image.path = path;
    std::wstring wpath = platform::FromUtf8(path);
    platform::ReadOnlyFile file;
    if (!file.Open(wpath)) {
        int err = platform::LastErrorCode();
        std::fprintf(stderr, "nerio: %s: cannot be opened: %s\n", path.c_str(), std::strerror(err));
        return kExitBadImage;
    }
    image.bytes.resize(file.Length());
    if (file.Read(image.bytes.data(), static_cast<uint32_t>(image.bytes.size())) !=
        image.bytes.size()) {
        int err = platform::LastErrorCode();
        std::fprintf(stderr, "nerio: %s: cannot be read: %s\n", path.c_str(), std::strerror(err));
        return kExitBadImage;
    }
    file.Close();
    const std::vector<uint8_t>& b = image.bytes;
    image.sealed = CheckImageFileIntegrity(wpath) == 1;
    image.executable = b.size() >= 2 && b[0] == 'M' && b[1] == 'Z';
    image.downloader = image.sealed || image.executable || b.size() > kMemoryImageMaxBytes;
    image.packTrailer = b.size() >= kTrailerLength &&
                        std::equal(std::begin(pack::kTrailerTag), std::end(pack::kTrailerTag),
                                   b.end() - static_cast<long>(kTrailerFreeLength + 2));
    image.emptyTrailer = b.size() >= kTrailerLength &&
                         std::all_of(b.end() - kTrailerSizeOffset, b.end() - kTrailerSizeOffset + 4,
                                     [](uint8_t v) { return v == 0; });
    return 0;
}

// What the download command gets: parameter block, program and its length.
struct Job {
    std::vector<uint8_t> params;
    std::vector<uint8_t> program;
    uint32_t length = 0;
};

// A downloader as built: it was never sealed, or sealed with no package in it.
void SayNoProgram(const std::string& path) {
    std::fprintf(stderr,
                 "nerio: %s is a downloader that carries no program\n"
                 "Pack one into it first: nerio-pack %s PROGRAM.bin -o OUT.exe\n",
                 path.c_str(), path.c_str());
}

int LoadJob(const Image& image, const tagProfileTraits& profile, int offset, Job& job) {
    if (image.downloader) {
        CPackageReader reader;
        std::unique_ptr<uint8_t[]> body(reader.ReadFile(platform::FromUtf8(image.path), profile));
        const bool asBuilt =
            image.sealed ? image.emptyTrailer : !image.packTrailer && image.executable;
        if (asBuilt) {
            SayNoProgram(image.path);
            return kExitDamaged;
        }
        if (!image.sealed || !body || reader.status != PackageStatus::Ok) {
            std::fprintf(stderr, "%s\n", Text(profile, IDS_FILE_DAMAGED, offset).c_str());
            return kExitDamaged;
        }
        Unscramble(body.get(), reader.pmwsize);
        job.length = PackageProgramLength(profile, body.get());
        job.params.assign(body.get() + kBodyParamOffset,
                          body.get() + kBodyParamOffset + CSerialCommandDownload::kParamBlockBytes);
        job.program.assign(body.get() + kBodyProgramOffset,
                           body.get() + kBodyProgramOffset + job.length);
        return 0;
    }

    const std::vector<uint8_t>& bytes = image.bytes;
    const size_t paramBytes = CSerialCommandDownload::kParamBlockBytes;
    if (bytes.size() < paramBytes) {
        std::fprintf(stderr, "nerio: %s: %zu bytes, shorter than the parameter block\n",
                     image.path.c_str(), bytes.size());
        return kExitBadImage;
    }
    job.length = ProgramLengthForSizeClass(profile, bytes[0]);
    if (bytes.size() < paramBytes + job.length) {
        std::fprintf(stderr, "nerio: %s: size class %u needs %u program bytes, the image has %zu\n",
                     image.path.c_str(), bytes[0], job.length, bytes.size() - paramBytes);
        return kExitBadImage;
    }
    if (bytes.size() > paramBytes + job.length) {
        // What the engineering tool keeps after the program; worth a word, not a refusal.
        std::fprintf(stderr,
                     "nerio: warning: %s: %zu program bytes, size class %u takes %u; the rest "
                     "is not written\n",
                     image.path.c_str(), bytes.size() - paramBytes, bytes[0], job.length);
    }
    job.params.assign(bytes.begin(), bytes.begin() + paramBytes);
    job.program.assign(bytes.begin() + paramBytes, bytes.begin() + paramBytes + job.length);
    return 0;
}

const char* RunStateName(int state) {
    return state == CMD_RESULT_PLC_RUNNING ? "RUN" : "STOP";
}

enum class Kind { Download, Clear, Info, Probe };

struct Outcome {
    int result = 0;     // 0: interrupted before the command reported
    int openError = 0;  // the OS error of the failed open, when the port would not open
    int ioError = 0;    // the OS error of a failed read or write, when the job failed
    const tagProfileTraits* profile = nullptr;  // info: the family the PLC confirmed
    uint16_t model = 0;  // D8001 as the command left it in PlcRam; 0 when it read none
    std::string infoText;
    std::chrono::system_clock::time_point start;
    double seconds = 0;
};

// The pool, the console and the job, for one command after the other.
class Session {
  public:
    Session(const Arguments& args, const tagProfileTraits& profile, int offset, const Job& job)
        : m_args(args),
          m_profile(profile),
          m_offset(offset),
          m_job(job),
          m_console(profile, offset) {}

    bool Start() {
        m_pool = CSerialCommandPool::GetInstance();
        if (m_pool == nullptr) return false;
        m_pool->Start();
        m_pool->m_hNotifyWnd = m_console.Window();
        SelectPort(m_args.port);
        return true;
    }

    // Ends the worker once: gracefully after a result, with force when interrupted, as the
    // dialog stops the pool when it closes.
    void Stop(bool force) {
        if (m_stopped) return;
        m_stopped = true;
        if (force) {
            // Interrupted: the monitor header still goes to the PLC, once; a second signal
            // cuts even that.
            if (g_signals.load() < 2) g_mainCancel.Reset();
            CSingleAttemptScope once;
            m_pool->Stop(TRUE);
        } else {
            m_pool->Stop(FALSE);
        }
        m_console.EndLine();
    }

    // Queues one command and waits for its result. Interrupted, the pool is stopped at once.
    Outcome Run(Kind kind) {
        Outcome o;
        o.start = std::chrono::system_clock::now();
        const auto started = std::chrono::steady_clock::now();
        // The model word is unknown until the command reads it. The worker is idle here, and
        // queueing the command hands the image over to it.
        PlcRam[PLC_MODEL_WORD_ADDRESS] = PlcRam[PLC_MODEL_WORD_ADDRESS + 1] = 0;
        m_console.Begin([this, &o](CSerialCommandBase* command, int result) {
            o.model = PlcRamWord(PLC_MODEL_WORD_ADDRESS);
            if (result == CMD_RESULT_PORT_CLOSED) o.openError = theSerialPort.LastOpenError();
            if (result != CMD_RESULT_OK) o.ioError = theSerialPort.LastIoError();
            if (command->IsKindOf(RUNTIME_CLASS(CNerioInfoCommand))) {
                auto* info = static_cast<CNerioInfoCommand*>(command);
                o.infoText = InfoText(*info, result);
                o.profile = info->m_pExpected != nullptr ? info->m_pExpected : info->m_pProfile;
            }
        });
        o.result = Queue(kind) ? m_console.WaitResult() : CMD_RESULT_COMM_ERROR;
        if (o.result == 0) {
            // The worker is cancelled where it stands: no further frame of the job.
            Stop(true);
            o.model = PlcRamWord(PLC_MODEL_WORD_ADDRESS);
        }
        m_console.Begin(nullptr);
        o.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return o;
    }

    // The port's OS error beside the result text, on stderr: why it would not open, or the
    // failure that cut the line during the job (an adapter pulled out).
    void ReportPortFailure(const Outcome& o) const {
        std::fflush(stdout);
        if (o.result == CMD_RESULT_PORT_CLOSED && o.openError != 0) {
            const char* why =
                o.openError == ENOTTY ? "not a serial device" : std::strerror(o.openError);
            std::fprintf(stderr, "nerio: cannot open %s: %s\n", PortName(m_args.port).c_str(), why);
        } else if (o.ioError != 0) {
            std::fprintf(stderr, "nerio: lost %s: %s\n", PortName(m_args.port).c_str(),
                         std::strerror(o.ioError));
        }
    }

    // The result as the dialog composes it.
    std::string ResultLine(int result) const {
        std::string code = platform::ToUtf8(::ResultText(m_profile, result, m_offset));
        if (m_args.verb != "download") return code;
        return result == CMD_RESULT_OK ? Text(m_profile, IDS_DOWNLOAD_DONE, m_offset)
                                       : Text(m_profile, IDS_DOWNLOAD_FAILED, m_offset) + code;
    }

  private:
    BOOL Queue(Kind kind) {
        switch (kind) {
            case Kind::Download:
                return m_pool->AddDownloadCommand(
                    m_console.Window(), m_profile.model, m_job.program.data(), m_job.length,
                    m_job.params.data(), m_job.length, m_args.verify ? TRUE : FALSE);
            case Kind::Clear:
                return m_pool->AddClearMemoryCommand();
            case Kind::Info:
                return m_pool->QueueCommand(new CNerioInfoCommand(m_args.profile));
            case Kind::Probe:
                return m_pool->QueueCommand(new CNerioProbeCommand);
        }
        return FALSE;
    }

    // What the info command got before it ended: each line only once its read succeeded.
    std::string InfoText(const CNerioInfoCommand& info, int result) const {
        std::string text;
        char line[160];
        if (info.m_bModelRead) {
            const unsigned model = info.m_wModel / 1000u;
            if (info.m_pExpected != nullptr) {
                std::snprintf(line, sizeof line, "model word D8001: %u (model %u, %s expects %d)\n",
                              info.m_wModel, model, info.m_pExpected->key,
                              static_cast<int>(info.m_pExpected->model.ModelCode));
            } else if (info.m_pProfile != nullptr) {
                std::snprintf(line, sizeof line, "model word D8001: %u (model %u, %s)\n",
                              info.m_wModel, model, info.m_pProfile->key);
            } else {
                std::snprintf(line, sizeof line,
                              "model word D8001: %u (model %u, of no family nerio serves)\n",
                              info.m_wModel, model);
            }
            text += line;
        }
        if (info.m_nRunState == CMD_RESULT_PLC_RUNNING ||
            info.m_nRunState == CMD_RESULT_PLC_STOPPED) {
            text += std::string("run state: ") + RunStateName(info.m_nRunState) + "\n";
        }
        if (result == CMD_RESULT_OK) {
            std::snprintf(line, sizeof line, "D8003: %u%s\n", info.m_wD8003,
                          info.m_wD8003 == 10 ? " (write-protected)" : "");
            text += line;
        }
        return text;
    }

    const Arguments& m_args;
    const tagProfileTraits& m_profile;
    int m_offset;
    const Job& m_job;
    Console m_console;
    CSerialCommandPool* m_pool = nullptr;
    bool m_stopped = false;
};

// Writes the job's line to the --log file, if one was given.
class Logger {
  public:
    Logger(nerio::JobLog& log, const Arguments& args, const tagProfileTraits& profile,
           const Job& job)
        : m_log(log), m_args(args), m_profile(profile) {
        if (!job.program.empty()) {
            char crc[8];
            std::snprintf(crc, sizeof crc, "0x%04X",
                          ImageChecksum(job.program.size(), job.program.data()));
            m_crc = crc;
        }
    }

    void Write(const Outcome& o) {
        if (!m_log.IsOpen() || m_failed) return;
        nerio::JobRecord r;
        r.start = o.start;
        r.port = m_args.port;
        r.profile = o.profile != nullptr ? o.profile->key : m_profile.key;
        r.model = o.model != 0 ? std::to_string(o.model) : "";
        r.crc = m_crc;
        r.result = o.result != 0 ? std::to_string(o.result) : "interrupted";
        r.seconds = o.seconds;
        std::string reason;
        if (!m_log.Write(r, reason)) {
            // Said once; the jobs themselves go on.
            std::fprintf(stderr, "nerio: cannot write log %s: %s\n", m_args.logPath.c_str(),
                         reason.c_str());
            m_failed = true;
        }
    }

  private:
    nerio::JobLog& m_log;
    const Arguments& m_args;
    const tagProfileTraits& m_profile;
    std::string m_crc;
    bool m_failed = false;
};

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

int RunOnce(Session& session, Logger& logger, Kind kind) {
    Outcome o = session.Run(kind);
    if (o.result == 0) {
        logger.Write(o);
        SayInterrupted(kind);
        return InterruptedStatus();
    }
    session.Stop(false);
    session.ReportPortFailure(o);
    if (!o.infoText.empty()) std::fputs(o.infoText.c_str(), stdout);
    PrintLine(session.ResultLine(o.result));
    logger.Write(o);
    // A signal during the closing monitor-header write still ends the run as interrupted.
    return g_interrupted ? InterruptedStatus() : ExitStatus(o.result);
}

// Line mode: a PLC is there when it acknowledges an ENQ. Wait for one, download, wait until
// it is gone, and again, until an interrupt ends the run with the tally.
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

        Outcome o = session.Run(Kind::Download);
        logger.Write(o);
        if (o.result == 0) {
            ++failed;
            lastFailure = InterruptedStatus();
            SayInterrupted(Kind::Download);
            break;
        }
        session.ReportPortFailure(o);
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
    for (size_t i = 0; i < ports.size(); ++i) {
        std::printf("%-*s  %s\n", static_cast<int>(width), names[i].c_str(),
                    ports[i].status.c_str());
    }
    std::fflush(stdout);
    if (anyAvailable) return 0;
    std::fprintf(stderr, "%s\n", Text(ActiveProfile(), IDS_NO_PORT_AVAILABLE, offset).c_str());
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
            std::printf("nerio %s\n", NERIO_VERSION_TEXT);
            return 0;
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
    const tagProfileTraits* named = image.downloader ? pack::DetectProfile(image.bytes) : nullptr;
    if (args.profile != nullptr && named != nullptr && args.profile != named) {
        return UsageError("--profile " + std::string(args.profile->key) + ", but " + args.image +
                          " is a downloader for " + named->key);
    }
    if (args.profile == nullptr) args.profile = named;
    const tagProfileTraits* chosen = args.profile;
    // Info asks the PLC for its family; a downloader that cannot be sound is refused as
    // damaged whatever its family. Their texts are alike in every profile.
    const bool detect = chosen == nullptr && args.verb == "info";
    const bool refuse =
        chosen == nullptr && args.verb == "download" && image.downloader && !image.sealed;
    if (detect || refuse) chosen = FindProfile(kProbeProfile);
    if (chosen == nullptr) {
        return UsageError(args.image.empty() ? "missing --profile"
                                             : "missing --profile: " + args.image +
                                                   " is not a downloader that names its profile");
    }
    const tagProfileTraits& profile = *chosen;
    UseProfile(profile);
    // The debug log is for a debugger; a shell user sees only the results.
    if (std::getenv("NERIO_DEBUG") == nullptr) platform::SetDebugSink([](const std::wstring&) {});

    Job job;
    if (args.verb == "download") {
        if (int r = LoadJob(image, profile, offset, job); r != 0) return r;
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

    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    platform::SetThreadCancelToken(&g_mainCancel);

    Session session(args, profile, offset, job);
    if (!session.Start()) return CMD_RESULT_COMM_ERROR;
    Logger logger(log, args, profile, job);
    if (args.repeat) return RunRepeat(session, logger, args.port);
    Kind kind = args.verb == "download" ? Kind::Download
                : args.verb == "clear"  ? Kind::Clear
                                        : Kind::Info;
    return RunOnce(session, logger, kind);
}
