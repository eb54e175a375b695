#include "commands/wait_command.h"

#include "link/plc_link.h"
#include "platform/cancel.h"
#include "serial/port_list.h"

IMPLEMENT_DYNAMIC(CNerioWaitCommand, CSerialCommandBase)

namespace {

// One ENQ (through the transaction, with its attempts) this often while waiting.
constexpr uint32_t kEnquirePollMs = 500;

// The open failed because nothing is there (yet): an adapter not plugged in, or pulled out.
bool Missing(int error) {
    return serial::ClassifyOpenError(error) == serial::OpenFailure::Absent;
}

// A port whose line failed (the adapter pulled) is closed, so that the next pass reopens it.
void DropIfLost(CSerialPort& port) {
    if (port.IsOpen() && port.LastIoError() != 0) port.Close();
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
    CPlcLink& line = Line();
    for (;;) {
        if (USB_OpenSP(line) != 1) {
            if (!m_bEverOpened && !Missing(line.Port().LastOpenError())) {
                return CMD_RESULT_PORT_CLOSED;
            }
            SetAbsent(true);
        } else {
            m_bEverOpened = true;
            SetAbsent(false);
            if (USB_Enquire(line) == CMD_RESULT_OK) return CMD_RESULT_OK;
            DropIfLost(line.Port());
        }
        if (!platform::SleepCancellable(kEnquirePollMs)) return CMD_RESULT_TIMEOUT;
    }
}

int CNerioWaitCommand::WaitForSilence() {
    CPlcLink& line = Line();
    for (;;) {
        if (!platform::SleepCancellable(kEnquirePollMs)) return CMD_RESULT_TIMEOUT;
        if (USB_OpenSP(line) != 1) return CMD_RESULT_OK;
        if (USB_Enquire(line) != CMD_RESULT_OK) {
            DropIfLost(line.Port());
            return CMD_RESULT_OK;
        }
    }
}
