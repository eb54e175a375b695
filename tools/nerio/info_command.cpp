#include "tools/nerio/info_command.h"

#include "link/plc_link.h"

IMPLEMENT_DYNAMIC(CNerioInfoCommand, CSerialCommandBase)

int CNerioInfoCommand::Execute() {
    CPlcLink& line = Line();
    if (USB_OpenSP(line) != 1) return CMD_RESULT_PORT_CLOSED;
    int r = USB_ReadFrameBase(line, 2, PLC_MODEL_WORD_ADDRESS);
    if (r != CMD_RESULT_OK) return r;
    m_wModel = line.PlcRamWord(PLC_MODEL_WORD_ADDRESS);
    m_bModelRead = true;
    m_pProfile = ProfileForModelWord(m_wModel);
    if (m_pProfile == nullptr) return CMD_RESULT_MODEL_MISMATCH;
    // From here on the frames (and the closing monitor-header write) are the PLC's own.
    line.SetProfile(*m_pProfile);
    // Another family keeps its run monitor elsewhere: its state read with the profile the
    // user named would be a guess.
    if (m_pExpected != nullptr && m_pProfile != m_pExpected) return CMD_RESULT_MODEL_MISMATCH;
    m_nRunState = USB_GetRunState(line);
    if (m_nRunState != CMD_RESULT_PLC_RUNNING && m_nRunState != CMD_RESULT_PLC_STOPPED) {
        return m_nRunState;
    }
    r = USB_ReadFrame(line, 2, PLC_MEMORY_TYPE_WORD_ADDRESS);
    if (r != CMD_RESULT_OK) return r;
    m_wD8003 = line.PlcRamWord(PLC_MEMORY_TYPE_WORD_ADDRESS);
    return CMD_RESULT_OK;
}
