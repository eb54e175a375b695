// The COM port of one line, through which all its PLC traffic goes: 9600 baud, 7 data bits, even
// parity, one stop bit, XON/XOFF. One backend per OS (serial_port_win32.cpp,
// serial_port_posix.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/cobject.h"

class CDebugLogSource;

// How a Read ended. Only Complete means every byte asked for came; count says how many did in
// every case.
enum class ReadStatus : uint8_t {
    Complete,   // all count bytes came
    TimedOut,   // the interval or the total time-out ran out first
    Closed,     // the port was not open; nothing was read
    Cancelled,  // the calling thread's cancel token ended the wait
    Failed,     // the OS failed the read, or the line hung up (an adapter pulled): LastIoError
};

struct tagReadResult {
    uint32_t count;  // bytes placed in the buffer
    ReadStatus status;
};

// The five COMMTIMEOUTS fields, in milliseconds, in their Windows order. 0 leaves a bound out:
// no interval bound, no total bound when both read totals are 0, no write bound when both
// write totals are 0.
struct tagPortTimeouts {
    uint32_t readIntervalMs;
    uint32_t readTotalMultiplierMs;  // per byte asked for
    uint32_t readTotalConstantMs;
    uint32_t writeTotalMultiplierMs;  // per byte written
    uint32_t writeTotalConstantMs;
};

// Time-outs, as SetTimeouts(T) puts T in all five COMMTIMEOUTS fields (both backends keep
// their Windows meaning):
// - Read of n bytes returns once all n came, once T passes between two bytes (timed from the
//   first byte on: before it, only the total counts), or once the total (n + 1) x T has passed
//   since the call, whichever is first. Fewer than n bytes is a time-out, not a failure.
// - Write of n bytes gives up after (n + 1) x T in all; what did not go out by then is dropped.
// - Flush waits until what was written has left the port; the POSIX backend bounds the wait
//   by the last Write's (n + 1) x T.
// - T = 0 means no time-outs: a Read waits until all n bytes came, a Write until all went out,
//   and a POSIX Flush for the queued bytes' line time plus 1 s at most.
// SetTimeouts(tagPortTimeouts) sets the five fields one by one, with the same meaning: the read
// total is multiplier x n + constant, the write and drain bound likewise.
// A Read or Write also ends at once when the calling thread's cancel token is cancelled or the
// line fails. Set T after each Open: on Windows a fresh handle has the driver's own time-outs.

class CSerialPort : public CObject {
    DECLARE_DYNAMIC(CSerialPort)

  public:
    CSerialPort();
    ~CSerialPort() override;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    int Open(int port, unsigned baud);  // 1 opened, 0 failed (also while another has the port)
    // The same on a device named directly: a path on POSIX, "COM3" or "\\.\COM3" on Windows.
    int OpenDevice(const std::string& device, unsigned baud);
    // As Open, on the device at path instead of where COM<port> lives; port names it in the log.
    int OpenDevice(const std::string& path, int port, unsigned baud);
    void Close();
    bool IsOpen() const;
    void SetTimeouts(uint32_t ms);  // T, in all five time-out fields: see above
    void SetTimeouts(const tagPortTimeouts& timeouts);
    void Write(const void* data, uint32_t count);
    void Flush();  // waits until what was written has left: see above
    tagReadResult Read(void* buffer, uint32_t count);
    void PurgeInput();  // discards whatever arrived and was not read yet
    // Bytes that arrived and were not read yet (0 while closed): what PurgeInput would drop.
    uint32_t InputQueued() const;
    // The OS error code (errno, GetLastError) of the last Open that failed; 0 after one that
    // succeeded. Lets a front end name the reason beside the result text.
    int LastOpenError() const { return m_nLastOpenError; }
    // The OS error of the last Read, Write or Flush that failed since the port was opened (EIO
    // or ENXIO when a USB adapter was pulled); 0 while none failed. A front end names it
    // beside a result that the failure explains.
    int LastIoError() const { return m_nLastIoError; }

    // The line whose name the port's debug lines carry; null: unnamed. Set before first use.
    void SetLogSource(const CDebugLogSource* source) { m_pLog = source; }

  private:
    int OpenPath(const std::string& path, const std::wstring& label, unsigned baud);

    static constexpr intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE, and no descriptor
    // The OS handle or descriptor. Atomic: the worker closes the port when idle while another
    // thread may ask IsOpen.
    std::atomic<intptr_t> m_hComm{kClosed};
    tagPortTimeouts m_timeouts{};
    uint32_t m_lastWriteCount = 0;  // bounds the drain of Flush
    int m_nLastOpenError = 0;
    int m_nLastIoError = 0;
    const CDebugLogSource* m_pLog = nullptr;
};

// Where COM<n> lives. Windows: "\\.\COM<n>". POSIX: <dir>/com<n>, as Wine maps its ports, with
// <dir> from NERIO_COM_DIR (default: $HOME/.nerio/dosdevices), unless a device was set for n.
std::string ComDevicePath(int port);
// n for a port named "COM<n>" or "com<n>", 0 for anything else (a device path).
int ComNumber(const std::string& port);
void SetComDevice(int port, const std::string& devicePath);  // "" removes the mapping
