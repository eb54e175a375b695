// Whether a PLC answers on the port: one ENQ through the transaction, on the pool's worker
// like every other PLC exchange. Line mode queues one after the other to see a PLC come and go.
#pragma once

#include "commands/serial_command.h"

class CNerioProbeCommand : public CSerialCommandBase {
    DECLARE_DYNAMIC(CNerioProbeCommand)

  public:
    // 1 when the PLC acknowledged, 4 when the port cannot be opened, else the ENQ's failure.
    int Execute() override;
};
