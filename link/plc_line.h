// What the link layer keeps for one serial line to one PLC: its port and which port that is,
// its image of the PLC's memory, and its profile. Every transaction and operation runs on a
// line; several lines in one process share nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "link/plc_ram.h"
#include "link/transact.h"
#include "platform/debuglog.h"
#include "profiles/profile.h"
#include "serial/serial_port.h"

// The port a line opens: COM<port>, or the device at device when it is not "".
struct tagPortSelection {
    int32_t port = -1;  // -1: none chosen
    std::string device;
};

class CPlcLink {
  public:
    explicit CPlcLink(const tagProfileTraits& profile);
    virtual ~CPlcLink();
    CPlcLink(const CPlcLink&) = delete;
    CPlcLink& operator=(const CPlcLink&) = delete;

    const tagProfileTraits& Profile() const { return *m_pProfile.load(); }
    // A tool may change the profile between commands (nerio's info, once the PLC named its
    // family); profile must outlive the line.
    void SetProfile(const tagProfileTraits& profile) { m_pProfile.store(&profile); }

    // How long each attempt of a transaction on this line waits for its reply (link/transact.h).
    void SetReplyWait(ReplyWait wait) { m_replyWait.store(wait); }
    ReplyWait GetReplyWait() const { return m_replyWait.load(); }
    // FrameLength's allowance for the PLC's turnaround, kReplyTurnaroundMs unless set.
    void SetReplyTurnaround(uint32_t ms) { m_turnaroundMs.store(ms); }
    uint32_t ReplyTurnaround() const { return m_turnaroundMs.load(); }

    CSerialPort& Port() { return m_port; }
    const CSerialPort& Port() const { return m_port; }

    // The port USB_OpenSP opens: COM<port> (-1: none chosen), or the device at device when it
    // is not "" (a tool's device path; port then only names it in the log).
    void SelectPort(int32_t port, const std::string& device = std::string());
    // A tool's port by name: "COM<n>" as the serial layer maps it, or a device path, which the
    // debug log calls COM1.
    void SelectNamedPort(const std::string& port);
    int32_t SelectedPort() const { return Selection().port; }
    tagPortSelection Selection() const;

    // The image of PLC memory, PLC_RAM_SIZE bytes, zero at the start: every read frame stores
    // its reply here at the address it read, every write frame sends the bytes from here.
    uint8_t* PlcRam() { return m_pRam.get(); }
    const uint8_t* PlcRam() const { return m_pRam.get(); }
    // Copies length bytes into the image at address unless address + length passes its end,
    // which shows the profile's bound message instead.
    void SetPlcRam(uint16_t address, int16_t length, const uint8_t* source);
    // The 16-bit word at address, low byte first as the PLC keeps it.
    uint16_t PlcRamWord(uint16_t address) const;
    // The two dumps (count bytes of the image from the code base, and the project's program)
    // at DumpPath(0) and DumpPath(1), created or truncated; false when either failed.
    bool WritePlcDumpFiles(uint32_t codeBase, const uint8_t* projectProgram, uint32_t count) const;

    // The folder the dumps go to: "" (the start) is the running executable's folder, as the
    // dialog has it; a tool or a test may name another (an installed tool cannot write beside
    // itself).
    void SetDumpFolder(const std::wstring& folder);
    std::wstring DumpFolder() const;
    // The dumps' file names, "RamPlc.xbin" and "RamPrj.xbin" unless lines that share a folder
    // give each its own.
    void SetDumpFileNames(const std::wstring& plc, const std::wstring& project);
    // The dump's path: 0 the PLC's, 1 the project's.
    std::wstring DumpPath(size_t which) const;

    // Names the line in debug lines while several lines are open.
    const CDebugLogSource& LogSource() const { return m_log; }

  private:
    std::atomic<const tagProfileTraits*> m_pProfile;
    std::atomic<ReplyWait> m_replyWait{ReplyWait::Family};
    std::atomic<uint32_t> m_turnaroundMs{kReplyTurnaroundMs};
    CDebugLogSource m_log;  // before the port, which points at it
    CSerialPort m_port;
    mutable std::mutex m_selectionMutex;  // the starter thread selects while the worker opens
    tagPortSelection m_selection;
    std::unique_ptr<uint8_t[]> m_pRam;
    mutable std::mutex m_dumpMutex;  // a tool names the dumps while the worker may write them
    std::wstring m_dumpFolder;
    std::wstring m_dumpNames[2] = {L"RamPlc.xbin", L"RamPrj.xbin"};
};

// 1 when the line's port is open on return (opening the selected port at 9600 if needed), else 0.
int USB_OpenSP(CPlcLink& line);
