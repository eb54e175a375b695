// The download command: stops the PLC, checks its model, writes the parameter block and the
// program in 64-byte frames, optionally reads the program back and compares, restarts the PLC.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "commands/serial_command.h"

class CSerialCommandDownload : public CSerialCommandBase {
    DECLARE_DYNAMIC(CSerialCommandDownload)

  public:
    CSerialCommandDownload() = default;
    ~CSerialCommandDownload() override = default;

    void SetDownloadData(platform::WindowHandle window, tagModelProfile profile,
                         const uint8_t* programBody, uint32_t programLength,
                         const uint8_t* paramBlock, uint32_t endOffset, BOOL verify);
    int Execute() override;
    int DownloadProgram();
    int VerifyProgram();

    static constexpr uint32_t kParamBlockBytes = 92;
    // The PLC takes over the parameter block before the first program frame (and before the
    // read-back), and commits the program after the last one.
    static constexpr uint32_t kParamSettleMs = 200;
    static constexpr uint32_t kProgramSettleMs = 300;

    tagModelProfile m_profile{};
    std::unique_ptr<uint8_t[]> m_pProgram;
    uint32_t m_nProgramLength = 0;
    std::unique_ptr<uint8_t[]> m_pParamBlock;
    uint32_t m_nStartOffset = 0;
    uint32_t m_nEndOffset = 0;
    BOOL m_bVerify = TRUE;
    // Set once this command has stopped the PLC: it must run again after a successful
    // download even when the first run-state read failed.
    BOOL m_bStoppedPlc = FALSE;

    BOOL MarksDownloading() const override { return TRUE; }

  private:
    int CheckReady() const;
    int TransferProgram();
    int StopForDownload();
};

// The download of a line that runs unattended (nerio, the station window): it also says, once it
// has ended (also when a stop cut it), whether it left stopped a PLC that was running. A job cut
// short is never reported, yet the operator must know that.
class CSerialCommandLineDownload : public CSerialCommandDownload {
    DECLARE_DYNAMIC(CSerialCommandLineDownload)

  public:
    explicit CSerialCommandLineDownload(std::atomic<bool>& leftInStop) : m_leftInStop(leftInStop) {}
    int Execute() override;

  private:
    std::atomic<bool>& m_leftInStop;
};
