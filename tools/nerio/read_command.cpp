/*
 * Reads the PLC's memory without writing to it. After the port opens and an ENQ succeeds, the
 * family is either found from the PLC's model word (detect) or checked against the profile's model
 * code. The parameter block at 0x8000 is then read, the program length is taken from it when not
 * given, and the program is read frame by frame. Any failure returns the link's result at once,
 * leaving the later fields unfilled.
 */
#include "tools/nerio/read_command.h"

#include <algorithm>

#include "commands/download.h"
#include "commands/messages.h"
#include "link/plc_link.h"
#include "link/plc_line.h"

IMPLEMENT_DYNAMIC(CNerioReadCommand, CSerialCommandBase)

namespace {

constexpr uint32_t kParamBase = 0x8000;

}  // namespace

int CNerioReadCommand::Execute() {
    CPlcLink& line = Line();
    if (USB_OpenSP(line) != 1) return CMD_RESULT_PORT_CLOSED;
    int r = USB_Enquire(line);
    if (r != CMD_RESULT_OK) return r;
    if (m_bDetect) {
        r = USB_ReadFrameBase(line, 2, PLC_MODEL_WORD_ADDRESS);
        if (r != CMD_RESULT_OK) return r;
        // A model word that names no family gives CMD_RESULT_MODEL_MISMATCH and leaves m_bFound
        // false.
        m_pProfile = ProfileForModelWord(line.PlcRamWord(PLC_MODEL_WORD_ADDRESS));
        if (m_pProfile == nullptr) return CMD_RESULT_MODEL_MISMATCH;
        m_bFound = true;
        // From here on the frames are the PLC's own family's.
        line.SetProfile(*m_pProfile);
    } else {
        r = USB_CheckModelCode(line, static_cast<int16_t>(m_pProfile->model.ModelCode));
        if (r != CMD_RESULT_OK) return r;
    }
    const tagModelProfile& model = m_pProfile->model;

    const uint32_t paramBytes = CSerialCommandDownload::kParamBlockBytes;
    r = USB_ReadPlcRam(line, static_cast<uint16_t>(paramBytes), static_cast<uint16_t>(kParamBase));
    if (r != CMD_RESULT_OK) return r;
    // The block is copied from the link's RAM image, where the read just placed it.
    m_params.assign(&line.PlcRam()[kParamBase], &line.PlcRam()[kParamBase + paramBytes]);
    if (m_nProgramLength == 0)
        m_nProgramLength = ProgramLengthForSizeClass(*m_pProfile, m_params[0]);
    // A block that names no program leaves nothing to read: the caller says so.
    if (m_nProgramLength == 0) return CMD_RESULT_OK;

    const uint32_t n = m_nProgramLength;
    platform::SendNotify(m_hNotifyWnd, WM_PROGRESS_RANGE, 0, static_cast<intptr_t>(n));
    for (uint32_t done = 0; done < n;) {
        // The last frame takes only what is left: with 64-byte frames and n = 150, the frames are
        // 64, 64 and 22 bytes, each at CodeBase + done.
        const uint32_t count = std::min<uint32_t>(PLC_FRAME_BYTES, n - done);
        r = USB_ReadFrame(line, static_cast<int>(count),
                          static_cast<uint16_t>(model.CodeBase + done));
        if (r != CMD_RESULT_OK) return r;
        done += count;
        // The progress message carries the bytes done so far out of n.
        platform::SendNotify(m_hNotifyWnd, WM_VERIFY_PROGRESS, done, static_cast<intptr_t>(n));
    }
    // The copy is taken only after every frame has arrived.
    m_program.assign(&line.PlcRam()[model.CodeBase], &line.PlcRam()[model.CodeBase + n]);
    return CMD_RESULT_OK;
}
