#include "tools/nerio/info_command.h"

#include "link/plc_link.h"
#include "link/plc_ram.h"
#include "profiles/active.h"
#include "serial/serial_port.h"

IMPLEMENT_DYNAMIC(CNerioInfoCommand, CSerialCommandBase)

int CNerioInfoCommand::Execute() {
    if (USB_OpenSP() != 1) return CMD_RESULT_PORT_CLOSED;
    int r = USB_ReadFrameBase(2, PLC_MODEL_WORD_ADDRESS);
    if (r != CMD_RESULT_OK) return r;
    m_wModel = PlcRamWord(PLC_MODEL_WORD_ADDRESS);
    m_bModelRead = true;
    m_pProfile = ProfileForModelWord(m_wModel);
    if (m_pProfile == nullptr) return CMD_RESULT_MODEL_MISMATCH;
    // From here on the frames (and the closing monitor-header write) are the PLC's own.
    UseProfile(*m_pProfile);
    // Another family keeps its run monitor elsewhere: its state read with the profile the
    // user named would be a guess.
    if (m_pExpected != nullptr && m_pProfile != m_pExpected) return CMD_RESULT_MODEL_MISMATCH;
    m_nRunState = USB_GetRunState();
    if (m_nRunState != CMD_RESULT_PLC_RUNNING && m_nRunState != CMD_RESULT_PLC_STOPPED) {
        return m_nRunState;
    }
    r = USB_ReadFrame(2, PLC_MEMORY_TYPE_WORD_ADDRESS);
    if (r != CMD_RESULT_OK) return r;
    m_wD8003 = PlcRamWord(PLC_MEMORY_TYPE_WORD_ADDRESS);
    return CMD_RESULT_OK;
}
