// The operator's interrupt: SIGINT and SIGTERM on POSIX; Ctrl-C, Ctrl-Break and closing the
// console on Windows. A handler only records it (a flag, a count, the signal's number) and
// cancels one token given at installation; the program looks at these wherever it waits,
// so nothing but signal-safe work runs in the handler. One backend per OS
// (interrupt_posix.cpp, interrupt_win32.cpp); the record is in interrupt_common.cpp.
#pragma once

#include "platform/cancel.h"

namespace platform {

// The numbers an interrupt is recorded by, as POSIX and a shell's exit status (128 + n) name
// them. Windows: Ctrl-C is kSignalInterrupt, Ctrl-Break kSignalBreak, closing the console
// (or logging off, shutting down) kSignalTerminate.
constexpr int kSignalInterrupt = 2;
constexpr int kSignalTerminate = 15;
constexpr int kSignalBreak = 21;

// Installs the handlers. Every interrupt then cancels token (may be null; it must outlive the
// handlers). On Windows the console-close handler holds the process open for up to 5 s (the
// system's own limit) so that the program can end its jobs; its end ends the wait.
void InstallInterruptHandlers(CancelToken* token);
// Restores the system's default handling.
void RemoveInterruptHandlers();

bool Interrupted();
int InterruptCount();   // interrupts since the start (or the last reset)
int InterruptSignal();  // the number of the last one; 0 while none came

// The exit status a program ends with after the interrupt of that number: 128 + the number on
// POSIX, as a shell reports a signal; 130 for every console event on Windows, where no shell
// tells signals apart and Ctrl-Break or a closed console mean the operator's stop, as Ctrl-C.
int InterruptExitStatus(int signal);

// Forgets every interrupt so far (a test's fresh start).
void ResetInterrupts();

// What the handlers run: records one interrupt of the number given and cancels the token.
// Signal-safe. Tests call it where the OS cannot deliver an interrupt.
void NoteInterrupt(int signal);

// The OS handler itself, for a test that cannot make the OS call it: a signal number on
// POSIX, a console control event (CTRL_C_EVENT, ...) on Windows. True when it was handled.
bool HandleInterruptEvent(unsigned long event);

}  // namespace platform
