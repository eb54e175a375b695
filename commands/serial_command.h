// The command pool of one line: one worker thread runs queued commands one at a time on the
// line, reports each result to the main window and destroys the command.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "platform/cancel.h"
#include "platform/cobject.h"
#include "platform/notify.h"
#include "platform/sync.h"
#include "platform/wintypes.h"
#include "platform/worker.h"
#include "profiles/profile.h"

class CPlcLink;

// A unit of PLC work run by the pool's worker on the pool's line; Execute returns a result
// code (1 = success).
class CSerialCommandBase : public CObject {
    DECLARE_DYNAMIC(CSerialCommandBase)

  public:
    CSerialCommandBase() = default;
    ~CSerialCommandBase() override = 0;
    virtual int Execute() = 0;
    // True for a command during which the pool reports a download in progress (the dialog
    // asks before it closes then).
    virtual BOOL MarksDownloading() const { return FALSE; }

    // The line the command runs on, set when a pool takes it.
    CPlcLink& Line() const { return *m_pLine; }

    int32_t m_nState = 0;  // 1 once queued; the result handler accepts 0 and 1 only
    platform::WindowHandle m_hNotifyWnd = nullptr;
    CPlcLink* m_pLine = nullptr;
};

class CSerialCommandPool {
  public:
    // The pool of line, which outlives it (the line owns its pool: commands/plc_line.h).
    explicit CSerialCommandPool(CPlcLink& line);
    // Ends a worker that still runs as Stop(FALSE) does; an owner that stopped the pool itself
    // sends nothing more to the PLC here.
    virtual ~CSerialCommandPool();
    CSerialCommandPool(const CSerialCommandPool&) = delete;
    CSerialCommandPool& operator=(const CSerialCommandPool&) = delete;

    // Stops a previous worker (gracefully), then starts a new one.
    void Start();
    // Ends the worker (force: cancelled at once; else asked, waited for, then cancelled),
    // destroys every queued command unreported, resets the PLC's monitor header, closes the port.
    void Stop(BOOL force);

    BOOL AddCommand(CSerialCommandBase* command);  // at the head of the queue, on the pool's line
    // Marks a new command queued, points it at the pool's window and queues it; a command
    // the queue refuses is deleted.
    BOOL QueueCommand(CSerialCommandBase* command);
    CSerialCommandBase* GetHeadCommand();
    BOOL RemoveCommand(CSerialCommandBase* command);  // destroys it when found
    void RemoveAllCommands();

    // Defined with their commands (clear_memory.cpp, download.cpp).
    BOOL AddClearMemoryCommand();
    BOOL AddDownloadCommand(platform::WindowHandle window, tagModelProfile profile,
                            const uint8_t* programBody, uint32_t programLength,
                            const uint8_t* paramBlock, uint32_t endOffset, BOOL verify);

    std::deque<CSerialCommandBase*> m_queue;
    platform::WindowHandle m_hNotifyWnd = nullptr;
    // kNoThread while no worker runs; the worker sets it back itself when it leaves its loop.
    std::atomic<platform::ThreadHandle> m_hThread{platform::kNoThread};
    CMutex m_mutexQueue;
    std::atomic<BOOL> m_bDownloading{FALSE};  // while a command that marks it executes
    std::atomic<BOOL> m_bStop{FALSE};
    // Stop resets the PLC's device-monitor header; a tool whose jobs only read turns it off,
    // so that nothing at all is written to the PLC.
    BOOL m_bResetMonitorHeader = TRUE;

  private:
    void ThreadProc();
    void ResetMonitorHeader();

    // Set as the worker's own token: cancelling it ends every wait of the worker at once.
    platform::CancelToken m_cancel;
    // The handle Stop waits on and releases; m_hThread tells whether the worker still loops.
    platform::ThreadHandle m_workerHandle = platform::kNoThread;
    CPlcLink& m_line;
};
