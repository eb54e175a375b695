// POSIX backend of the interrupt: SIGINT and SIGTERM.
#include <signal.h>

#include "platform/backend.h"
#include "platform/interrupt.h"

namespace platform {

namespace {

const int kSignals[] = {SIGINT, SIGTERM};
// A shell's exit status of a process a signal ended: 128 + its number.
constexpr int kSignalStatusBase = 128;

void OnSignal(int sig) {
    NoteInterrupt(sig);
}

}  // namespace

void InstallInterruptHandlers(CancelToken* token) {
    SetInterruptToken(token);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

void RemoveInterruptHandlers() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
    SetInterruptToken(nullptr);
}

int InterruptExitStatus(int signal) {
    return kSignalStatusBase + signal;
}

bool HandleInterruptEvent(unsigned long event) {
    OnSignal(static_cast<int>(event));
    return true;
}

}  // namespace platform
