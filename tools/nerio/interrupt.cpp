#include "tools/nerio/interrupt.h"

#include <algorithm>
#include <thread>

#include "tools/nerio/exit_status.h"

namespace nerio {

std::atomic<bool> g_interrupted{false};
volatile sig_atomic_t g_signal = 0;
std::atomic<int> g_signals{0};
LineStop g_mainStop;

void OnInterrupt(int sig) {
    g_signal = sig;
    g_interrupted = true;
    ++g_signals;
    g_mainStop.Request();
}

int InterruptedStatus() {
    return kExitSignalBase + (g_signal != 0 ? static_cast<int>(g_signal) : SIGINT);
}

bool Pause(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!g_interrupted) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kInterruptPoll, end - now));
    }
    return false;
}

}  // namespace nerio
