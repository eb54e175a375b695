// The pool, the console and the job, for one command after the other.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/clear_memory.h"
#include "commands/download.h"
#include "commands/plc_line.h"
#include "commands/serial_command.h"
#include "link/plc_link.h"
#include "link/result_codes.h"
#include "platform/platform.h"
#include "res/catalogue.h"
#include "res/string_ids.h"
#include "serial/port_list.h"
#include "tools/nerio/arguments.h"
#include "tools/nerio/console.h"
#include "tools/nerio/info_command.h"
#include "tools/nerio/interrupt.h"
#include "tools/nerio/job_input.h"
#include "tools/nerio/job_log.h"
#include "tools/nerio/read_command.h"
#include "tools/nerio/wait_command.h"
#include "tools/nerio/words.h"

// The download command, which also says, once it has ended, whether it left the PLC stopped: a
// job cut short by a signal is never reported, yet the operator must know that.
class CNerioDownloadCommand : public CSerialCommandDownload {
    DECLARE_DYNAMIC(CNerioDownloadCommand)

  public:
    explicit CNerioDownloadCommand(std::atomic<bool>& leftInStop) : m_leftInStop(leftInStop) {}
    int Execute() override;

  private:
    std::atomic<bool>& m_leftInStop;
};

namespace nerio {

void SelectPort(CPlcLink& line, const std::string& port);
// The port as a message names it: the device path, and where a COM port lives.
std::string PortName(const std::string& port);
// The device a --port names: a COM port's mapping, links followed where the path exists.
std::string PortDevice(const std::string& port);
// Why the list names one port twice (two jobs on one cable: the second would only find it
// busy); "" when every port is another.
std::string RepeatedPort(const std::vector<std::string>& ports);
const char* RunStateName(int state);

enum class Kind { Download, Clear, Info, Verify, Read };

struct Outcome {
    int result = 0;     // 0: interrupted before the command reported
    int openError = 0;  // the OS error of the failed open, when the port would not open
    int ioError = 0;    // the OS error of a failed read or write, when the job failed
    const tagProfileTraits* profile = nullptr;  // info: the family the PLC confirmed
    uint16_t model = 0;  // D8001 as the command left it in PlcRam; 0 when it read none
    std::string infoText;
    std::vector<uint8_t> params, program;  // verify and read: what the PLC holds
    bool leftInStop = false;               // a download failed after it had stopped the running PLC
    std::chrono::system_clock::time_point start;
    double seconds = 0;
    // A job refused before it reached the port: the log's result word and its text.
    std::string refused, refusedText;
    std::string job;     // the job's id, in its log line and its events
    std::string serial;  // the number --serials gave the job; "" without one
    long unit = 0;       // the log's unit number for the job; 0 when it was not logged
};

class Session {
  public:
    // stop: what ends this line's waits; the process's signal unless a station gives its own.
    Session(const Arguments& args, const tagProfileTraits& profile, int offset, const Job& job,
            LineStop& stop = g_mainStop)
        : m_args(args),
          m_profile(profile),
          m_offset(offset),
          m_job(job),
          m_stop(stop),
          m_console(profile, offset, stop),
          m_line(profile) {
        // A silent PLC is reported in seconds, not after its family's long waits.
        m_line.SetReplyWait(ReplyWait::FrameLength);
        if (args.turnaroundMs) m_line.SetReplyTurnaround(*args.turnaroundMs);
        if (!args.dumpFolder.empty()) m_line.SetDumpFolder(platform::FromUtf8(args.dumpFolder));
    }

    bool Start() {
        m_pool = &m_line.Pool();
        // verify and read leave the PLC exactly as they found it: not even the monitor header.
        const bool readOnly = m_args.verb == "verify" || m_args.verb == "read";
        m_pool->m_bResetMonitorHeader = readOnly ? FALSE : TRUE;
        m_pool->Start();
        m_pool->m_hNotifyWnd = m_console.Window();
        // read reports its frames as the read-back does; the operator is told it reads.
        if (m_args.verb == "read") m_console.NameReadBack(Say(Word::ReadProgress, m_offset));
        SelectPort(m_line, m_args.port);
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
            if (!InterruptedTwice()) m_stop.Token().Reset();
            CSingleAttemptScope once;
            m_pool->Stop(TRUE);
        } else {
            m_pool->Stop(FALSE);
        }
        m_console.EndLine();
    }

    // Queues one command and waits for its result. Interrupted, the pool is stopped at once.
    Outcome Run(Kind kind, const std::string& job = std::string()) {
        Outcome o;
        o.job = job.empty() ? NewJobId() : job;
        o.start = std::chrono::system_clock::now();
        const auto started = std::chrono::steady_clock::now();
        // The model word is unknown until the command reads it. The worker is idle here, and
        // queueing the command hands the image over to it.
        m_line.PlcRam()[PLC_MODEL_WORD_ADDRESS] = m_line.PlcRam()[PLC_MODEL_WORD_ADDRESS + 1] = 0;
        m_console.Begin(
            [this, &o](CSerialCommandBase* command, int result) { Fill(o, command, result); });
        o.result = Queue(kind) ? m_console.WaitResult() : CMD_RESULT_COMM_ERROR;
        if (o.result == 0) {
            // The worker is cancelled where it stands: no further frame of the job.
            Stop(true);
            o.model = m_line.PlcRamWord(PLC_MODEL_WORD_ADDRESS);
            o.leftInStop = kind == Kind::Download && LeftInStop();
        }
        m_console.Begin(nullptr);
        o.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return o;
    }

    // Why the port failed the job, with its OS reason: it would not open, or the line was cut
    // during the job (an adapter pulled out); "" when the port is not to blame.
    std::string PortFailure(const Outcome& o) const {
        const std::string port = PortName(m_args.port);
        const bool chinese = m_offset == kChineseOffset;
        if (o.result == CMD_RESULT_PORT_CLOSED && o.openError != 0) {
            const bool notSerial =
                serial::ClassifyOpenError(o.openError) == serial::OpenFailure::NotSerial;
            const std::string why = !notSerial ? platform::ErrorText(o.openError)
                                    : chinese  ? "不是串口设备"
                                               : "not a serial device";
            return chinese ? "无法打开 " + port + "：" + why : "cannot open " + port + ": " + why;
        }
        if (o.result != CMD_RESULT_OK && o.ioError != 0) {
            const std::string why = platform::ErrorText(o.ioError);
            return chinese ? port + " 断开：" + why : "lost " + port + ": " + why;
        }
        return std::string();
    }

    // A download of this session stopped a running PLC and did not start it again. Read once
    // the worker has ended.
    bool LeftInStop() const { return m_leftInStop.load(); }

    // A job cut short by a signal, in a word.
    std::string InterruptedText() const { return Say(Word::Interrupted, m_offset); }
    // The closing line of a job cut short by a signal, as ResultLine closes the others.
    std::string InterruptedLine(const Outcome& o) const {
        std::string text = InterruptedText();
        if (o.leftInStop) text += Separator(m_offset) + Say(Word::LeftInStop, m_offset);
        if (m_args.verb != "download") return text;
        return Text(m_profile, IDS_DOWNLOAD_FAILED, m_offset) + text;
    }

    // The port's failure beside the result text, on stderr.
    void ReportPortFailure(const Outcome& o) const {
        std::fflush(stdout);
        const std::string failure = PortFailure(o);
        if (!failure.empty()) std::fprintf(stderr, "nerio: %s\n", failure.c_str());
    }

    // The result code's own text, without what the dialog puts before it.
    std::string ResultText(int result) const {
        return platform::ToUtf8(::ResultText(m_profile, result, m_offset));
    }

    // The result as the dialog composes it.
    std::string ResultLine(int result) const {
        std::string code = ResultText(result);
        if (m_args.verb != "download") return code;
        return result == CMD_RESULT_OK ? Text(m_profile, IDS_DOWNLOAD_DONE, m_offset)
                                       : Text(m_profile, IDS_DOWNLOAD_FAILED, m_offset) + code;
    }

    // What a command left behind, taken on the worker while it reports its result.
    void Fill(Outcome& o, CSerialCommandBase* command, int result) const {
        o.model = m_line.PlcRamWord(PLC_MODEL_WORD_ADDRESS);
        if (result == CMD_RESULT_PORT_CLOSED) o.openError = m_line.Port().LastOpenError();
        if (result != CMD_RESULT_OK) o.ioError = m_line.Port().LastIoError();
        if (result != CMD_RESULT_OK && command->IsKindOf(RUNTIME_CLASS(CSerialCommandDownload))) {
            o.leftInStop = static_cast<CSerialCommandDownload*>(command)->m_bStoppedPlc != FALSE &&
                           result != CMD_RESULT_PLC_RUNNING;
        }
        if (command->IsKindOf(RUNTIME_CLASS(CNerioInfoCommand))) {
            auto* info = static_cast<CNerioInfoCommand*>(command);
            o.infoText = InfoText(*info, result);
            o.profile = info->m_pExpected != nullptr ? info->m_pExpected : info->m_pProfile;
        }
        if (command->IsKindOf(RUNTIME_CLASS(CNerioReadCommand))) {
            auto* read = static_cast<CNerioReadCommand*>(command);
            o.params = std::move(read->m_params);
            o.program = std::move(read->m_program);
            if (read->m_bFound) o.profile = read->m_pProfile;
        }
    }

    // An interrupt, or the station's word to this line: its waits end.
    bool StopRequested() const { return m_stop.Requested(); }

    // Line mode: one hook for every result, each command queued by the one before it.
    Console& TheConsole() { return m_console; }
    CPlcLine& Line() { return m_line; }
    BOOL QueueCommand(CSerialCommandBase* command) { return m_pool->QueueCommand(command); }

    BOOL Queue(Kind kind) {
        switch (kind) {
            case Kind::Download: {
                auto* download = new CNerioDownloadCommand(m_leftInStop);
                download->SetDownloadData(m_console.Window(), m_profile.model, m_job.program.data(),
                                          m_job.length, m_job.params.data(), m_job.length,
                                          m_args.verify ? TRUE : FALSE);
                return m_pool->QueueCommand(download);
            }
            case Kind::Clear:
                return m_pool->AddClearMemoryCommand();
            case Kind::Info:
                return m_pool->QueueCommand(new CNerioInfoCommand(m_args.profile));
            case Kind::Verify:
            case Kind::Read:
                // read without a family named: the PLC's model word names it, as for info.
                return m_pool->QueueCommand(
                    new CNerioReadCommand(m_profile, kind == Kind::Verify ? m_job.length : 0,
                                          kind == Kind::Read && m_args.profile == nullptr));
        }
        return FALSE;
    }

  private:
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
    LineStop& m_stop;
    Console m_console;
    CPlcLine m_line;  // the one line of this process
    CSerialCommandPool* m_pool = nullptr;
    bool m_stopped = false;
    std::atomic<bool> m_leftInStop{false};
};

}  // namespace nerio
