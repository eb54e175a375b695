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
// The main thread's own: a signal ends its serial waits (the closing monitor-header write).
extern platform::CancelToken g_mainCancel;

void OnInterrupt(int sig);
int InterruptedStatus();
// Waits for the time given; false as soon as an interrupt arrives.
bool Pause(std::chrono::milliseconds time);

}  // namespace nerio
