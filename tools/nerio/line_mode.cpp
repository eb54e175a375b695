#include "tools/nerio/line_mode.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "link/result_codes.h"
#include "tools/nerio/exit_status.h"
#include "commands/job_log.h"
#include "tools/nerio/runner.h"
#include "commands/serials.h"
#include "commands/wait_command.h"

namespace nerio {

namespace {

enum class Step { Absent, Present, Arrived, Done, Gone, Refused, UsedUp };

struct Event {
    Step step;
    Outcome outcome;  // Done and Refused
};

// Runs on the worker as each command reports, while the command is still at the head of the
// queue: the next command is queued there, so the queue is never empty and the pool never
// closes the port between two of them.
class Chain {
  public:
    Chain(Session& session, LineWatcher& watcher, SerialSource* serials)
        : m_session(session), m_watcher(watcher), m_serials(serials) {}

    void Start() {
        m_session.TheConsole().Begin(
            [this](CSerialCommandBase* command, int result) { OnResult(command, result); });
        QueueWait(CNerioWaitCommand::Until::Answer);
    }

    // The next event, or false once an interrupt came first.
    bool Next(Event& e) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_events.empty() && !m_session.StopRequested()) m_cv.wait_for(lock, kInterruptPoll);
        if (m_events.empty()) return false;
        e = std::move(m_events.front());
        m_events.pop_front();
        return true;
    }

    // After the worker has ended: the download it was running, if any, as far as it got.
    bool Downloading(Outcome& o) const {
        if (!m_downloading) return false;
        o = m_current;
        o.model = m_session.Line().PlcRamWord(PLC_MODEL_WORD_ADDRESS);
        o.leftInStop = m_session.LeftInStop();
        o.seconds = Seconds();
        return true;
    }

  private:
    void Push(Step step, const Outcome& o = Outcome{}) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({step, o});
        m_cv.notify_all();
    }

    void QueueWait(CNerioWaitCommand::Until until) {
        auto* wait = new CNerioWaitCommand(
            until, [this](bool absent) { Push(absent ? Step::Absent : Step::Present); });
        wait->m_bEverOpened = m_everOpened;
        m_session.QueueCommand(wait);
    }

    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    }

    void OnResult(CSerialCommandBase* command, int result) {
        if (!command->IsKindOf(RUNTIME_CLASS(CNerioWaitCommand))) {
            m_downloading = false;
            m_session.Fill(m_current, command, result);
            m_current.result = result;
            m_current.seconds = Seconds();
            Push(Step::Done, m_current);
            // The last number's job ends the line: nothing more is waited for.
            if (m_serials == nullptr || !m_serials->UsedUp()) {
                QueueWait(CNerioWaitCommand::Until::Silence);
            }
            return;
        }
        auto* wait = static_cast<CNerioWaitCommand*>(command);
        m_everOpened = m_everOpened || wait->m_bEverOpened;
        if (wait->m_until == CNerioWaitCommand::Until::Silence) {
            Push(Step::Gone);
            QueueWait(CNerioWaitCommand::Until::Answer);
            return;
        }
        if (result != CMD_RESULT_OK) {
            Outcome o;
            m_session.Fill(o, command, result);
            o.result = result;
            Push(Step::Refused, o);
            return;
        }
        // The serial number is fixed before the job's first frame; with none left, no job.
        std::string serial;
        if (m_serials != nullptr && !m_serials->Take(serial)) {
            Push(Step::UsedUp);
            return;
        }
        // The model word is unknown until the download reads it; the worker owns the image.
        uint8_t* const ram = m_session.Line().PlcRam();
        ram[PLC_MODEL_WORD_ADDRESS] = ram[PLC_MODEL_WORD_ADDRESS + 1] = 0;
        m_current = Outcome{};
        m_current.job = NewJobId();
        m_current.serial = serial;
        m_current.start = std::chrono::system_clock::now();
        m_started = std::chrono::steady_clock::now();
        m_downloading = true;
        m_watcher.Starting(m_current);
        Push(Step::Arrived);
        m_session.Queue(Kind::Download);
    }

    Session& m_session;
    LineWatcher& m_watcher;
    SerialSource* m_serials;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Event> m_events;
    // The worker's own while it runs; read by the main thread only once it has stopped.
    Outcome m_current;
    std::chrono::steady_clock::time_point m_started;
    bool m_downloading = false;
    bool m_everOpened = false;
};

}  // namespace

void LineText::Waiting() {
    PrintLine("Waiting for a PLC on " + m_port + "...");
}

void LineText::Starting(const Outcome& job) {
    if (!job.serial.empty()) PrintLine("Serial number " + job.serial);
}

void LineText::UsedUp() {
    PrintLine("No serial number left in " + m_serialsPath + ": no further download");
}

void LineText::Absent() {
    PrintLine("No device at " + m_port + ": waiting for it...");
}

void LineText::Done(const Outcome& o) {
    if (o.result == 0) {
        PrintLine(m_session.InterruptedLine(o));
        SayInterrupted(Kind::Download);
        return;
    }
    m_session.ReportPortFailure(o);
    for (const std::string& path : m_dumps.Keep(o.unit)) PrintLine("dump: " + path);
    PrintLine(m_session.ResultLine(o.result));
}

void LineText::Unplugging() {
    PrintLine("Waiting for the PLC to be disconnected...");
}

void LineText::Tally(int downloaded, int failed) {
    std::printf("%d downloaded, %d failed\n", downloaded, failed);
    std::fflush(stdout);
}

int RunLine(Session& session, JobLogger& logger, LineWatcher& watcher, SerialSource* serials) {
    int downloaded = 0, failed = 0, lastFailure = 0;
    Chain chain(session, watcher, serials);
    watcher.Waiting();
    chain.Start();
    bool usedUp = false;
    for (Event e; !usedUp && chain.Next(e);) {
        switch (e.step) {
            case Step::Absent:
                watcher.Absent();
                break;
            case Step::Present:
            case Step::Gone:
                watcher.Waiting();
                break;
            case Step::Arrived:
                watcher.Arrived();
                break;
            case Step::Done:
                e.outcome.unit = logger.Write(e.outcome);
                watcher.Done(e.outcome);
                if (e.outcome.result == CMD_RESULT_OK) {
                    ++downloaded;
                } else {
                    ++failed;
                    lastFailure = e.outcome.result;
                }
                usedUp = serials != nullptr && serials->UsedUp();
                if (!usedUp) watcher.Unplugging();
                break;
            case Step::UsedUp:
                usedUp = true;
                break;
            case Step::Refused:
                // A port that is there but is no line to a PLC: a wrong port, refused at once.
                session.Stop(false);
                watcher.Done(e.outcome);
                return ExitStatus(e.outcome.result);
        }
    }
    if (usedUp) watcher.UsedUp();
    // Used up, the worker has nothing left to do: the pool ends as after a single job.
    session.Stop(!usedUp || session.StopRequested());
    if (Outcome o; chain.Downloading(o)) {
        o.unit = logger.Write(o);
        watcher.Done(o);
        ++failed;
        lastFailure = InterruptedStatus();
    }
    watcher.Tally(downloaded, failed);
    return failed == 0 ? 0 : lastFailure;
}

}  // namespace nerio
