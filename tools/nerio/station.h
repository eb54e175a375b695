// The station: one download job per --port, all at once, each in a nerio of its own (the core
// holds one port and one PLC image per process), shown on one screen.
#pragma once

#include <string>
#include <vector>

#include "tools/nerio/arguments.h"

namespace nerio {

// Runs a child per port and shows them; the exit status says whether any download failed.
int RunStation(const Arguments& args);

// The operator's screen, apart from the processes so that it can be tested on its own.
struct PortRow {
    std::string port;
    std::string state = "waiting";
    int progress = 0;
    int ok = 0;
    int failed = 0;
    std::string last;  // the last result's text
};

// One row as it fits in columns (the terminal's width): port, state, bar, percentage, the
// PLCs done ok and failed, the last result. Never wider than columns - 1.
std::string RenderRow(const PortRow& row, size_t portWidth, int columns);
// The columns a UTF-8 text takes on a terminal (CJK characters take two).
size_t DisplayWidth(const std::string& text);

}  // namespace nerio
