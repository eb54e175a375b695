// The station window: up to eight slots, each a line of its own that downloads the sealed
// package into every PLC plugged into its port, with the verdicts counted and logged.
#pragma once

#include <windows.h>

#include "app/station_options.h"
#include "profiles/profile.h"

// Runs the window until it is closed. A downloader whose package does not hold is refused
// with the dialog's damaged-file text, and no slot starts. Returns the program's exit code.
int RunStationWindow(const tagProfileTraits& profile, StationOptions options);
