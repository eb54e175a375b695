// The pool, the console and the job, for one command after the other.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/download.h"
#include "commands/plc_line.h"
#include "commands/serial_command.h"
#include "link/plc_link.h"
#include "profiles/profile.h"
#include "tools/nerio/arguments.h"
#include "tools/nerio/console.h"
#include "tools/nerio/info_command.h"
#include "tools/nerio/interrupt.h"
#include "tools/nerio/job_input.h"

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
            LineStop& stop = g_mainStop);

    bool Start();

    // Ends the worker once: gracefully after a result, with force when interrupted, as the
    // dialog stops the pool when it closes.
    void Stop(bool force);

    // Queues one command and waits for its result. Interrupted, the pool is stopped at once.
    Outcome Run(Kind kind, const std::string& job = std::string());

    // Why the port failed the job, with its OS reason: it would not open, or the line was cut
    // during the job (an adapter pulled out); "" when the port is not to blame.
    std::string PortFailure(const Outcome& o) const;

    // A download of this session stopped a running PLC and did not start it again. Read once
    // the worker has ended.
    bool LeftInStop() const { return m_leftInStop.load(); }

    // A job cut short by a signal, in a word.
    std::string InterruptedText() const;
    // The closing line of a job cut short by a signal, as ResultLine closes the others.
    std::string InterruptedLine(const Outcome& o) const;

    // The port's failure beside the result text, on stderr.
    void ReportPortFailure(const Outcome& o) const;

    // The result code's own text, without what the dialog puts before it.
    std::string ResultText(int result) const;

    // The result as the dialog composes it.
    std::string ResultLine(int result) const;

    // What a command left behind, taken on the worker while it reports its result.
    void Fill(Outcome& o, CSerialCommandBase* command, int result) const;

    // An interrupt, or the station's word to this line: its waits end.
    bool StopRequested() const { return m_stop.Requested(); }

    // Line mode: one hook for every result, each command queued by the one before it.
    Console& TheConsole() { return m_console; }
    CPlcLine& Line() { return m_line; }
    BOOL QueueCommand(CSerialCommandBase* command) { return m_pool->QueueCommand(command); }

    BOOL Queue(Kind kind);

  private:
    // What the info command got before it ended: each line only once its read succeeded.
    std::string InfoText(const CNerioInfoCommand& info, int result) const;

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
