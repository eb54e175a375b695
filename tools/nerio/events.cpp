/*
 * Turns a download, or line mode, into events of one JSON object per line, each built as a
 * JsonLine and handed to an EventSink. Reporter watches the line's states, takes the console's
 * progress through an Observe hook on the worker, and reports each job's stopping, writing,
 * verifying and result. Every emit happens under Reporter's mutex, so the main thread and the
 * worker never call the sink at once. RunEvents either hands the Reporter to RunLine for repeated
 * jobs, or runs one download itself: serial taken, state reset, download run, outcome logged, then
 * the result and the tally.
 */
#include "tools/nerio/events.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "commands/messages.h"
#include "package/package.h"
#include "tools/nerio/dumps.h"
#include "commands/job_log.h"
#include "commands/serials.h"
#include "tools/nerio/runner.h"

namespace nerio {

namespace {

constexpr int kPercent = 100;

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Reports the download's events for one port; the worker and the main thread both call it.
class Reporter : public LineWatcher {
  public:
    Reporter(Session& session, const Arguments& args, const Job& job, const JobLogger& logger,
             const EventSink& sink)
        : m_sink(sink),
          m_session(session),
          m_args(args),
          m_job(job),
          m_dumps(session.Line(), args.port),
          m_packageCrc(logger.PackageCrc()) {
        // ImageChecksum over the job's program, as 0x followed by four hex digits.
        char crc[8];
        std::snprintf(crc, sizeof crc, "0x%04X",
                      ImageChecksum(job.program.size(), job.program.data()));
        m_crc = crc;
        // From here the console prints no progress: each message goes to OnProgress.
        session.TheConsole().Observe(
            [this](uint32_t msg, uint32_t done, uint32_t total) { OnProgress(msg, done, total); });
    }

    void Waiting() override { State("waiting"); }
    void Absent() override { State("absent"); }
    // On the worker, before the job's first frame: a PLC answered, and the download stops it.
    void Starting(const Outcome& o) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Begin(o);
        Stopping();
    }
    void Arrived() override {}
    void Done(const Outcome& o) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool pass = o.result == CMD_RESULT_OK;
        (pass ? m_ok : m_failed) += 1;
        // A pass counts the whole image, block and job length; a failure counts only what the
        // progress showed written.
        const long bytes = pass ? static_cast<long>(m_job.params.size() + m_job.length)
                                : static_cast<long>(m_written);
        JsonLine line = JobEvent(pass ? "PASS" : "FAIL");
        // Result 0 marks an interrupted job: it carries the interrupt's status and texts.
        line.Add("result", o.result != 0 ? o.result : InterruptedStatus())
            .Add("text",
                 o.result != 0 ? m_session.ResultLine(o.result) : m_session.InterruptedText())
            .Add("reason", o.result != 0 ? m_session.ResultText(o.result) : "interrupted");
        if (o.model != 0) line.Add("model", static_cast<long>(o.model));
        line.Add("bytes", bytes)
            .Add("crc", m_crc)
            .Add("verified", m_args.verify && pass)
            .AddSeconds("seconds", o.seconds);
        if (!pass && o.leftInStop) line.Add("plc", "STOP");
        if (const std::string failure = m_session.PortFailure(o); !failure.empty()) {
            line.Add("error", failure);
        }
        // The dump fields appear only when Keep renamed or kept both files.
        if (const std::vector<std::string> dumps = m_dumps.Keep(o.unit); dumps.size() == 2) {
            line.Add("dump_plc", dumps[0]).Add("dump_project", dumps[1]);
        }
        line.Add("ok", m_ok).Add("failed", m_failed);
        // What joins the event to the job's log line, and the unit to its paperwork.
        line.Add("start", IsoTime(o.start));
        if (o.unit != 0) line.Add("unit", o.unit);
        // The outcome's serial comes first, then the one given on the command line.
        const std::string& serial = !o.serial.empty() ? o.serial : m_args.serial;
        if (!serial.empty()) line.Add("serial", serial);
        if (!m_args.operatorName.empty()) line.Add("operator", m_args.operatorName);
        if (!m_packageCrc.empty()) line.Add("package_crc", m_packageCrc);
        Emit(line);
    }
    void Unplugging() override {}
    void Tally(int downloaded, int failed) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Emit(Event(m_args.port, "end").Add("ok", downloaded).Add("failed", failed));
    }

    // A single download: its "stopping" waits for the first sign of a PLC, so that a port
    // that does not open (or a silent PLC) goes straight to its FAIL.
    void Prepare(const Outcome& o) {
        // No stopping here: it goes out with the first parameter-block message in OnProgress.
        std::lock_guard<std::mutex> lock(m_mutex);
        Begin(o);
    }

  private:
    void Begin(const Outcome& o) {
        m_jobId = o.job;
        m_serial = o.serial;
        m_written = 0;
        m_paramsSent = false;
        m_stoppingSent = false;
        m_percent = -1;
        // The dump files are stamped before the job so Keep can tell which it wrote.
        m_dumps.Begin();
    }

    void Stopping() {
        m_stoppingSent = true;
        JsonLine line = JobEvent("stopping");
        if (!m_serial.empty()) line.Add("serial", m_serial);
        Emit(line);
    }

    void State(const char* state) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Emit(Event(m_args.port, state));
    }

    JsonLine JobEvent(const char* state) const {
        return Event(m_args.port, state).Add("job", m_jobId);
    }

    void Emit(const JsonLine& line) const { m_sink(line); }

    // On the worker: a line per new percentage of the write and of the read-back.
    void OnProgress(uint32_t msg, uint32_t done, uint32_t total) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The parameter block's message sends stopping when it has not gone yet, then writing at
        // 0.
        if (msg == WM_DOWNLOAD_PARAMS) {
            // The PLC was stopped and its model checked before the parameter block.
            if (!m_stoppingSent) Stopping();
            m_paramsSent = true;
            Emit(JobEvent("writing").Add("progress", 0));
            return;
        }
        if ((msg != WM_DOWNLOAD_PROGRESS && msg != WM_VERIFY_PROGRESS) || total == 0) return;
        const bool verifying = msg == WM_VERIFY_PROGRESS;
        // The parameter block counts only once its message came: 64 block bytes and 500 program
        // bytes done give 564.
        if (!verifying) m_written = (m_paramsSent ? m_job.params.size() : 0) + done;
        const int percent = static_cast<int>(uint64_t{done} * kPercent / total);
        // Switching between write and read-back forgets the last percentage, so the read-back's
        // first value is sent even when it equals the write's last.
        if (verifying != m_verifying) m_percent = -1;
        m_verifying = verifying;
        if (percent == m_percent) return;
        m_percent = percent;
        Emit(JobEvent(verifying ? "verifying" : "writing").Add("progress", percent));
    }

    const EventSink& m_sink;
    Session& m_session;
    const Arguments& m_args;
    const Job& m_job;
    JobDumps m_dumps;  // a failed compare's, under the port's and the unit's name
    std::string m_crc;
    std::string m_packageCrc;
    std::mutex m_mutex;
    std::string m_jobId;
    std::string m_serial;
    size_t m_written = 0;
    bool m_paramsSent = false;
    bool m_stoppingSent = false;
    bool m_verifying = false;
    int m_percent = -1;
    int m_ok = 0;
    int m_failed = 0;
};

}  // namespace

void JsonLine::Key(const char* key) {
    // A comma precedes every key but the first; the key itself goes in unescaped.
    if (!m_body.empty()) m_body += ',';
    m_body += '"';
    m_body += key;
    m_body += "\":";
}

JsonLine& JsonLine::Add(const char* key, const std::string& text) {
    Key(key);
    m_body += '"' + Escaped(text) + '"';
    // The body holds the escaped string, the field map its own text; a key added twice appears
    // twice in the body while the map keeps the later value.
    m_fields[key] = text;
    return *this;
}

JsonLine& JsonLine::Add(const char* key, long number) {
    Key(key);
    m_body += std::to_string(number);
    m_fields[key] = std::to_string(number);
    return *this;
}

JsonLine& JsonLine::Add(const char* key, bool value) {
    Key(key);
    m_body += value ? "true" : "false";
    m_fields[key] = value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::AddSeconds(const char* key, double seconds) {
    char text[32];
    // 12.345 seconds is written as 12.3.
    std::snprintf(text, sizeof text, "%.1f", seconds);
    Key(key);
    m_body += text;
    m_fields[key] = text;
    return *this;
}

JsonLine Event(const std::string& port, const char* state) {
    JsonLine line;
    // Every port event starts with these four fields in this order; TotalEvent leaves out the
    // port.
    line.Add("format", kEventFormat)
        .Add("time", IsoTimeMillis(std::chrono::system_clock::now()))
        .Add("port", port)
        .Add("state", state);
    return line;
}

JsonLine TotalEvent(const char* state) {
    JsonLine line;
    line.Add("format", kEventFormat)
        .Add("time", IsoTimeMillis(std::chrono::system_clock::now()))
        .Add("state", state);
    return line;
}

int RunEvents(Session& session, JobLogger& logger, const Arguments& args, const Job& job,
              SerialSource* serials, const EventSink& sink) {
    Reporter reporter(session, args, job, logger, sink);
    // With repeat the whole run belongs to RunLine and this reporter.
    if (args.repeat) return RunLine(session, logger, reporter, serials);
    Outcome start;
    start.job = NewJobId();
    // The number is fixed before the port is opened; with none left, no job starts.
    if (serials != nullptr && !serials->Take(start.serial)) {
        reporter.Tally(0, 0);
        return Interrupted() ? InterruptedStatus() : 0;
    }
    reporter.Prepare(start);
    Outcome o = session.Run(Kind::Download, start.job);
    o.serial = start.serial;
    // The log's unit number is what Done passes to Keep and writes as "unit".
    o.unit = logger.Write(o);
    // Only an interrupted run, result 0, skips stopping the session.
    if (o.result != 0) session.Stop(false);
    reporter.Done(o);
    const bool pass = o.result == CMD_RESULT_OK;
    reporter.Tally(pass ? 1 : 0, pass ? 0 : 1);
    // An interrupt decides the status even after a passing job.
    if (o.result == 0 || Interrupted()) return InterruptedStatus();
    return pass ? 0 : o.result;
}

}  // namespace nerio
