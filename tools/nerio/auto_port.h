// --port auto: the one available serial device on which a PLC answers an ENQ.
#pragma once

#include <string>

#include "profiles/profile.h"

namespace nerio {

// Probes each device `nerio ports` lists as available (not its by-id aliases) with one ENQ,
// with profile's time-outs. 0 with port set to the only one that answered; else 4 with the
// reason on stderr: none answered, or several did.
int ResolveAutoPort(std::string& port, const tagProfileTraits& profile);

}  // namespace nerio
