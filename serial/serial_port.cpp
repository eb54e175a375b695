// What both backends share; the OS calls live in the backend files.
#include "serial/serial_port.h"

#include <cstdlib>

IMPLEMENT_DYNAMIC(CSerialPort, CObject)

CSerialPort::CSerialPort() = default;

// The destructor closes the port, so a port that is destroyed while open does not keep the device
// held.
CSerialPort::~CSerialPort() {
    Close();
}

bool CSerialPort::IsOpen() const {
    return m_hComm != kClosed;
}

int CSerialPort::Open(int port, unsigned baud) {
    return OpenDevice(ComDevicePath(port), port, baud);
}

int CSerialPort::OpenDevice(const std::string& path, int port, unsigned baud) {
    // The log label is built from the number: port 3 gives L"COM3".
    return OpenPath(path, L"COM" + std::to_wstring(port), baud);
}

int ComNumber(const std::string& port) {
    // "COM12" gives 12. "COM" alone, "COM1a" and the mixed-case "Com3" give 0.
    if (port.size() > 3 && (port.compare(0, 3, "COM") == 0 || port.compare(0, 3, "com") == 0) &&
        port.find_first_not_of("0123456789", 3) == std::string::npos) {
        return std::atoi(port.c_str() + 3);
    }
    return 0;
}
