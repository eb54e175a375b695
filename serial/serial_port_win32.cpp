// Win32 backend: the COM port opened for overlapped I/O, so that a blocking read or write can
// be ended at once by the calling thread's cancel token (a synchronous ReadFile cannot be
// cancelled under Wine). The COMMTIMEOUTS keep their meaning on an overlapped handle.
#include <windows.h>

#include <string>

#include "platform/cancel.h"
#include "platform/debuglog.h"
#include "platform/platform.h"
#include "serial/serial_port.h"

namespace {

constexpr char kXonChar = 0x11;
constexpr char kXoffChar = 0x13;
constexpr WORD kXonLimit = 100;
constexpr WORD kXoffLimit = 100;

void LogFailure(const CDebugLogSource* log, const wchar_t* line, DWORD err) {
    DebugLogFrom(log, line);
    DebugLogFrom(log, L"Warning: throwing CSerialException for error %d\n", static_cast<int>(err));
}

HANDLE AsHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

enum class Io { Done, Cancelled, Failed };

// Starts one overlapped ReadFile/WriteFile and waits for it next to the thread's cancel
// token; a cancelled transfer is withdrawn with CancelIoEx before the buffer is released.
template <typename Start>
Io RunOverlapped(HANDLE h, Start start, DWORD* transferred, DWORD* err) {
    *transferred = 0;
    platform::CancelToken* token = platform::ThreadCancelToken();
    if (token != nullptr && token->IsCancelled()) return Io::Cancelled;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) {
        *err = GetLastError();
        return Io::Failed;
    }
    Io result = Io::Done;
    if (!start(&ov)) {
        DWORD e = GetLastError();
        if (e != ERROR_IO_PENDING) {
            *err = e;
            CloseHandle(ov.hEvent);
            return Io::Failed;
        }
        HANDLE objects[2] = {ov.hEvent, nullptr};
        DWORD count = 1;
        if (token != nullptr && token->WaitHandle() != -1) {
            objects[1] = reinterpret_cast<HANDLE>(token->WaitHandle());
            count = 2;
        }
        DWORD w = WaitForMultipleObjects(count, objects, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0) {
            CancelIoEx(h, &ov);
            GetOverlappedResult(h, &ov, transferred, TRUE);
            CloseHandle(ov.hEvent);
            *transferred = 0;
            return Io::Cancelled;
        }
    }
    if (!GetOverlappedResult(h, &ov, transferred, FALSE)) {
        *err = GetLastError();
        result = Io::Failed;
    }
    CloseHandle(ov.hEvent);
    return result;
}

}  // namespace

std::string ComDevicePath(int port) {
    return "\\\\.\\COM" + std::to_string(port);
}

void SetComDevice(int, const std::string&) {
    // Windows names its ports itself; there is nothing to map.
}

int CSerialPort::OpenDevice(const std::string& device, unsigned baud) {
    const bool full = device.compare(0, 4, "\\\\.\\") == 0;
    const std::string path = full ? device : "\\\\.\\" + device;
    return OpenPath(path, platform::FromUtf8(full ? device.substr(4) : device), baud);
}

int CSerialPort::OpenPath(const std::string& device, const std::wstring& label, unsigned baud) {
    const std::wstring path = platform::FromUtf8(device);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    m_hComm = reinterpret_cast<intptr_t>(h);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        m_nLastOpenError = static_cast<int>(err);
        DebugLogFrom(m_pLog, L"Failed to open up the port: %s %u\n", label.c_str(), baud);
        DebugLogFrom(m_pLog, L"Warning: throwing CSerialException for error %d\n",
                     static_cast<int>(err));
        return 0;
    }
    m_nLastOpenError = 0;
    m_nLastIoError = 0;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb))
        LogFailure(m_pLog, L"Failed in call to GetCommState\n", GetLastError());
    // Every field the line depends on is set here, so that nothing another program left on
    // the port (a handshake, abort on error, dropped NULs, an error character) carries over.
    // DTR and RTS stay on: many programming cables draw their power from them.
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = baud;
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;  // requests go out even while our own XOFF holds the PLC
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    dcb.wReserved = 0;
    dcb.XonLim = kXonLimit;
    dcb.XoffLim = kXoffLimit;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = kXonChar;
    dcb.XoffChar = kXoffChar;
    if (!SetCommState(h, &dcb))
        LogFailure(m_pLog, L"Failed in call to SetCommState\n", GetLastError());
    return 1;
}

void CSerialPort::Close() {
    if (m_hComm == kClosed) return;
    if (!CloseHandle(AsHandle(m_hComm))) {
        DebugLogFrom(m_pLog, L"Failed to close up the comms port, GetLastError:%d\n",
                     static_cast<int>(GetLastError()));
    }
    m_hComm = kClosed;
}

void CSerialPort::SetTimeouts(uint32_t ms) {
    SetTimeouts(tagPortTimeouts{ms, ms, ms, ms, ms});
}

void CSerialPort::SetTimeouts(const tagPortTimeouts& timeouts) {
    if (!IsOpen()) return;
    m_timeouts = timeouts;
    COMMTIMEOUTS t{timeouts.readIntervalMs, timeouts.readTotalMultiplierMs,
                   timeouts.readTotalConstantMs, timeouts.writeTotalMultiplierMs,
                   timeouts.writeTotalConstantMs};
    if (!SetCommTimeouts(AsHandle(m_hComm), &t)) {
        LogFailure(m_pLog, L"Failed in call to SetCommTimeouts\n", GetLastError());
    }
}

void CSerialPort::Write(const void* data, uint32_t count) {
    if (!IsOpen()) return;
    HANDLE h = AsHandle(m_hComm);
    DWORD written = 0, err = 0;
    Io r = RunOverlapped(
        h, [&](OVERLAPPED* ov) { return WriteFile(h, data, count, nullptr, ov); }, &written, &err);
    if (r == Io::Failed) {
        m_nLastIoError = static_cast<int>(err);
        LogFailure(m_pLog, L"Failed in call to WriteFile\n", err);
    }
}

void CSerialPort::Flush() {
    if (!IsOpen()) return;
    if (!FlushFileBuffers(AsHandle(m_hComm))) {
        m_nLastIoError = static_cast<int>(GetLastError());
        LogFailure(m_pLog, L"Failed in call to FlushFileBuffers\n",
                   static_cast<DWORD>(m_nLastIoError));
    }
}

tagReadResult CSerialPort::Read(void* buffer, uint32_t count) {
    if (!IsOpen()) return {0, ReadStatus::Closed};
    HANDLE h = AsHandle(m_hComm);
    DWORD got = 0, err = 0;
    Io r = RunOverlapped(
        h, [&](OVERLAPPED* ov) { return ReadFile(h, buffer, count, nullptr, ov); }, &got, &err);
    if (r == Io::Cancelled) return {0, ReadStatus::Cancelled};
    // Wine ends an overlapped read that ran into the time-outs with ERROR_TIMEOUT where Windows
    // reports success with fewer bytes: a time-out either way, not a failed line.
    if (r == Io::Failed && err == ERROR_TIMEOUT) return {got, ReadStatus::TimedOut};
    if (r == Io::Failed) {
        m_nLastIoError = static_cast<int>(err);
        LogFailure(m_pLog, L"Failed in call to ReadFile\n", err);
        return {got, ReadStatus::Failed};
    }
    // The COMMTIMEOUTS end a ReadFile with fewer bytes, and with success.
    return {got, got < count ? ReadStatus::TimedOut : ReadStatus::Complete};
}

uint32_t CSerialPort::InputQueued() const {
    if (!IsOpen()) return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(AsHandle(m_hComm), &errors, &stat)) return 0;
    return stat.cbInQue;
}

void CSerialPort::PurgeInput() {
    if (!IsOpen()) return;
    if (!PurgeComm(AsHandle(m_hComm), PURGE_RXCLEAR)) {
        LogFailure(m_pLog, L"Failed in call to PurgeComm\n", GetLastError());
    }
}
