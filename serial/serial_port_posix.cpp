// POSIX backend: a termios tty (a USB adapter, a serial card or a pseudo-terminal) with the
// Windows COMMTIMEOUTS semantics, waited with poll() next to the thread's cancel token.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/cancel.h"
#include "platform/debuglog.h"
#include "platform/platform.h"
#include "serial/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr cc_t kXonChar = 0x11;
constexpr cc_t kXoffChar = 0x13;
constexpr const char* kDefaultComDir = "/.nerio/dosdevices";
// One character on the line: start bit, 7 data bits, parity and stop bit at 9600 baud.
constexpr uint32_t kCharMicros = 1042;
// Flush looks at the output queue again once the queued bytes have had their line time (the
// queue cannot drain faster), but not sooner than this.
constexpr uint32_t kDrainPollMinMs = 1;
// With no time-outs set (T = 0) a drain still ends: the queued bytes' line time plus this.
constexpr uint32_t kUntimedDrainSlackMs = 1000;

std::mutex g_devicesMutex;
std::map<int, std::string> g_devices;

// The debug log's failure lines are the Windows backend's, word for word ("ReadFile", a
// CSerialException nothing throws): one log reads alike from both, and its readers' tools
// (and the tests) look for those lines.
void LogFailure(const CDebugLogSource* log, const wchar_t* line, int err) {
    DebugLogFrom(log, line);
    DebugLogFrom(log, L"Warning: throwing CSerialException for error %d\n", err);
}

speed_t SpeedFor(unsigned baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        default:
            return B9600;
    }
}

// Milliseconds left until deadline, rounded up so poll() never wakes a little early.
int MsUntil(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

enum class Wait { Ready, TimedOut, Cancelled, Failed };

// Waits until fd is ready for events, the deadline passes (max(): no deadline) or the token
// of this thread is cancelled.
Wait WaitFor(int fd, short events, Clock::time_point deadline, int* err) {
    platform::CancelToken* token = platform::ThreadCancelToken();
    for (;;) {
        if (token != nullptr && token->IsCancelled()) return Wait::Cancelled;
        struct pollfd p[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
        nfds_t n = 1;
        if (token != nullptr && token->WaitHandle() >= 0) {
            p[1].fd = static_cast<int>(token->WaitHandle());
            n = 2;
        }
        int timeout = deadline == Clock::time_point::max() ? -1 : MsUntil(deadline);
        int r = poll(p, n, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return Wait::Failed;
        }
        if (n == 2 && p[1].revents != 0) return Wait::Cancelled;
        // A hung-up line stays "ready" for ever; without this the loop would spin.
        bool hungUp = (p[0].revents & POLLHUP) && !(p[0].revents & events);
        if ((p[0].revents & (POLLERR | POLLNVAL)) || hungUp) {
            *err = EIO;
            return Wait::Failed;
        }
        if (p[0].revents != 0) return Wait::Ready;
        if (timeout >= 0 && Clock::now() >= deadline) return Wait::TimedOut;
    }
}

// The bound of a Write of count bytes and of the Flush after it, in ms; 0 for none.
uint64_t WriteBoundMs(const tagPortTimeouts& t, uint32_t count) {
    return uint64_t{t.writeTotalMultiplierMs} * count + t.writeTotalConstantMs;
}

// A read the OS failed, or that found the line hung up: the error is kept for LastIoError.
tagReadResult ReadFailure(const CDebugLogSource* log, uint32_t got, int err, int* lastIoError) {
    *lastIoError = err;
    LogFailure(log, L"Failed in call to ReadFile\n", err);
    return {got, ReadStatus::Failed};
}

// Claims the line for this descriptor alone: 0, or the error that makes the open fail. The
// flock keeps out every other opener that takes it (a second nerio, picocom);
// TIOCEXCL also turns away plain opens, except by root.
int TakeLine(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
    ioctl(fd, TIOCEXCL);  // fails only on a device that is no tty; the lock still holds
    return 0;
}

// Raw 7E1 with XON/XOFF, whatever another program left on the device: every flag that could
// change, add, drop or hold back a byte is set here, not taken over.
void MakeLine(termios& t, unsigned baud) {
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                   IUCLC | IXANY | IMAXBEL);
    t.c_iflag |= IXON | IXOFF;
    t.c_oflag &= ~(OPOST | OLCUC | ONLCR | OCRNL | ONOCR | ONLRET | OFILL);
    t.c_lflag &= ~(ISIG | ICANON | XCASE | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT |
                   ECHOKE | IEXTEN | TOSTOP);
    t.c_cflag &= ~(CSIZE | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS7 | PARENB | CREAD | CLOCAL;
    t.c_cc[VSTART] = kXonChar;
    t.c_cc[VSTOP] = kXoffChar;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, SpeedFor(baud));
    cfsetospeed(&t, SpeedFor(baud));
}

}  // namespace

std::string ComDevicePath(int port) {
    {
        std::lock_guard<std::mutex> lock(g_devicesMutex);
        auto it = g_devices.find(port);
        if (it != g_devices.end()) return it->second;
    }
    std::string dir;
    if (const char* d = std::getenv("NERIO_COM_DIR"); d != nullptr && *d != '\0') {
        dir = d;
    } else {
        const char* home = std::getenv("HOME");
        dir = std::string(home != nullptr ? home : "") + kDefaultComDir;
    }
    return dir + "/com" + std::to_string(port);
}

void SetComDevice(int port, const std::string& devicePath) {
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    if (devicePath.empty()) {
        g_devices.erase(port);
    } else {
        g_devices[port] = devicePath;
    }
}

int CSerialPort::OpenDevice(const std::string& device, unsigned baud) {
    return OpenPath(device, platform::FromUtf8(device), baud);
}

int CSerialPort::OpenPath(const std::string& path, const std::wstring& label, unsigned baud) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    // /dev/null or a plain file reads end-of-file for ever and a directory opens not at all:
    // none of them is a line to a PLC.
    if (err == EISDIR || (fd >= 0 && isatty(fd) != 1)) err = ENOTTY;
    if (err == 0) err = TakeLine(fd);
    if (err != 0) {
        if (fd >= 0) close(fd);
        m_hComm = kClosed;
        m_nLastOpenError = err;
        DebugLogFrom(m_pLog, L"Failed to open up the port: %s %u\n", label.c_str(), baud);
        // The Windows backend's text, as in LogFailure.
        DebugLogFrom(m_pLog, L"Warning: throwing CSerialException for error %d\n", err);
        return 0;
    }
    m_hComm = fd;
    m_nLastOpenError = 0;
    m_nLastIoError = 0;
    m_lastWriteCount = 0;
    termios t{};
    if (tcgetattr(fd, &t) != 0) LogFailure(m_pLog, L"Failed in call to GetCommState\n", errno);
    MakeLine(t, baud);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        LogFailure(m_pLog, L"Failed in call to SetCommState\n", errno);
    return 1;
}

void CSerialPort::Close() {
    if (m_hComm == kClosed) return;
    // The exclusive mode stays on the tty after close (a pty lives on with its master).
    ioctl(static_cast<int>(m_hComm), TIOCNXCL);
    if (close(static_cast<int>(m_hComm)) != 0) {
        DebugLogFrom(m_pLog, L"Failed to close up the comms port, GetLastError:%d\n", errno);
    }
    m_hComm = kClosed;
}

void CSerialPort::SetTimeouts(uint32_t ms) {
    SetTimeouts(tagPortTimeouts{ms, ms, ms, ms, ms});
}

void CSerialPort::SetTimeouts(const tagPortTimeouts& timeouts) {
    if (!IsOpen()) return;
    m_timeouts = timeouts;
}

void CSerialPort::Write(const void* data, uint32_t count) {
    if (!IsOpen()) return;
    int fd = static_cast<int>(m_hComm);
    m_lastWriteCount = count;
    // Write time-out as on Windows: multiplier x count + constant for the whole block.
    const uint64_t boundMs = WriteBoundMs(m_timeouts, count);
    auto deadline =
        boundMs == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(boundMs);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    if (platform::ThreadCancelled()) return;
    while (done < count) {
        ssize_t n = write(fd, p + done, count - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            m_nLastIoError = errno;
            LogFailure(m_pLog, L"Failed in call to WriteFile\n", errno);
            return;
        }
        int err = 0;
        Wait w = WaitFor(fd, POLLOUT, deadline, &err);
        if (w == Wait::Failed) {
            m_nLastIoError = err;
            LogFailure(m_pLog, L"Failed in call to WriteFile\n", err);
            return;
        }
        if (w != Wait::Ready) return;
    }
}

// Waits until the driver has sent what was written, as tcdrain does, but within the write
// time-out of the last Write (count x T + T) and ending at once when the thread is cancelled:
// a line held by XOFF would keep tcdrain waiting for ever.
void CSerialPort::Flush() {
    if (!IsOpen()) return;
    int fd = static_cast<int>(m_hComm);
    Clock::time_point deadline{};
    for (bool first = true;; first = false) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0) {
            m_nLastIoError = errno;
            LogFailure(m_pLog, L"Failed in call to FlushFileBuffers\n", errno);
            return;
        }
        if (queued <= 0) return;
        uint32_t lineMs = static_cast<uint32_t>(queued) * kCharMicros / 1000;
        if (first) {
            uint64_t boundMs = WriteBoundMs(m_timeouts, m_lastWriteCount);
            if (boundMs == 0) boundMs = uint64_t{lineMs} + kUntimedDrainSlackMs;
            deadline = Clock::now() + std::chrono::milliseconds(boundMs);
        }
        int leftMs = MsUntil(deadline);
        if (leftMs == 0) {
            LogFailure(m_pLog, L"Failed in call to FlushFileBuffers\n", ETIMEDOUT);
            return;
        }
        uint32_t stepMs = std::max(lineMs, kDrainPollMinMs);
        if (!platform::SleepCancellable(std::min(stepMs, static_cast<uint32_t>(leftMs)))) return;
    }
}

tagReadResult CSerialPort::Read(void* buffer, uint32_t count) {
    if (!IsOpen()) return {0, ReadStatus::Closed};
    if (count == 0) return {0, ReadStatus::Complete};
    if (platform::ThreadCancelled()) return {0, ReadStatus::Cancelled};
    int fd = static_cast<int>(m_hComm);
    const uint32_t intervalMs = m_timeouts.readIntervalMs;
    const auto interval = std::chrono::milliseconds(intervalMs);
    // No total set waits for all count bytes (or the interval), as Windows does.
    const uint64_t totalMs =
        uint64_t{m_timeouts.readTotalMultiplierMs} * count + m_timeouts.readTotalConstantMs;
    const auto total =
        totalMs == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(totalMs);
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    Clock::time_point deadline = total;
    // poll() said readable; a read that then brings nothing is end-of-file (a line hung up),
    // which stays readable for ever: the read ends instead of spinning.
    bool readable = false;
    while (got < count) {
        ssize_t n = read(fd, p + got, count - got);
        if (n == 0 && readable) return ReadFailure(m_pLog, got, EIO, &m_nLastIoError);
        readable = false;
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            // After a byte, a pause of the interval between two bytes ends the read.
            if (intervalMs != 0) deadline = std::min(total, Clock::now() + interval);
            // The rest cannot come faster than the line carries it: wait for it in one go
            // rather than waking once per character (well inside the interval and the total,
            // so no time-out moves).
            uint32_t restMs = (count - got) * kCharMicros / 1000;
            if (intervalMs != 0) restMs = std::min(restMs, intervalMs / 2);
            if (totalMs != 0) restMs = std::min(restMs, static_cast<uint32_t>(MsUntil(total)));
            if (got < count && restMs > 1 && !platform::SleepCancellable(restMs)) {
                return {got, ReadStatus::Cancelled};
            }
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return ReadFailure(m_pLog, got, errno, &m_nLastIoError);
        int err = 0;
        Wait w = WaitFor(fd, POLLIN, deadline, &err);
        if (w == Wait::Cancelled) return {got, ReadStatus::Cancelled};
        if (w == Wait::Failed) return ReadFailure(m_pLog, got, err, &m_nLastIoError);
        if (w == Wait::TimedOut) return {got, ReadStatus::TimedOut};
        readable = true;
    }
    return {got, ReadStatus::Complete};
}

void CSerialPort::PurgeInput() {
    if (!IsOpen()) return;
    if (tcflush(static_cast<int>(m_hComm), TCIFLUSH) != 0) {
        LogFailure(m_pLog, L"Failed in call to PurgeComm\n", errno);
    }
}

uint32_t CSerialPort::InputQueued() const {
    if (!IsOpen()) return 0;
    int queued = 0;
    if (ioctl(static_cast<int>(m_hComm), FIONREAD, &queued) != 0 || queued < 0) return 0;
    return static_cast<uint32_t>(queued);
}
