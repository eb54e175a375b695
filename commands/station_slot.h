// One slot of the downloaders' station window: a line of its own (port, image of PLC memory,
// worker) that waits for a PLC, downloads the package into it, shows the verdict, waits until
// the PLC is removed, and again, until it is stopped. The window reads each slot's state from
// here; the slot tells it that something changed, from whichever thread saw the change.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "commands/job_log.h"
#include "commands/plc_line.h"
#include "commands/serials.h"
#include "commands/wait_command.h"
#include "platform/notify.h"

namespace nerio {

// What every slot writes: the package's program and parameter block and how the log names it.
struct StationPackage {
    std::vector<uint8_t> program;  // the program bytes (the length the size class gives)
    std::vector<uint8_t> params;   // the 92-byte parameter block
    std::string image;             // the downloader's file name
    std::string packageCrc;        // "0x1234", as nerio-pack --check prints it
    std::string programCrc;
};

// What the slots of one run share: set when Start is pressed.
struct StationRun {
    std::string station;  // the host name
    std::string operatorName;
    bool verify = true;
    JobLogFile* log = nullptr;        // null: no log
    SerialSource* serials = nullptr;  // null: no serial numbers
};

enum class SlotState {
    Idle,        // not started, or stopped
    NoDevice,    // its port is missing (no adapter)
    Waiting,     // for a PLC to answer
    Connecting,  // a PLC answered: the download stops it and checks its model
    Writing,     // the parameter block and the program
    Verifying,   // the read-back
    Pass,
    Fail,    // result says why
    Remove,  // the verdict is in: waiting until the PLC no longer answers
    UsedUp,  // no serial number left: no further job
};

// A slot as the window shows it.
struct SlotView {
    SlotState state = SlotState::Idle;
    bool running = false;  // between Start and the end of Stop (or of a refused port)
    unsigned percent = 0;
    int result = 0;  // Fail: the result code, 0 when the job was cut by Stop
    unsigned pass = 0, fail = 0;
    bool hasVerdict = false;
    bool lastPass = false;
    int lastResult = 0;  // 0: cut by Stop
    std::chrono::system_clock::time_point lastTime;
    double lastSeconds = 0;
    bool leftInStop = false;  // its last job failed after stopping a running PLC
    std::string logError;     // the log could not be written (said once)
};

class CStationSlot {
  public:
    using Changed = std::function<void()>;

    // changed runs on the worker, on the thread that delivers the pool's messages, or on the
    // thread that calls Stop; it must not call back into the slot under its own locks.
    CStationSlot(const tagProfileTraits& profile, const StationPackage& package, Changed changed);
    ~CStationSlot();
    CStationSlot(const CStationSlot&) = delete;
    CStationSlot& operator=(const CStationSlot&) = delete;

    // The window that the slot's pool reports to; it passes every message on to OnNotify.
    void SetNotifyWindow(platform::WindowHandle wnd) { m_wnd = wnd; }
    intptr_t OnNotify(uint32_t msg, uintptr_t wParam, intptr_t lParam);

    // Puts the slot in line mode on port ("COM5", or a device path); false when it runs already.
    bool Start(const std::string& port, const StationRun& run);
    // Ends the waits; a download under way is cut where it stands, and the only frame after the
    // cut is the monitor-header write (one attempt). Returns once the worker has ended.
    void Stop();

    SlotView View() const;
    const std::string& Port() const { return m_port; }
    CPlcLine& Line() { return m_line; }

  private:
    void QueueWait(CNerioWaitCommand::Until until);
    void OnResult(CSerialCommandBase* command, int result);
    void BeginJob();
    void Verdict(int result, bool leftInStop);
    void Log(int result);
    void SetState(SlotState state, unsigned percent = 0);

    const tagProfileTraits& m_profile;
    const StationPackage& m_package;
    Changed m_changed;
    CPlcLine m_line;
    platform::WindowHandle m_wnd = nullptr;
    std::string m_port;
    StationRun m_run;

    mutable std::mutex m_mutex;  // the view and the job under way
    SlotView m_view;
    // The job under way: from the PLC's answer to its verdict.
    bool m_inJob = false;
    std::string m_job, m_serial;
    std::chrono::system_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_started;
    bool m_everOpened = false;
    std::atomic<bool> m_stopping{false};
    // Set by the download command as it ends, also when Stop cut it.
    std::atomic<bool> m_leftInStop{false};
};

}  // namespace nerio
