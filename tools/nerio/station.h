// The station: one download job per --port, all at once, each in a nerio of its own (the core
// holds one port and one PLC image per process), shown on one screen.
#pragma once

#include <string>
#include <vector>

#include "tools/nerio/arguments.h"

namespace nerio {

class SerialList;

// Runs a child per port and shows them; the exit status says whether any download failed.
// serials: the --serials list the children ask for numbers from; null without one.
int RunStation(const Arguments& args, SerialList* serials);

}  // namespace nerio
