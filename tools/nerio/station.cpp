#include "tools/nerio/station.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "link/result_codes.h"
#include "platform/cancel.h"
#include "platform/interrupt.h"
#include "platform/platform.h"
#include "tools/nerio/auto_port.h"
#include "tools/nerio/console.h"
#include "tools/nerio/events.h"
#include "tools/nerio/exit_status.h"
#include "tools/nerio/interrupt.h"
#include "tools/nerio/screen.h"
#include "commands/serials.h"
#include "tools/nerio/words.h"

namespace nerio {

namespace {

// The screen is redrawn at most this often.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// How often the supervisor looks for a signal to pass on to the lines.
constexpr auto kSignalPoll = std::chrono::milliseconds(50);
constexpr int kProgressStep = 10;  // a plain line per this many percent
constexpr size_t kPortWidthMin = 8;
// A port's state once no serial number is left for it.
constexpr char kUsedUp[] = "used-up";

struct Port {
    PortRow row;
    Arguments args;  // the station's, for this port alone
    LineStop stop;   // what ends this line's waits
    std::thread thread;
    bool running = false;  // its line has not ended yet
    int exit = 0;
    int lastFailure = 0;
    bool verdict = false;  // the line said how its last job ended
    int decile = -1;
    bool inJob = false;   // it has its serial number, and its verdict is still to come
    bool usedUp = false;  // told that no serial number is left
    std::string said;     // the state the last plain line said
};

class Station;

// A line's serial numbers: taken from the station's one list as each job starts.
class StationSerials : public SerialSource {
  public:
    StationSerials(Station& station, Port& port) : m_station(station), m_port(port) {}
    bool Take(std::string& serial) override;
    // The station tells its lines when the list is used up, and ends them itself.
    bool UsedUp() const override { return false; }

  private:
    Station& m_station;
    Port& m_port;
};

class Station {
  public:
    Station(const StationJob& job, SerialList* serials)
        : m_job(job),
          m_args(job.args),
          m_serials(serials),
          // Rows are redrawn only where the terminal follows the escapes; plain lines elsewhere.
          m_columns(job.args.json || !platform::TerminalDraws(platform::Stream::Output)
                        ? 0
                        : platform::TerminalWidth(platform::Stream::Output)),
          m_offset(LanguageOffset()) {}

    int Run() {
        for (const std::string& p : m_args.ports) {
            auto port = std::make_unique<Port>();
            port->row.port = p;
            port->row.offset = m_offset;
            port->args = m_args;
            port->args.port = p;
            port->args.ports.clear();
            m_ports.push_back(std::move(port));
        }
        m_portWidth = kPortWidthMin;
        for (const auto& p : m_ports) m_portWidth = std::max(m_portWidth, p->row.port.size());
        for (auto& p : m_ports) {
            p->running = true;
            Port& port = *p;
            p->thread = std::thread([this, &port] { RunLine(port); });
        }
        Loop();
        for (auto& p : m_ports) p->thread.join();
        return Finish();
    }

    // A line whose PLC answered takes its job's serial number, in the list's order.
    bool Answer(Port& p, std::string& serial) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_serials->Take(serial)) {
            SayUsedUp(p);
            return false;
        }
        p.inJob = true;
        if (!m_serials->UsedUp()) return true;
        // The last number is given: a port without a job starts none. A line-mode line
        // waiting for a PLC is ended (one that has not asked yet is told when it asks).
        for (auto& other : m_ports) {
            if (other->inJob || other->usedUp || !other->running) continue;
            if (!m_args.repeat && other->verdict) continue;  // its one job is done
            SayUsedUp(*other);
            if (m_args.repeat) other->stop.Request();
        }
        return true;
    }

  private:
    // On the port's own thread: its line, from the port's opening to its tally.
    void RunLine(Port& p) {
        platform::SetThreadCancelToken(&p.stop.Token());
        const int status = RunPort(p);
        std::lock_guard<std::mutex> lock(m_mutex);
        p.exit = status;
        p.running = false;
        m_cv.notify_all();
    }

    int RunPort(Port& p) {
        // Resolved for the line's events and log; its row keeps the name it was given.
        if (p.args.port == "auto") {
            if (int r = ResolveAutoPort(p.args.port, m_job.profile); r != 0) return r;
        }
        Session session(p.args, m_job.profile, m_offset, m_job.job, p.stop);
        if (!session.Start()) return CMD_RESULT_COMM_ERROR;
        JobLogger logger(m_job.log, p.args, m_job.profile, m_job.job, &m_job.image);
        StationSerials serials(*this, p);
        return RunEvents(session, logger, p.args, m_job.job,
                         m_serials != nullptr ? &serials : nullptr,
                         [this, &p](const JsonLine& line) { Take(p, line); });
    }

    // The supervisor: an interrupt goes to every line, and the screen is redrawn.
    void Loop() {
        int signals = 0;
        auto lastDraw = std::chrono::steady_clock::now() - kRedrawInterval;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            bool running = false;
            for (const auto& p : m_ports) running = running || p->running;
            if (!running) break;
            m_cv.wait_for(lock, kSignalPoll);
            // Each line ends its job with the monitor-header write and nothing more; a second
            // signal cuts even that.
            if (const int now = platform::InterruptCount(); now != signals) {
                signals = now;
                for (auto& p : m_ports) p->stop.Request();
            }
            const auto now = std::chrono::steady_clock::now();
            if (m_columns > 0 && m_dirty && now - lastDraw >= kRedrawInterval) {
                Draw();
                lastDraw = now;
            }
        }
        if (m_columns > 0) Draw();
    }

    // Each event of a line, on its thread or its worker.
    void Take(Port& p, const JsonLine& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_args.json) Plain(line.Text());
        std::map<std::string, std::string> f = line.Fields();
        const std::string& state = f["state"];
        if (state == "end") return;
        if (state == "stopping") p.verdict = false;
        // Its row says so until the line ends.
        if (p.usedUp && (state == "waiting" || state == "absent")) return;
        PortRow& row = p.row;
        row.state = state;
        row.progress = f.count("progress") != 0 ? std::atoi(f["progress"].c_str())
                       : state == "PASS"        ? 100
                                                : row.progress;
        if (state == "stopping" || state == "waiting") row.progress = 0;
        // A new job on the row: the last unit's result is no longer what the row is about.
        if (state == "stopping") row.last.clear();
        m_dirty = true;
        if (state == "PASS" || state == "FAIL") {
            row.ok = std::atoi(f["ok"].c_str());
            row.failed = std::atoi(f["failed"].c_str());
            const int result = std::atoi(f["result"].c_str());
            row.last = state == "PASS"
                           ? Say(Word::Pass, m_offset) + " " + f["seconds"] + " " +
                                 Say(Word::Seconds, m_offset)
                           : Say(Word::Fail, m_offset) + " " + ShortResult(result, m_offset);
            if (state == "FAIL") {
                p.lastFailure = result;
                // The exit status is the failure that came last in time, whichever its port.
                m_lastFailure = result;
            }
            p.verdict = true;
            p.inJob = false;
            p.said = state;
            Verdict(f);
            // In line mode the line would wait for the next PLC: none may start now.
            if (m_serials != nullptr && m_serials->UsedUp() && m_args.repeat) {
                SayUsedUp(p);
                p.stop.Request();
            }
            return;
        }
        if (m_args.json || m_columns > 0) return;
        const int decile = row.progress / kProgressStep;
        const std::string shown = row.port + ": " + StateText(state, m_offset);
        const bool progressing = state == "writing" || state == "verifying";
        if (state != p.said) {
            p.said = state;
            p.decile = decile;
            Plain(shown + (progressing ? " " + Percent(row.progress) : ""));
        } else if (progressing && decile != p.decile) {
            p.decile = decile;
            Plain(shown + " " + Percent(row.progress));
        }
    }

    void SayUsedUp(Port& p) {
        if (p.usedUp) return;
        p.usedUp = true;
        p.row.state = kUsedUp;
        p.row.progress = 0;
        m_dirty = true;
        if (m_args.json) {
            Plain(Event(p.row.port, kUsedUp).Text());
        } else if (m_columns == 0) {
            Plain(p.row.port + ": no serial number left");
        }
    }

    static std::string Percent(int value) { return std::to_string(value) + "%"; }

    // PASS or FAIL, the port, the model, the bytes, the CRC, verified or not, the seconds; on
    // FAIL why, and the dumps of a failed compare.
    void Verdict(std::map<std::string, std::string>& f) {
        if (m_args.json) return;
        const int o = m_offset;
        const bool pass = f["state"] == "PASS";
        std::string line = Say(pass ? Word::Pass : Word::Fail, o) + " " + f["port"];
        if (!f["serial"].empty()) line += " serial " + f["serial"];
        line += " " + Say(Word::Model, o) + " " + (f["model"].empty() ? "-" : f["model"]);
        line += " " + f["bytes"] + " " + Say(Word::Bytes, o) + " CRC " + f["crc"];
        line += " " + Say(f["verified"] == "true" ? Word::Verified : Word::NotVerified, o);
        line += " " + f["seconds"] + " " + Say(Word::Seconds, o);
        const bool chinese = o == kChineseOffset;
        std::string why;
        if (!pass) {
            why = f["text"];
            if (!f["error"].empty())
                why += (chinese ? "（" : " (") + f["error"] + (chinese ? "）" : ")");
        }
        const bool stopped = !pass && f["plc"] == "STOP";
        std::vector<std::string> dumps;
        for (const char* key : {"dump_plc", "dump_project"})
            if (!f[key].empty()) dumps.push_back(Say(Word::Dump, o) + ": " + f[key]);
        if (m_columns > 0) {
            // On the terminal what went wrong follows on lines of its own, wrapped, never cut:
            // first what the operator must see to, a PLC left stopped.
            const size_t width = static_cast<size_t>(m_columns - 1);
            Add(Wrap(line, width, "  "));
            if (stopped) why = Say(Word::LeftInStop, o) + Separator(o) + why;
            if (!why.empty()) Add(Wrap("  " + why, width, "  "));
            for (const std::string& d : dumps) Add(Wrap("  " + d, width, "    "));
        } else {
            if (stopped) why += Separator(o) + Say(Word::LeftInStop, o);
            Plain(why.empty() ? line : line + (chinese ? "：" : ": ") + why);
            for (const std::string& d : dumps) Plain(d);
        }
    }

    void Add(const std::vector<std::string>& lines) {
        m_verdicts.insert(m_verdicts.end(), lines.begin(), lines.end());
    }

    static void Plain(const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    // The verdicts scroll above the rows; the rows are drawn over their last drawing.
    void Draw() {
        std::string out;
        if (m_drawn > 0) out += "\x1b[" + std::to_string(m_drawn) + "A\r\x1b[J";
        // The verdicts scroll away above the rows, which alone are redrawn.
        for (const std::string& v : m_verdicts) out += v + "\n";
        m_verdicts.clear();
        const size_t portWidth =
            std::min(m_portWidth, static_cast<size_t>(std::max(m_columns / 4, 6)));
        size_t bar = kOwnBar;
        for (const auto& p : m_ports) bar = std::min(bar, BarWidth(p->row, portWidth, m_columns));
        for (const auto& p : m_ports) out += RenderRow(p->row, portWidth, m_columns, bar) + "\n";
        m_drawn = static_cast<int>(m_ports.size());
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
        m_dirty = false;
    }

    int Finish() {
        int downloaded = 0, failed = 0;
        for (auto& p : m_ports) {
            // A line that ended without the verdict of its job (or never got to one) failed;
            // one interrupted while it waited for a PLC did not.
            const bool idle = p->row.state == "waiting" || p->row.state == "absent";
            // Ended for want of a serial number, with no job under way: no failure either.
            const bool ended = p->usedUp && !p->inJob;
            if (!p->verdict && p->exit != 0 && !(Interrupted() && idle) && !ended) {
                ++p->row.failed;
                p->lastFailure = p->exit;
                // Known only now: it counts as the last failure in time.
                m_lastFailure = p->exit;
            }
            downloaded += p->row.ok;
            failed += p->row.failed;
        }
        const int status = m_lastFailure;
        if (m_args.json) {
            Plain(TotalEvent("end").Add("ok", downloaded).Add("failed", failed).Text());
            return status;
        }
        const char* colon = m_offset == kChineseOffset ? "：" : ": ";
        for (auto& p : m_ports) {
            std::printf("%s%s%s\n", p->row.port.c_str(), colon,
                        TallyText(p->row.ok, p->row.failed, m_offset).c_str());
        }
        std::printf("%s%s%s\n", Say(Word::Total, m_offset).c_str(), colon,
                    TallyText(downloaded, failed, m_offset).c_str());
        std::fflush(stdout);
        return status;
    }

    const StationJob& m_job;
    const Arguments& m_args;
    SerialList* m_serials;
    // Guards the ports' state, the screen and stdout: one line's events at a time.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_columns;
    int m_offset;
    int m_lastFailure = 0;  // of the verdicts in the order they came
    std::vector<std::unique_ptr<Port>> m_ports;
    size_t m_portWidth = kPortWidthMin;
    std::vector<std::string> m_verdicts;
    int m_drawn = 0;
    bool m_dirty = true;
};

bool StationSerials::Take(std::string& serial) {
    return m_station.Answer(m_port, serial);
}

}  // namespace

int RunStation(const StationJob& job, SerialList* serials) {
    Station station(job, serials);
    return station.Run();
}

}  // namespace nerio
