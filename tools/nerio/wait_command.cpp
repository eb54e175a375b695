#include "tools/nerio/wait_command.h"

#include "link/plc_link.h"
#include "platform/cancel.h"
#include "serial/port_list.h"
#include "serial/serial_port.h"

IMPLEMENT_DYNAMIC(CNerioWaitCommand, CSerialCommandBase)

namespace {

// One ENQ (through the transaction, with its attempts) this often while waiting.
constexpr uint32_t kEnquirePollMs = 500;

// The open failed because nothing is there (yet): an adapter not plugged in, or pulled out.
bool Missing(int error) {
    return serial::ClassifyOpenError(error) == serial::OpenFailure::Absent;
}

// A port whose line failed (the adapter pulled) is closed, so that the next pass reopens it.
void DropIfLost() {
    if (theSerialPort.IsOpen() && theSerialPort.LastIoError() != 0) theSerialPort.Close();
}

}  // namespace

int CNerioWaitCommand::Execute() {
    return m_until == Until::Answer ? WaitForAnswer() : WaitForSilence();
}

void CNerioWaitCommand::SetAbsent(bool absent) {
    if (m_nAbsent == (absent ? 1 : 0)) return;
    const bool told = m_nAbsent != -1 || absent;
    m_nAbsent = absent ? 1 : 0;
    if (told && m_onPresence) m_onPresence(absent);
}

int CNerioWaitCommand::WaitForAnswer() {
    for (;;) {
        if (USB_OpenSP() != 1) {
            if (!m_bEverOpened && !Missing(theSerialPort.LastOpenError())) {
                return CMD_RESULT_PORT_CLOSED;
            }
            SetAbsent(true);
        } else {
            m_bEverOpened = true;
            SetAbsent(false);
            if (USB_Enquire() == CMD_RESULT_OK) return CMD_RESULT_OK;
            DropIfLost();
        }
        if (!platform::SleepCancellable(kEnquirePollMs)) return CMD_RESULT_TIMEOUT;
    }
}

int CNerioWaitCommand::WaitForSilence() {
    for (;;) {
        if (!platform::SleepCancellable(kEnquirePollMs)) return CMD_RESULT_TIMEOUT;
        if (USB_OpenSP() != 1) return CMD_RESULT_OK;
        if (USB_Enquire() != CMD_RESULT_OK) {
            DropIfLost();
            return CMD_RESULT_OK;
        }
    }
}
