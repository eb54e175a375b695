/*
 * Asks whether a PLC answers: it opens the port, then sends one ENQ whose result becomes the
 * command's result.
 */
#include "tools/nerio/probe_command.h"

#include "link/plc_link.h"
#include "serial/serial_port.h"

IMPLEMENT_DYNAMIC(CNerioProbeCommand, CSerialCommandBase)

int CNerioProbeCommand::Execute() {
    if (USB_OpenSP() != 1) return CMD_RESULT_PORT_CLOSED;
    return USB_Enquire();
}
