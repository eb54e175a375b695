// One serial line to one PLC: its port, its image of PLC memory, its profile (CPlcLink) and
// its command pool with the worker that runs the commands on it. A process may hold several;
// the dialog holds one, built with its deliverable's profile.
#pragma once

#include "commands/serial_command.h"
#include "link/plc_line.h"

class CPlcLine : public CPlcLink {
  public:
    explicit CPlcLine(const tagProfileTraits& profile) : CPlcLink(profile), m_pool(*this) {}
    ~CPlcLine() override = default;

    CSerialCommandPool& Pool() { return m_pool; }

  private:
    CSerialCommandPool m_pool;  // ended before the link it works on
};
