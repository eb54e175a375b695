#include "commands/download.h"

#include <algorithm>
#include <cstring>

#include "commands/messages.h"
#include "link/plc_link.h"
#include "platform/debuglog.h"

IMPLEMENT_DYNAMIC(CSerialCommandDownload, CSerialCommandBase)
IMPLEMENT_DYNAMIC(CSerialCommandLineDownload, CSerialCommandDownload)

namespace {

constexpr uint32_t kDefaultParamBase = 0x8000;

uint32_t ParamBaseOf(const tagModelProfile& p) {
    return p.ParamBase == 0 ? kDefaultParamBase : p.ParamBase;
}
uint32_t ParamLengthOf(const tagModelProfile& p) {
    return p.ParamLength == 0 ? CSerialCommandDownload::kParamBlockBytes : p.ParamLength;
}

void Notify(platform::WindowHandle wnd, uint32_t message, uint32_t wParam, uint32_t lParam) {
    platform::SendNotify(wnd, message, wParam, static_cast<intptr_t>(lParam));
}

// n program bytes from codeBase in frames of 64, each followed by its progress message; the
// first frame that fails ends the transfer with its code.
template <typename Frame>
int ProgramFrames(platform::WindowHandle wnd, uint32_t codeBase, uint32_t n, uint32_t message,
                  Frame frame) {
    uint32_t remaining = n;
    for (uint32_t i = 0; remaining > 0; ++i) {
        uint32_t count = std::min<uint32_t>(PLC_FRAME_BYTES, remaining);
        int r =
            frame(static_cast<uint16_t>(codeBase + PLC_FRAME_BYTES * i), static_cast<int>(count));
        if (r != CMD_RESULT_OK) return r;
        remaining -= count;
        Notify(wnd, message, n - remaining, n);
    }
    return CMD_RESULT_OK;
}

}  // namespace

BOOL CSerialCommandPool::AddDownloadCommand(platform::WindowHandle window, tagModelProfile profile,
                                            const uint8_t* programBody, uint32_t programLength,
                                            const uint8_t* paramBlock, uint32_t endOffset,
                                            BOOL verify) {
    CSerialCommandDownload* command = new CSerialCommandDownload;
    command->SetDownloadData(window, profile, programBody, programLength, paramBlock, endOffset,
                             verify);
    return QueueCommand(command);
}

void CSerialCommandDownload::SetDownloadData(platform::WindowHandle window, tagModelProfile profile,
                                             const uint8_t* programBody, uint32_t programLength,
                                             const uint8_t* paramBlock, uint32_t endOffset,
                                             BOOL verify) {
    m_hNotifyWnd = nullptr;
    m_profile = tagModelProfile{};
    m_pProgram.reset();
    m_pParamBlock.reset();
    m_nStartOffset = 0;
    m_nEndOffset = 0;
    m_nProgramLength = 0;

    m_profile = profile;
    m_hNotifyWnd = window;

    m_pParamBlock.reset(new uint8_t[kParamBlockBytes]());
    if (paramBlock != nullptr) std::memcpy(m_pParamBlock.get(), paramBlock, kParamBlockBytes);

    uint32_t size = std::max(profile.MaxProgramBytes, programLength);
    m_pProgram.reset(new uint8_t[size == 0 ? 1 : size]);
    std::memset(m_pProgram.get(), 0xFF, size == 0 ? 1 : size);
    if (programBody != nullptr && programLength != 0) {
        std::memcpy(m_pProgram.get(), programBody, programLength);
    }

    m_nProgramLength = programLength;
    m_nStartOffset = 0;
    m_nEndOffset = endOffset;
    m_bVerify = verify;
}

int CSerialCommandDownload::Execute() {
    CPlcLink& line = Line();
    if (USB_OpenSP(line) != 1) return CMD_RESULT_PORT_CLOSED;
    bool wasRunning = USB_GetRunState(line) == CMD_RESULT_PLC_RUNNING;
    m_bStoppedPlc = FALSE;

    int r = DownloadProgram();
    if (r == CMD_RESULT_OK && m_bVerify) r = VerifyProgram();
    // A PLC this command stopped runs again, even when the first read could not tell.
    if (r == CMD_RESULT_OK && (wasRunning || m_bStoppedPlc)) r = USB_RunPlc(line);
    return r;
}

// What the download and the read-back both need before their first frame: a window to report
// to, the buffers, and a PLC that answers ENQ.
int CSerialCommandDownload::CheckReady() const {
    if (!platform::IsWindowHandle(m_hNotifyWnd)) return CMD_RESULT_COMM_ERROR;
    if (!m_pProgram || !m_pParamBlock || m_nProgramLength == 0) return CMD_RESULT_COMM_ERROR;
    return USB_Enquire(Line());
}

int CSerialCommandDownload::DownloadProgram() {
    int r = TransferProgram();
    // Every download ends with the closing 'B' frame, whatever went before, unless the worker
    // was stopped: then nothing more goes to the PLC.
    if (!platform::ThreadCancelled()) (void)USB_CommandB(Line());
    return r;
}

int CSerialCommandDownload::TransferProgram() {
    CPlcLink& line = Line();
    const uint32_t paramBase = ParamBaseOf(m_profile);
    const uint32_t paramLength = ParamLengthOf(m_profile);
    int r = CheckReady();
    if (r != CMD_RESULT_OK) return r;

    std::memcpy(&line.PlcRam()[paramBase], m_pParamBlock.get(),
                std::min(paramLength, kParamBlockBytes));
    line.SetPlcRam(static_cast<uint16_t>(m_profile.CodeBase),
                   static_cast<int16_t>(m_profile.MaxProgramBytes), m_pProgram.get());

    if (USB_OpenSP(line) != 1) return CMD_RESULT_PORT_CLOSED;

    r = StopForDownload();
    if (r != CMD_RESULT_OK) return r;

    r = USB_CheckModelCode(line, static_cast<int16_t>(m_profile.ModelCode));
    if (r != CMD_RESULT_OK) return r;
    if (m_nStartOffset > m_nEndOffset) return CMD_RESULT_COMM_ERROR;

    Notify(m_hNotifyWnd, WM_DOWNLOAD_PARAMS, 0, 0);
    // The package's own parameter block goes to the PLC in every profile.
    TransactWhy why = TransactWhy::NotSent;
    r = USB_WritePlcRam(line, static_cast<uint16_t>(paramLength), static_cast<uint16_t>(paramBase),
                        &why);
    if (r != CMD_RESULT_OK) return USB_WriteFailureCode(line, r, why);
    if (!platform::SleepCancellable(kParamSettleMs)) return CMD_RESULT_COMM_ERROR;

    const uint32_t n = m_nEndOffset - m_nStartOffset;
    if (n == 0) return CMD_RESULT_COMM_ERROR;
    Notify(m_hNotifyWnd, WM_PROGRESS_RANGE, 0, n);

    const tagProfileTraits& traits = line.Profile();
    if (traits.forcesProgramBit) (void)USB_ForceOn0E76(line);

    r = ProgramFrames(m_hNotifyWnd, m_profile.CodeBase, n, WM_DOWNLOAD_PROGRESS,
                      [&line, &why](uint16_t address, int count) {
                          return USB_WriteFrame(line, address, count, &why);
                      });
    if (r != CMD_RESULT_OK) return USB_WriteFailureCode(line, r, why);

    if (traits.forcesProgramBit) (void)USB_ForceOff0E76(line);
    if (!platform::SleepCancellable(kProgramSettleMs)) return CMD_RESULT_COMM_ERROR;
    return CMD_RESULT_OK;
}

// A running PLC is stopped and must then read as stopped. A PLC that refuses the stop or
// still runs gives 7; one that does not answer gives the read's or the force's own code.
int CSerialCommandDownload::StopForDownload() {
    CPlcLink& line = Line();
    int state = USB_GetRunState(line);
    if (state == CMD_RESULT_PLC_RUNNING) {
        m_bStoppedPlc = TRUE;
        TransactWhy why = TransactWhy::NotSent;
        int r = USB_StopPlc(line, &why);
        if (r != CMD_RESULT_OK) {
            return r == CMD_RESULT_TIMEOUT && why == TransactWhy::Refused ? CMD_RESULT_PLC_RUNNING
                                                                          : r;
        }
        state = USB_GetRunState(line);
    }
    return state == CMD_RESULT_PLC_STOPPED ? CMD_RESULT_OK : state;
}

int CSerialCommandDownload::VerifyProgram() {
    CPlcLink& line = Line();
    uint8_t* const ram = line.PlcRam();
    DebugLogFrom(&line.LogSource(), L"RamBase: %08x , CodeBase: %08x",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(&ram[0])),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(&ram[m_profile.CodeBase])));
    const uint32_t paramBase = ParamBaseOf(m_profile);
    const uint32_t paramLength = ParamLengthOf(m_profile);
    int r = CheckReady();
    if (r != CMD_RESULT_OK) return r;
    r = USB_CheckModelCode(line, static_cast<int16_t>(m_profile.ModelCode));
    if (r != CMD_RESULT_OK) return r;
    if (m_nStartOffset >= m_nEndOffset) return CMD_RESULT_COMM_ERROR;

    // The parameter block is read back in every profile: a block the PLC did not take would
    // otherwise pass unnoticed.
    r = USB_ReadPlcRam(line, static_cast<uint16_t>(paramLength), static_cast<uint16_t>(paramBase));
    if (r != CMD_RESULT_OK) return r;
    if (!platform::SleepCancellable(kParamSettleMs)) return CMD_RESULT_COMM_ERROR;

    const uint32_t n = m_nEndOffset - m_nStartOffset;
    if (n == 0) return CMD_RESULT_COMM_ERROR;
    Notify(m_hNotifyWnd, WM_PROGRESS_RANGE, 0, n);

    r = ProgramFrames(
        m_hNotifyWnd, m_profile.CodeBase, n, WM_VERIFY_PROGRESS,
        [&line](uint16_t address, int count) { return USB_ReadFrame(line, count, address); });
    if (r != CMD_RESULT_OK) return r;

    const uint8_t* plc = &ram[m_profile.CodeBase];
    if (std::memcmp(plc, m_pProgram.get(), m_profile.MaxProgramBytes) != 0) {
        // The dumps serve diagnosis only: a folder that takes no files changes nothing.
        if (line.Profile().writesDumpFiles) {
            (void)line.WritePlcDumpFiles(m_profile.CodeBase, m_pProgram.get(),
                                         m_profile.MaxProgramBytes);
        }
        return CMD_RESULT_COMPARE_FAILED;
    }
    const uint32_t compared = std::min(paramLength, kParamBlockBytes);
    if (std::memcmp(&ram[paramBase], m_pParamBlock.get(), compared) != 0) {
        return CMD_RESULT_COMPARE_FAILED;
    }
    return CMD_RESULT_OK;
}

int CSerialCommandLineDownload::Execute() {
    m_leftInStop = false;
    const int r = CSerialCommandDownload::Execute();
    // As the result handler judges it: a PLC still running (7) was not stopped for good.
    m_leftInStop = m_bStoppedPlc != FALSE && r != CMD_RESULT_OK && r != CMD_RESULT_PLC_RUNNING;
    return r;
}
