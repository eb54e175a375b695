// Win32 backend of the interrupt: one console control handler for Ctrl-C, Ctrl-Break and the
// console's close, log-off and shut-down. The system runs it on a thread of its own.
#include <windows.h>

#include "platform/backend.h"
#include "platform/interrupt.h"

namespace platform {

namespace {

// After a close event returns, the system ends the process; it allows about 5 s in all.
constexpr DWORD kCloseGraceMs = 4500;
// What Linux's shell reports for SIGINT, and every console event here ends with.
constexpr int kCtrlCStatus = 130;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            NoteInterrupt(kSignalInterrupt);
            return TRUE;
        case CTRL_BREAK_EVENT:
            NoteInterrupt(kSignalBreak);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            NoteInterrupt(kSignalTerminate);
            // The program's own end (ExitProcess) ends this wait sooner.
            Sleep(kCloseGraceMs);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void InstallInterruptHandlers(CancelToken* token) {
    SetInterruptToken(token);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RemoveInterruptHandlers() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    SetInterruptToken(nullptr);
}

int InterruptExitStatus(int) {
    return kCtrlCStatus;
}

bool HandleInterruptEvent(unsigned long event) {
    return OnConsoleEvent(static_cast<DWORD>(event)) != FALSE;
}

}  // namespace platform
