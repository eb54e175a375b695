// What both backends share; the OS calls live in the backend files.
#include "serial/serial_port.h"

IMPLEMENT_DYNAMIC(CSerialPort, CObject)

CSerialPort::CSerialPort() = default;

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
    return OpenPath(path, L"COM" + std::to_wstring(port), baud);
}
