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

    CSerialPort& Port() { return m_port; }
    const CSerialPort& Port() const { return m_port; }

    // The port USB_OpenSP opens: COM<port> (-1: none chosen), or the device at device when it
    // is not "" (a tool's device path; port then only names it in the log).
    void SelectPort(int32_t port, const std::string& device = std::string());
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
    // "RamPlc.xbin" (count bytes of the image from the code base) and "RamPrj.xbin" (the
    // project's program) in the dump folder, created or truncated; false when either failed.
    bool WritePlcDumpFiles(uint32_t codeBase, const uint8_t* projectProgram, uint32_t count) const;

    // Names the line in debug lines while several lines are open.
    const CDebugLogSource& LogSource() const { return m_log; }

  private:
    std::atomic<const tagProfileTraits*> m_pProfile;
    CDebugLogSource m_log;  // before the port, which points at it
    CSerialPort m_port;
    mutable std::mutex m_selectionMutex;  // the starter thread selects while the worker opens
    tagPortSelection m_selection;
    std::unique_ptr<uint8_t[]> m_pRam;
};

// 1 when the line's port is open on return (opening the selected port at 9600 if needed), else 0.
int USB_OpenSP(CPlcLink& line);
