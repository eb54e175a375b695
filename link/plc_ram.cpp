// A line's image of PLC memory and the two diagnostic dumps of a failed verify.
#include "link/plc_ram.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "link/plc_line.h"
#include "platform/platform.h"

namespace {

// USB_OpenSP opens every port at this rate.
constexpr unsigned kLineBaud = 9600;
// Port numbers above this, and negative ones, are refused before any open attempt.
constexpr uint32_t kHighestPort = 254;
// The port number a tool's device path goes by, in the debug log.
constexpr int32_t kDevicePortNumber = 1;

// A device path takes precedence over the number. A negative port gives an empty name, and 3 gives
// "COM3".
std::wstring LogName(int32_t port, const std::string& device) {
    if (!device.empty()) return platform::FromUtf8(device);
    return port < 0 ? std::wstring() : L"COM" + std::to_wstring(port);
}

}  // namespace

void CPlcLink::SetDumpFolder(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(m_dumpMutex);
    m_dumpFolder = folder;
}

void CPlcLink::SetDumpFileNames(const std::wstring& plc, const std::wstring& project) {
    std::lock_guard<std::mutex> lock(m_dumpMutex);
    m_dumpNames[0] = plc;
    m_dumpNames[1] = project;
}

// The lock is released before ModuleFolder is called. An empty folder falls back to the
// executable's folder.
std::wstring CPlcLink::DumpFolder() const {
    {
        std::lock_guard<std::mutex> lock(m_dumpMutex);
        if (!m_dumpFolder.empty()) return m_dumpFolder;
    }
    return platform::ModuleFolder();
}

// which must be 0 or 1, the indices of the two names held.
std::wstring CPlcLink::DumpPath(size_t which) const {
    std::wstring name;
    {
        std::lock_guard<std::mutex> lock(m_dumpMutex);
        name = m_dumpNames[which];
    }
    return DumpFolder() + static_cast<wchar_t>(std::filesystem::path::preferred_separator) + name;
}

// The () zero-fills the image. The port gets the log source here, which was constructed before it.
CPlcLink::CPlcLink(const tagProfileTraits& profile)
    : m_pProfile(&profile), m_pRam(new uint8_t[PLC_RAM_SIZE]()) {
    m_port.SetLogSource(&m_log);
}

CPlcLink::~CPlcLink() {
    m_port.Close();
}

void CPlcLink::SelectPort(int32_t port, const std::string& device) {
    {
        std::lock_guard<std::mutex> lock(m_selectionMutex);
        m_selection = {port, device};
    }
    // The log name is set after the lock is released.
    m_log.SetName(LogName(port, device));
}

void CPlcLink::SelectNamedPort(const std::string& port) {
    if (const int n = ComNumber(port); n > 0) {
        SelectPort(n);
        return;
    }
    SelectPort(kDevicePortNumber, port);
}

tagPortSelection CPlcLink::Selection() const {
    std::lock_guard<std::mutex> lock(m_selectionMutex);
    return m_selection;
}

// The end is computed in 32 bits so it cannot wrap: address 0xFFF0 with length 0x20 gives 0x10010.
// After the bound check, a zero or negative length or a null source copies nothing and shows no
// message.
void CPlcLink::SetPlcRam(uint16_t address, int16_t length, const uint8_t* source) {
    int32_t end = static_cast<int32_t>(address) + static_cast<int32_t>(length);
    if (end > static_cast<int32_t>(PLC_RAM_SIZE)) {
        platform::AppMessageBox(Profile().ramBoundMessage);
        return;
    }
    if (length <= 0 || source == nullptr) return;
    std::memcpy(m_pRam.get() + address, source, static_cast<size_t>(length));
}

// Reads address and address + 1, so bytes 0x34 then 0x12 give 0x1234.
uint16_t CPlcLink::PlcRamWord(uint16_t address) const {
    return static_cast<uint16_t>(m_pRam[address + 1] * 256 + m_pRam[address]);
}

bool CPlcLink::WritePlcDumpFiles(uint32_t codeBase, const uint8_t* projectProgram,
                                 uint32_t count) const {
    // Clamps count to the bytes from codeBase to the end of the image. A base past the end still
    // creates both files, empty.
    if (codeBase >= PLC_RAM_SIZE) {
        count = 0;
    } else if (count > PLC_RAM_SIZE - codeBase) {
        count = PLC_RAM_SIZE - codeBase;
    }
    bool plc = platform::WriteNewFile(DumpPath(0), m_pRam.get() + codeBase, count);
    // Both files are attempted even when the first write fails, and the project dump takes the
    // same clamped count.
    bool prj = platform::WriteNewFile(DumpPath(1), projectProgram, count);
    return plc && prj;
}

int USB_OpenSP(CPlcLink& line) {
    CSerialPort& port = line.Port();
    // An open port is returned as it is, without reopening it.
    if (port.IsOpen()) return 1;
    // Taken unsigned, so -1 (nothing chosen) and every negative number are refused too.
    if (static_cast<uint32_t>(line.SelectedPort()) > kHighestPort) return 0;
    try {
        // The selection is read again under its lock and checked again, since another thread may
        // select between the two reads.
        const tagPortSelection selected = line.Selection();
        if (static_cast<uint32_t>(selected.port) > kHighestPort) return 0;
        // A device path is opened by path; its number then serves only in the log.
        return selected.device.empty() ? port.Open(selected.port, kLineBaud)
                                       : port.OpenDevice(selected.device, selected.port, kLineBaud);
    } catch (...) {
        // Any exception from the open is logged under the line's name and returned as 0.
        DebugOutputFrom(&line.LogSource(), L"USB_OpenSP failed.");
        return 0;
    }
}
