/*
 * Runs one nerio command against one PLC line. Session owns a console and a CPlcLine. Start
 * prepares the line's command pool and selects the port; it must come first, because Stop and
 * Queue use the pool pointer it sets. Run queues one command by Kind and blocks on the console
 * until the result arrives. Fill runs on the worker as the command reports and copies what the
 * command left into the caller's Outcome. The remaining methods turn results and port errors into
 * text in the offset's language. The free functions name ports and compare them, so one device is
 * not given two jobs.
 */
#include "tools/nerio/session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "commands/clear_memory.h"
#include "link/result_codes.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "res/catalogue.h"
#include "res/string_ids.h"
#include "serial/port_list.h"
#include "commands/job_log.h"
#include "tools/nerio/read_command.h"
#include "commands/wait_command.h"
#include "tools/nerio/words.h"

namespace nerio {

void SelectPort(CPlcLink& line, const std::string& port) {
    line.SelectNamedPort(port);
}

// When ComNumber finds a positive number, the device path is appended in parentheses; otherwise
// the name is returned as given.
std::string PortName(const std::string& port) {
    int n = ComNumber(port);
    return n > 0 ? port + " (" + ComDevicePath(n) + ")" : port;
}

std::string PortDevice(const std::string& port) {
    const int n = ComNumber(port);
    // canonical resolves links. Where it fails, for example on a missing path, the lexically
    // normalized path is used, so "/dev/./x" and "/dev/x" still compare equal.
    const std::filesystem::path path = platform::Utf8Path(n > 0 ? ComDevicePath(n) : port);
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return platform::PathUtf8(error ? path.lexically_normal() : real);
}

// Compares each pair once (j < i) and reports the first clash, earlier port first. The exact-name
// check comes before the auto skip, so "auto" given twice is still reported.
std::string RepeatedPort(const std::vector<std::string>& ports) {
    for (size_t i = 0; i < ports.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (ports[i] == ports[j]) return "--port " + ports[i] + " given twice";
            // auto stands for whichever port answers: it is no device of its own.
            if (ports[i] == "auto" || ports[j] == "auto") continue;
            const std::string device = PortDevice(ports[i]);
            if (device == PortDevice(ports[j])) {
                return "--port " + ports[j] + " and --port " + ports[i] + " are one device, " +
                       device;
            }
        }
    }
    return std::string();
}

const char* RunStateName(int state) {
    // Any state other than running reads as STOP.
    return state == CMD_RESULT_PLC_RUNNING ? "RUN" : "STOP";
}

Session::Session(const Arguments& args, const tagProfileTraits& profile, int offset, const Job& job,
                 LineStop& stop)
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

bool Session::Start() {
    // Stop, Queue and QueueCommand dereference m_pool, so Start must run before them.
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

void Session::Stop(bool force) {
    // Stop runs only once: after Run's forced stop on interrupt, a later call from the caller does
    // nothing.
    if (m_stopped) return;
    m_stopped = true;
    if (force) {
        // Interrupted: the monitor header still goes to the PLC, once; a second signal
        // cuts even that.
        if (!InterruptedTwice()) m_stop.Token().Reset();
        CSingleAttemptScope once;
        // Forced stop; the token reset above lets the closing monitor-header write through unless
        // a second signal came.
        m_pool->Stop(TRUE);
    } else {
        m_pool->Stop(FALSE);
    }
    m_console.EndLine();
}

Outcome Session::Run(Kind kind, const std::string& job) {
    Outcome o;
    // Without a job id from the caller, a new one is made.
    o.job = job.empty() ? NewJobId() : job;
    o.start = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    // The model word is unknown until the command reads it. The worker is idle here, and
    // queueing the command hands the image over to it.
    m_line.PlcRam()[PLC_MODEL_WORD_ADDRESS] = m_line.PlcRam()[PLC_MODEL_WORD_ADDRESS + 1] = 0;
    m_console.Begin(
        [this, &o](CSerialCommandBase* command, int result) { Fill(o, command, result); });
    // If queueing fails, the result is a communication error with no wait. A result of 0 means an
    // interrupt came before any report.
    o.result = Queue(kind) ? m_console.WaitResult() : CMD_RESULT_COMM_ERROR;
    if (o.result == 0) {
        // The worker is cancelled where it stands: no further frame of the job.
        Stop(true);
        o.model = m_line.PlcRamWord(PLC_MODEL_WORD_ADDRESS);
        o.leftInStop = kind == Kind::Download && LeftInStop();
    }
    m_console.Begin(nullptr);
    // The duration is measured on the steady clock, so wall-clock changes cannot skew it; start
    // keeps the system time for the log.
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return o;
}

std::string Session::PortFailure(const Outcome& o) const {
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
    // A failed job with a recorded read or write error means the line was lost during the job.
    if (o.result != CMD_RESULT_OK && o.ioError != 0) {
        const std::string why = platform::ErrorText(o.ioError);
        return chinese ? port + " 断开：" + why : "lost " + port + ": " + why;
    }
    return std::string();
}

std::string Session::InterruptedText() const {
    return Say(Word::Interrupted, m_offset);
}

std::string Session::InterruptedLine(const Outcome& o) const {
    std::string text = InterruptedText();
    if (o.leftInStop) text += Separator(m_offset) + Say(Word::LeftInStop, m_offset);
    if (m_args.verb != "download") return text;
    // A download puts its failure prefix before the interrupt text.
    return Text(m_profile, IDS_DOWNLOAD_FAILED, m_offset) + text;
}

void Session::ReportPortFailure(const Outcome& o) const {
    // stdout is flushed first so the stderr line follows what was already printed.
    std::fflush(stdout);
    const std::string failure = PortFailure(o);
    if (!failure.empty()) std::fprintf(stderr, "nerio: %s\n", failure.c_str());
}

std::string Session::ResultText(int result) const {
    return platform::ToUtf8(::ResultText(m_profile, result, m_offset));
}

std::string Session::ResultLine(int result) const {
    std::string code = ResultText(result);
    if (m_args.verb != "download") return code;
    // Other verbs get the code text alone. A successful download gets only the done text; a failed
    // one gets the failed text followed by the code.
    return result == CMD_RESULT_OK ? Text(m_profile, IDS_DOWNLOAD_DONE, m_offset)
                                   : Text(m_profile, IDS_DOWNLOAD_FAILED, m_offset) + code;
}

void Session::Fill(Outcome& o, CSerialCommandBase* command, int result) const {
    o.model = m_line.PlcRamWord(PLC_MODEL_WORD_ADDRESS);
    if (result == CMD_RESULT_PORT_CLOSED) o.openError = m_line.Port().LastOpenError();
    if (result != CMD_RESULT_OK) o.ioError = m_line.Port().LastIoError();
    // leftInStop is set only on failure, when the download had stopped the PLC and the PLC does
    // not report running.
    if (result != CMD_RESULT_OK && command->IsKindOf(RUNTIME_CLASS(CSerialCommandDownload))) {
        o.leftInStop = static_cast<CSerialCommandDownload*>(command)->m_bStoppedPlc != FALSE &&
                       result != CMD_RESULT_PLC_RUNNING;
    }
    if (command->IsKindOf(RUNTIME_CLASS(CNerioInfoCommand))) {
        auto* info = static_cast<CNerioInfoCommand*>(command);
        o.infoText = InfoText(*info, result);
        // The family the info command expected takes precedence over the one it detected.
        o.profile = info->m_pExpected != nullptr ? info->m_pExpected : info->m_pProfile;
    }
    if (command->IsKindOf(RUNTIME_CLASS(CNerioReadCommand))) {
        auto* read = static_cast<CNerioReadCommand*>(command);
        // The buffers are moved out, so the command's own copies are left empty.
        o.params = std::move(read->m_params);
        o.program = std::move(read->m_program);
        // The profile is set only when the read found a family.
        if (read->m_bFound) o.profile = read->m_pProfile;
    }
}

BOOL Session::Queue(Kind kind) {
    switch (kind) {
        case Kind::Download: {
            // The command is given m_leftInStop, which LeftInStop reads once the worker has ended.
            auto* download = new CSerialCommandLineDownload(m_leftInStop);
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
    // Reached only for a Kind outside the switch.
    return FALSE;
}

std::string Session::InfoText(const CNerioInfoCommand& info, int result) const {
    std::string text;
    char line[160];
    if (info.m_bModelRead) {
        // The model is the word divided by 1000 in whole numbers: 12345 gives 12.
        const unsigned model = info.m_wModel / 1000u;
        if (info.m_pExpected != nullptr) {
            std::snprintf(line, sizeof line, "model word D8001: %u (model %u, %s expects %d)\n",
                          info.m_wModel, model, info.m_pExpected->key,
                          static_cast<int>(info.m_pExpected->model.ModelCode));
        } else if (info.m_pProfile != nullptr) {
            std::snprintf(line, sizeof line, "model word D8001: %u (model %u, %s)\n", info.m_wModel,
                          model, info.m_pProfile->key);
        } else {
            std::snprintf(line, sizeof line,
                          "model word D8001: %u (model %u, of no family nerio serves)\n",
                          info.m_wModel, model);
        }
        text += line;
    }
    // The run-state line is added only for the two known states.
    if (info.m_nRunState == CMD_RESULT_PLC_RUNNING || info.m_nRunState == CMD_RESULT_PLC_STOPPED) {
        text += std::string("run state: ") + RunStateName(info.m_nRunState) + "\n";
    }
    // D8003 is shown only when the whole command succeeded; a value of 10 is marked
    // write-protected.
    if (result == CMD_RESULT_OK) {
        std::snprintf(line, sizeof line, "D8003: %u%s\n", info.m_wD8003,
                      info.m_wD8003 == 10 ? " (write-protected)" : "");
        text += line;
    }
    return text;
}

}  // namespace nerio
