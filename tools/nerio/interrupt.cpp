/*
 * Ties the operator's interrupt to g_mainStop's token and reports it to the main thread. Pause
 * waits in slices, so an interrupt cuts a wait short.
 */
#include "tools/nerio/interrupt.h"

#include <algorithm>
#include <thread>

#include "platform/interrupt.h"
#include "tools/nerio/exit_status.h"

namespace nerio {

LineStop g_mainStop{true};

void InstallInterrupt() {
    platform::InstallInterruptHandlers(&g_mainStop.Token());
    platform::SetThreadCancelToken(&g_mainStop.Token());
}

bool Interrupted() {
    return platform::Interrupted();
}

bool InterruptedTwice() {
    return platform::InterruptCount() >= 2;
}

int InterruptedStatus() {
    const int signal = platform::InterruptSignal();
    // With no signal recorded, the exit status is the one for the interrupt signal.
    return platform::InterruptExitStatus(signal != 0 ? signal : platform::kSignalInterrupt);
}

bool Pause(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!Interrupted()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        // Each sleep lasts at most kInterruptPoll and never longer than the time left.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kInterruptPoll, end - now));
    }
    return false;
}

}  // namespace nerio
