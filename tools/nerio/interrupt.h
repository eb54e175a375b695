// The operator's interrupt (platform/interrupt.h): the main thread's waits end on it, the exit
// status names it.
#pragma once

#include <chrono>

#include "platform/cancel.h"

namespace nerio {

// The main thread's own: an interrupt ends its serial waits (the closing monitor-header write).
extern platform::CancelToken g_mainCancel;

// Sends every interrupt to g_mainCancel, and makes it the main thread's token.
void InstallInterrupt();
bool Interrupted();
// The second interrupt cuts even the closing monitor-header write.
bool InterruptedTwice();
int InterruptedStatus();
// Waits for the time given; false as soon as an interrupt arrives.
bool Pause(std::chrono::milliseconds time);

}  // namespace nerio
