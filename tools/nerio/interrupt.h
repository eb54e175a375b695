// SIGINT and SIGTERM: the main thread's waits end on them, the exit status names them.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>

#include "platform/cancel.h"

namespace nerio {

extern std::atomic<bool> g_interrupted;
extern volatile sig_atomic_t g_signal;
extern std::atomic<int> g_signals;

// What ends one line's waits: a lone line's is the signal's; in a station, the station tells
// each line (every line at a signal, one whose serial numbers ran out).
class LineStop {
  public:
    // Safe in a signal handler: an atomic store and a write().
    void Request() {
        // The token first: a line that sees the request may reset the token for its closing
        // write, and no cancel of this request must land after that.
        m_cancel.Cancel();
        m_requested = true;
    }
    bool Requested() const { return m_requested.load(); }
    // The serial waits of the line's own thread (the closing monitor-header write).
    platform::CancelToken& Token() { return m_cancel; }

  private:
    platform::CancelToken m_cancel;
    std::atomic<bool> m_requested{false};
};

// The one line of a process that is no station: a signal requests it.
extern LineStop g_mainStop;

void OnInterrupt(int sig);
int InterruptedStatus();
// Waits for the time given; false as soon as an interrupt arrives.
bool Pause(std::chrono::milliseconds time);

}  // namespace nerio
