// Line mode: wait for a PLC, download, wait until it is unplugged, and again, until an
// interrupt ends the run with the tally. The port stays open from the first wait to the end.
#pragma once

#include <string>

#include "tools/nerio/dumps.h"
#include "tools/nerio/logger.h"
#include "tools/nerio/session.h"

namespace nerio {

// What line mode tells its watcher: a person at a terminal, or the station's supervisor.
class LineWatcher {
  public:
    virtual ~LineWatcher() = default;
    virtual void Waiting() = 0;  // for a PLC to answer
    virtual void Absent() = 0;   // the port itself is missing: no device node, no adapter
    // On the worker, before the job's first frame: its id and serial number are fixed.
    virtual void Starting(const Outcome& /*job*/) {}
    virtual void Arrived() = 0;  // a PLC answered: the download starts
    // o.result 0: cut short by an interrupt; o.unit set once the job's line is logged.
    virtual void Done(const Outcome& o) = 0;
    virtual void Unplugging() = 0;  // waiting until the PLC no longer answers
    virtual void Tally(int downloaded, int failed) = 0;
    // No serial number is left: no further job starts.
    virtual void UsedUp() {}
};

// The lines line mode has always printed.
class LineText : public LineWatcher {
  public:
    LineText(Session& session, const std::string& port, const std::string& serialsPath = "")
        : m_session(session),
          m_port(port),
          m_serialsPath(serialsPath),
          m_dumps(session.Line(), port) {}
    void Waiting() override;
    void Starting(const Outcome& job) override;
    void Absent() override;
    void Arrived() override { m_dumps.Begin(); }
    void Done(const Outcome& o) override;
    void Unplugging() override;
    void Tally(int downloaded, int failed) override;
    void UsedUp() override;

  private:
    Session& m_session;
    std::string m_port;
    std::string m_serialsPath;
    JobDumps m_dumps;  // each unit's own, since the next unit's would overwrite them
};

class SerialSource;

// serials: where each job takes its serial number from before its first frame; null without
// --serials. Once they are used up the line ends after the job under way.
int RunLine(Session& session, JobLogger& logger, LineWatcher& watcher,
            SerialSource* serials = nullptr);

}  // namespace nerio
