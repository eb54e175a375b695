#include "commands/serial_command.h"

#include <algorithm>
#include <cstring>

#include "commands/messages.h"
#include "link/plc_link.h"
#include "platform/debuglog.h"
#include "platform/platform.h"

IMPLEMENT_DYNAMIC(CSerialCommandBase, CObject)

CSerialCommandBase::~CSerialCommandBase() = default;

namespace {

// The worker's pauses: after each command, and per pass while the queue is empty.
constexpr uint32_t kAfterCommandMs = 5;
constexpr uint32_t kIdlePassMs = 30;
// A graceful stop waits this long for the worker to leave its loop, then cancels it.
constexpr uint32_t kStopLimitMs = 4000;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

}  // namespace

CSerialCommandPool::CSerialCommandPool(CPlcLink& line) : m_line(line) {}

CSerialCommandPool::~CSerialCommandPool() {
    if (m_workerHandle != platform::kNoThread) {
        Stop(FALSE);
        return;
    }
    RemoveAllCommands();
    if (m_line.Port().IsOpen()) m_line.Port().Close();
}

void CSerialCommandPool::Start() {
    Stop(FALSE);
    m_bStop = FALSE;
    m_cancel.Reset();
    platform::ThreadHandle h = platform::StartThread([this] { ThreadProc(); }, nullptr);
    if (h == platform::kNoThread) {
        DebugLogFrom(&m_line.LogSource(),
                     L"CSerialCommandPool::Start: no worker thread (error %d)\n",
                     platform::LastErrorCode());
        return;
    }
    // The worker clears m_hThread when it leaves its loop; the handle stays ours until Stop.
    m_workerHandle = h;
    m_hThread = h;
}

void CSerialCommandPool::Stop(BOOL force) {
    platform::ThreadHandle h = m_workerHandle;
    if (h != platform::kNoThread) {
        m_bStop = TRUE;
        // A worker that does not leave in time is cancelled, not killed.
        if (force || !platform::WaitThread(h, kStopLimitMs)) m_cancel.Cancel();
        // Every wait of a cancelled worker returns at once, so this join is short.
        platform::WaitThread(h, kNoLimit);
        platform::CloseThread(h);
        m_workerHandle = platform::kNoThread;
        m_hThread = platform::kNoThread;
        if (m_cancel.IsCancelled()) {
            // A reply to the cut transaction may still be on its way in.
            if (m_line.Port().IsOpen()) m_line.Port().PurgeInput();
        }
    }
    RemoveAllCommands();
    if (m_bResetMonitorHeader) ResetMonitorHeader();
    if (m_line.Port().IsOpen()) m_line.Port().Close();
}

void CSerialCommandPool::ResetMonitorHeader() {
    const tagProfileTraits& p = m_line.Profile();
    std::memset(&m_line.PlcRam()[p.monitorHeaderAddress], 0, 2);
    std::memset(&m_line.PlcRam()[p.monitorBitCountAddress], 0, 2);
    // Sends nothing when no port was ever selected; a failure does not stop the stop.
    (void)USB_WriteFrame(m_line, p.monitorHeaderAddress, 2);
}

BOOL CSerialCommandPool::AddCommand(CSerialCommandBase* command) {
    CSingleLock lock(&m_mutexQueue);
    if (!lock.Lock(INFINITE_WAIT)) return FALSE;
    command->m_pLine = &m_line;
    m_queue.push_front(command);
    return TRUE;
}

BOOL CSerialCommandPool::QueueCommand(CSerialCommandBase* command) {
    command->m_nState = 1;
    command->m_hNotifyWnd = m_hNotifyWnd;
    BOOL queued = AddCommand(command);
    if (!queued) delete command;
    return queued;
}

CSerialCommandBase* CSerialCommandPool::GetHeadCommand() {
    CSingleLock lock(&m_mutexQueue);
    if (!lock.Lock(INFINITE_WAIT)) return nullptr;
    return m_queue.empty() ? nullptr : m_queue.front();
}

BOOL CSerialCommandPool::RemoveCommand(CSerialCommandBase* command) {
    CSingleLock lock(&m_mutexQueue);
    if (!lock.Lock(INFINITE_WAIT)) return FALSE;
    auto it = std::find(m_queue.begin(), m_queue.end(), command);
    if (it == m_queue.end()) return FALSE;
    delete *it;
    m_queue.erase(it);
    return TRUE;
}

void CSerialCommandPool::RemoveAllCommands() {
    CSingleLock lock(&m_mutexQueue);
    if (!lock.Lock(INFINITE_WAIT)) return;
    for (CSerialCommandBase* command : m_queue) delete command;
    m_queue.clear();
    m_queue.shrink_to_fit();
}

void CSerialCommandPool::ThreadProc() {
    platform::SetThreadCancelToken(&m_cancel);
    while (!m_bStop) {
        CSerialCommandBase* command = GetHeadCommand();
        if (command != nullptr) {
            m_bDownloading = command->MarksDownloading();
            int result = command->Execute();
            m_bDownloading = FALSE;
            // A cancelled command is not reported; Stop destroys it with the rest of the queue.
            if (platform::ThreadCancelled()) break;
            platform::WindowHandle wnd = m_hNotifyWnd;
            if (platform::IsWindowHandle(wnd)) {
                platform::SendNotify(wnd, WM_SERIAL_POOL, reinterpret_cast<uintptr_t>(command),
                                     static_cast<intptr_t>(result));
            }
            if (platform::ThreadCancelled()) break;
            RemoveCommand(command);
            platform::SleepCancellable(kAfterCommandMs);
        } else {
            if (m_line.Port().IsOpen()) m_line.Port().Close();
            platform::SleepCancellable(kIdlePassMs);
        }
    }
    platform::SetThreadCancelToken(nullptr);
    m_hThread = platform::kNoThread;
}
