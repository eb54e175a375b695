// The operator's interrupt (platform/interrupt.h): the main thread's waits end on it, the exit
// status names it.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/cancel.h"
#include "platform/interrupt.h"

namespace nerio {

// What ends one line's waits: a lone line's is the operator's interrupt; in a station, the
// station tells each line (every line at an interrupt, one whose serial numbers ran out).
class LineStop {
  public:
    // followsInterrupt: the operator's interrupt requests it too (the one line of a process
    // that is no station).
    explicit LineStop(bool followsInterrupt = false) : m_followsInterrupt(followsInterrupt) {}
    // Safe in a signal handler: atomic stores.
    void Request() {
        // The token first: a line that sees the request may reset the token for its closing
        // write, and no cancel of this request must land after that.
        m_cancel.Cancel();
        m_requested = true;
    }
    bool Requested() const {
        return m_requested.load() || (m_followsInterrupt && platform::Interrupted());
    }
    // The serial waits of the line's own thread (the closing monitor-header write).
    platform::CancelToken& Token() { return m_cancel; }

  private:
    const bool m_followsInterrupt;
    platform::CancelToken m_cancel;
    std::atomic<bool> m_requested{false};
};

// The one line of a process that is no station: the interrupt requests it and cancels its
// token.
extern LineStop g_mainStop;

// Sends every interrupt to g_mainStop's token, and makes it the main thread's.
void InstallInterrupt();
bool Interrupted();
// The second interrupt cuts even the closing monitor-header write.
bool InterruptedTwice();
int InterruptedStatus();
// Waits for the time given; false as soon as an interrupt arrives.
bool Pause(std::chrono::milliseconds time);

}  // namespace nerio
