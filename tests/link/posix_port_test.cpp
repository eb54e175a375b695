// The termios backend against a raw pseudo-terminal peer of the test's own: line settings,
// the COM mapping, the Windows-like time-outs, one owner per line and a bounded drain.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/plc_link.h"
#include "platform/cancel.h"
#include "platform/platform.h"
#include "profiles/profile.h"
#include "serial/serial_port.h"
#include "tests/support/temp_dir.h"

// A pty passes every byte to its master at once: TIOCOUTQ on it is always 0 and tcdrain never
// waits, even with the master unread and output stopped by XOFF. A UART held by XOFF keeps
// its queue, so this program answers TIOCOUTQ itself for the one device a test holds, with
// the queue the test sets; every other ioctl goes on to the C library.
namespace heldline {
std::mutex g_mutex;
std::condition_variable g_looked;
dev_t g_device = 0;  // 0: no device held
int g_queued = 0;
bool g_wasLooked = false;
}  // namespace heldline

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request == TIOCOUTQ) {
        std::lock_guard<std::mutex> lock(heldline::g_mutex);
        struct stat st {};
        if (heldline::g_device != 0 && fstat(fd, &st) == 0 && st.st_rdev == heldline::g_device) {
            *static_cast<int*>(arg) = heldline::g_queued;
            heldline::g_wasLooked = true;
            heldline::g_looked.notify_all();
            return 0;
        }
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    static const Ioctl real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}

namespace {

const std::wstring kWarning = L"[NerioLogic] Warning: throwing CSerialException for error ";

struct LogCapture {
    std::vector<std::wstring> lines;
    LogCapture() {
        platform::SetDebugSink([this](const std::wstring& t) { lines.push_back(t); });
    }
    ~LogCapture() { platform::SetDebugSink(nullptr); }
};

std::vector<std::wstring> OpenFailureLines(int port, int err) {
    return {L"[NerioLogic] Failed to open up the port: COM" + std::to_wstring(port) + L" 9600\n",
            kWarning + std::to_wstring(err) + L"\n"};
}

// A pty of the test's own; its slave is the device the ports open.
struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
};

// Runs body in a child process and returns what it returned (-1 when the child died).
int InChild(const std::function<int()>& body) {
    int result[2];
    if (pipe(result) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(result[0]);
        int value = body();
        ssize_t n = write(result[1], &value, sizeof value);
        _exit(n == sizeof value ? 0 : 1);
    }
    close(result[1]);
    int value = -1;
    if (pid < 0 || read(result[0], &value, sizeof value) != sizeof value) value = -1;
    close(result[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return value;
}

constexpr int kRawPort = 8;
// Generous bound for bytes to reach the port's input; the wait ends as soon as they do.
constexpr int kInputWaitMs = 5000;

// The master side of a fresh pty; the port reaches the slave as COM8.
class RawPeer : public ::testing::Test {
  protected:
    RawPeer() : line(kProfileFX2N), PlcRam(line.PlcRam()), port(line.Port()) {}

    void SetUp() override {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(grantpt(m_master), 0);
        ASSERT_EQ(unlockpt(m_master), 0);
        m_slave = ptsname(m_master);
        line.SelectPort(kRawPort, m_slave);
        ASSERT_EQ(USB_OpenSP(line), 1);
    }
    void TearDown() override {
        port.Close();
        line.SelectPort(-1);
        if (m_master >= 0) close(m_master);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads what the port sent, up to the byte count or for 300 ms at most.
    std::string Received(size_t count) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        fcntl(m_master, F_SETFL, O_NONBLOCK);
        while (got.size() < count) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, MsUntil(until)) <= 0) break;
            char chunk[256];
            ssize_t n = read(m_master, chunk, std::min(sizeof chunk, count - got.size()));
            if (n > 0) {
                got.append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                break;
            }
        }
        return got;
    }
    // Waits until count bytes sent by the peer are waiting in the port's input: a pty hands
    // what was written to its reader a little later.
    void WaitUntilInputHolds(int count) {
        int fd = open(m_slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInputWaitMs);
        int waiting = 0;
        while (ioctl(fd, FIONREAD, &waiting) == 0 && waiting < count) {
            if (std::chrono::steady_clock::now() >= until) break;
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, MsUntil(until));
        }
        close(fd);
        ASSERT_EQ(waiting, count);
    }
    static int MsUntil(std::chrono::steady_clock::time_point until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        return left < 0 ? 0 : static_cast<int>(left) + 1;
    }
    static uint32_t Since(std::chrono::steady_clock::time_point start) {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
    }

    CPlcLink line;
    uint8_t* const PlcRam;  // the line's image
    CSerialPort& port;      // the line's port
    int m_master = -1;
    std::string m_slave;
};

TEST_F(RawPeer, LineIsOneStopBitWithXonXoffAndRaw) {
    int fd = open(m_slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    // A pty keeps CS8 and no parity whatever is asked (Linux forces them); the rest sticks.
    EXPECT_FALSE(t.c_cflag & (PARODD | CSTOPB | CRTSCTS));
    EXPECT_TRUE((t.c_iflag & IXON) && (t.c_iflag & IXOFF));
    EXPECT_FALSE(t.c_iflag & ISTRIP);
    EXPECT_FALSE(t.c_lflag & (ECHO | ICANON));
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
}

TEST_F(RawPeer, ReadEndsOnCountIntervalOrTotal) {
    char buffer[16];
    // All bytes there: no time-out is waited for (a wait would take the whole second).
    port.SetTimeouts(1000);
    Send("ABCDEF");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(buffer, 4).count, 4u);
    EXPECT_LT(Since(start), 500u);
    EXPECT_EQ(port.Read(buffer, 2).count, 2u);
    EXPECT_EQ(std::string(buffer, 2), "EF");

    // A gap shorter than the interval keeps the read going; a longer one ends it.
    port.SetTimeouts(150);
    // Timed from before the first byte goes, so the 50 ms gap is inside what is measured. The
    // sleep is the stimulus, not a wait for anything.
    start = std::chrono::steady_clock::now();
    std::thread peer([&] {
        Send("1");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Send("2");
    });
    EXPECT_EQ(port.Read(buffer, 10).count, 2u);
    uint32_t spent = Since(start);
    peer.join();
    EXPECT_GE(spent, 200u);   // 50 ms gap, then the 150 ms interval
    EXPECT_LT(spent, 1650u);  // well before the 10 x 150 + 150 ms total

    // Nothing at all: the whole total, count x T + T.
    port.SetTimeouts(50);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(buffer, 3).count, 0u);
    EXPECT_GE(Since(start), 200u);
}

TEST_F(RawPeer, PurgeDropsWhatWasNotReadYet) {
    port.SetTimeouts(50);
    Send("stale");
    WaitUntilInputHolds(5);
    port.PurgeInput();
    Send("Z");
    char c = 0;
    EXPECT_EQ(port.Read(&c, 1).count, 1u);
    EXPECT_EQ(c, 'Z');
}

TEST_F(RawPeer, LowerCaseReplyDigitsAreAccepted) {
    PlcRam[0x0E02] = 0;
    std::thread plc([&] {
        std::string request = Received(11);
        if (request == std::string("\x02"
                                   "00E0201\x03"
                                   "6B"))
            Send(
                "\x02"
                "ab\x03"
                "c6");
    });
    EXPECT_EQ(USB_ReadFrameBase(line, 1, 0x0E02), CMD_RESULT_OK);
    plc.join();
    EXPECT_EQ(PlcRam[0x0E02], 0xAB);
}

TEST_F(RawPeer, WriteSendsTheFrameBytesExactly) {
    for (int i = 0; i < 64; ++i) PlcRam[0x805C + i] = static_cast<uint8_t>(i);
    std::string sent;
    std::thread plc([&] {
        sent = Received(141);
        Send("\x06");
    });
    EXPECT_EQ(USB_WriteFrame(line, 0x805C, 64), CMD_RESULT_OK);
    plc.join();
    ASSERT_EQ(sent.size(), 141u);
    EXPECT_EQ(sent.substr(0, 10),
              "\x02"
              "E11805C40");
    EXPECT_EQ(sent.substr(10, 4), "0001");
    EXPECT_EQ(sent[138], '\x03');
}

// A hung-up line (the adapter pulled out, here the pty's master closed) ends a read and a
// write at once, with the OS error kept for the front end; a read never spins on it.
TEST_F(RawPeer, HungUpLineEndsReadAndWriteAtOnceWithItsError) {
    port.SetTimeouts(1000);
    close(m_master);
    m_master = -1;
    char buffer[8];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(buffer, sizeof buffer).count, 0u);
    EXPECT_LT(Since(start), 1000u);  // not the 9 s total
    EXPECT_EQ(port.LastIoError(), EIO);
    port.Write("x", 1);
    EXPECT_EQ(port.LastIoError(), EIO);
}

// How a read ended: every byte, too few or none in time, a cancelled thread, a port never
// opened, and a line that hung up (the OS's EIO kept beside it).
TEST_F(RawPeer, ReadTellsHowItEnded) {
    struct Expect {
        uint32_t count;
        ReadStatus status;
    };
    auto check = [](tagReadResult got, Expect want, const char* what) {
        EXPECT_EQ(got.count, want.count) << what;
        EXPECT_EQ(got.status, want.status) << what;
    };
    char buffer[8];
    port.SetTimeouts(50);
    Send("ABC");
    WaitUntilInputHolds(3);
    check(port.Read(buffer, 2), {2, ReadStatus::Complete}, "all there");
    check(port.Read(buffer, 3), {1, ReadStatus::TimedOut}, "too few");
    check(port.Read(buffer, 3), {0, ReadStatus::TimedOut}, "silence");
    {
        platform::CancelToken token;
        token.Cancel();
        platform::SetThreadCancelToken(&token);
        check(port.Read(buffer, 3), {0, ReadStatus::Cancelled}, "cancelled");
        platform::SetThreadCancelToken(nullptr);
    }
    CSerialPort never;
    check(never.Read(buffer, 1), {0, ReadStatus::Closed}, "never opened");
    close(m_master);
    m_master = -1;
    check(port.Read(buffer, 3), {0, ReadStatus::Failed}, "hung up");
    EXPECT_EQ(port.LastIoError(), EIO);
    port.Close();
    check(port.Read(buffer, 3), {0, ReadStatus::Closed}, "closed");
}

// A line that hangs up under a transaction is a failed port, not a silent PLC; the code and
// the three attempts stay those of a time-out.
TEST_F(RawPeer, TransactionOnAHungUpLineSaysThePortFailed) {
    close(m_master);
    m_master = -1;
    LogCapture log;
    tagPlcRequest r = link_frames::EnquiryRequest();
    TransactWhy why = TransactWhy::Ok;
    EXPECT_EQ(USB_Transact(line, r, &why), CMD_RESULT_TIMEOUT);
    EXPECT_EQ(why, TransactWhy::PortFailed);
    const std::wstring readFailed = L"[NerioLogic] Failed in call to ReadFile\n";
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), readFailed), 3);
    EXPECT_EQ(port.LastIoError(), EIO);
}

// What reads end-of-file for ever or is no line at all is refused: not a serial device.
TEST(PortOpen, SomethingThatIsNoTerminalIsRefused) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "file.bin", {1, 2, 3});
    const std::string paths[] = {"/dev/null", (dir / "file.bin").string(), dir.path().string()};
    for (const std::string& path : paths) {
        SetComDevice(kRawPort, path);
        CSerialPort port;
        EXPECT_EQ(port.Open(kRawPort, 9600), 0) << path;
        EXPECT_FALSE(port.IsOpen()) << path;
        EXPECT_EQ(port.LastOpenError(), ENOTTY) << path;
    }
    SetComDevice(kRawPort, "");
}

TEST(ComMapping, PortsLiveInTheComFolderUnlessMapped) {
    testsupport::TempDir dir;
    setenv("NERIO_COM_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(ComDevicePath(12), (dir / "com12").string());
    SetComDevice(12, "/dev/null");
    EXPECT_EQ(ComDevicePath(12), "/dev/null");
    SetComDevice(12, "");
    EXPECT_EQ(ComDevicePath(12), (dir / "com12").string());

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::filesystem::create_symlink(ptsname(master), dir / "com12");
    CPlcLink line(kProfileFX2N);
    CSerialPort& port = line.Port();
    line.SelectPort(12);
    EXPECT_EQ(USB_OpenSP(line), 1);
    const char enq = ENQ;
    port.Write(&enq, 1);
    port.Flush();
    char c = 0;
    EXPECT_EQ(read(master, &c, 1), 1);
    EXPECT_EQ(c, ENQ);
    port.Close();
    close(master);
    unsetenv("NERIO_COM_DIR");
}

// Whatever state another program left the device in, the port comes out raw 7E1 with XON/XOFF.
TEST(LineSettings, OpenResetsWhatAnotherProgramLeftOnTheDevice) {
    constexpr int kPort = 23;
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    // Opened before the port takes the line, so it can read the settings back while it is open.
    int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    t.c_iflag |= ICRNL | INLCR | IGNCR | ISTRIP | IXANY | PARMRK | INPCK | IUCLC | BRKINT;
    t.c_iflag &= ~(IXON | IXOFF);
    t.c_oflag |= OPOST | ONLCR | OCRNL | OLCUC;
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN;
    t.c_cflag |= CRTSCTS | CSTOPB | PARODD;
    t.c_cflag &= ~CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    t.c_cc[VSTART] = 'Q';
    t.c_cc[VSTOP] = 'S';
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    ASSERT_TRUE((t.c_cflag & CRTSCTS) && (t.c_lflag & ICANON) && (t.c_oflag & OPOST));

    SetComDevice(kPort, pty.slave);
    CSerialPort port;
    ASSERT_EQ(port.Open(kPort, 9600), 1);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // CS7 and PARENB are not in the table: a pty keeps CS8 without parity whatever is asked.
    struct Flag {
        const char* name;
        tcflag_t termios::*field;
        tcflag_t mask;
        bool on;
    };
    const Flag flags[] = {
        {"ICRNL", &termios::c_iflag, ICRNL, false},
        {"INLCR", &termios::c_iflag, INLCR, false},
        {"IGNCR", &termios::c_iflag, IGNCR, false},
        {"ISTRIP", &termios::c_iflag, ISTRIP, false},
        {"IXANY", &termios::c_iflag, IXANY, false},
        {"PARMRK", &termios::c_iflag, PARMRK, false},
        {"INPCK", &termios::c_iflag, INPCK, false},
        {"IUCLC", &termios::c_iflag, IUCLC, false},
        {"BRKINT", &termios::c_iflag, BRKINT, false},
        {"IXON", &termios::c_iflag, IXON, true},
        {"IXOFF", &termios::c_iflag, IXOFF, true},
        {"OPOST", &termios::c_oflag, OPOST, false},
        {"ONLCR", &termios::c_oflag, ONLCR, false},
        {"ICANON", &termios::c_lflag, ICANON, false},
        {"ECHO", &termios::c_lflag, ECHO, false},
        {"ECHOE", &termios::c_lflag, ECHOE, false},
        {"ECHONL", &termios::c_lflag, ECHONL, false},
        {"ISIG", &termios::c_lflag, ISIG, false},
        {"IEXTEN", &termios::c_lflag, IEXTEN, false},
        {"CRTSCTS", &termios::c_cflag, CRTSCTS, false},
        {"CSTOPB", &termios::c_cflag, CSTOPB, false},
        {"PARODD", &termios::c_cflag, PARODD, false},
        {"CLOCAL", &termios::c_cflag, CLOCAL, true},
        {"CREAD", &termios::c_cflag, CREAD, true},
    };
    for (const Flag& f : flags) EXPECT_EQ((t.*f.field & f.mask) != 0, f.on) << f.name;
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    port.Close();
    close(fd);
    SetComDevice(kPort, "");
}

// Two owners of one line would interleave their frames: while one port has the device, a
// second open fails with EBUSY, by whatever path it names the device.
class ExclusiveLine : public ::testing::Test {
  protected:
    static constexpr int kSlavePort = 21;
    static constexpr int kLinkPort = 22;
    void SetUp() override {
        ASSERT_FALSE(m_pty.slave.empty());
        std::filesystem::create_symlink(m_pty.slave, m_dir / "com");
        SetComDevice(kSlavePort, m_pty.slave);
        SetComDevice(kLinkPort, (m_dir / "com").string());
    }
    void TearDown() override {
        SetComDevice(kSlavePort, "");
        SetComDevice(kLinkPort, "");
    }
    Pty m_pty;
    testsupport::TempDir m_dir;
};

TEST_F(ExclusiveLine, SecondOpenFailsWithBusyUntilTheFirstCloses) {
    const struct {
        int first, second;
    } cases[] = {{kSlavePort, kSlavePort}, {kLinkPort, kSlavePort}, {kSlavePort, kLinkPort}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "COM" << c.first << " then COM" << c.second);
        CSerialPort first, second;
        ASSERT_EQ(first.Open(c.first, 9600), 1);
        {
            LogCapture log;
            EXPECT_EQ(second.Open(c.second, 9600), 0);
            EXPECT_EQ(log.lines, OpenFailureLines(c.second, EBUSY));
        }
        EXPECT_EQ(second.LastOpenError(), EBUSY);
        EXPECT_FALSE(second.IsOpen());
        EXPECT_TRUE(first.IsOpen());
        first.Close();
        EXPECT_EQ(second.Open(c.second, 9600), 1);
        EXPECT_EQ(second.LastOpenError(), 0);
    }
}

// Two nerio processes on one port: the one that came second is refused until the first ends.
TEST_F(ExclusiveLine, AnotherProcessHoldingTheLineRefusesTheOpen) {
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        close(release[1]);
        CSerialPort holder;
        char opened = holder.Open(kSlavePort, 9600) == 1 ? 'y' : 'n';
        char c;
        if (write(ready[1], &opened, 1) == 1) (void)!read(release[0], &c, 1);  // until released
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char opened = 0;
    EXPECT_EQ(read(ready[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');
    CSerialPort port;
    EXPECT_EQ(port.Open(kLinkPort, 9600), 0);
    EXPECT_EQ(port.LastOpenError(), EBUSY);
    close(release[1]);
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    close(ready[0]);
    EXPECT_EQ(port.Open(kLinkPort, 9600), 1);
}

// Programs that take no lock (a terminal program run by a user) are turned away by the tty
// itself while the port is open, and let in again after Close.
TEST_F(ExclusiveLine, PlainOpensByOtherUsersWaitForClose) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to open the device as another user";
    ASSERT_EQ(chmod(m_pty.slave.c_str(), 0666), 0);
    const std::string slave = m_pty.slave;
    auto openAsNobody = [&] {
        return InChild([&] {
            if (setuid(65534) != 0) return -2;
            int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            return fd >= 0 ? 0 : errno;
        });
    };
    EXPECT_EQ(openAsNobody(), 0);
    CSerialPort port;
    ASSERT_EQ(port.Open(kSlavePort, 9600), 1);
    EXPECT_EQ(openAsNobody(), EBUSY);
    port.Close();
    EXPECT_EQ(openAsNobody(), 0);
}

// Flush waits while the device still holds output, within the last Write's time-out
// (count x T + T, or the queue's line time and a second without time-outs), and a cancel of
// the thread ends the wait at once.
TEST_F(RawPeer, FlushOfAHeldLineEndsOnEmptyTimeOutOrCancel) {
    enum class Then { Stays, Empties, Cancelled };
    const struct {
        const char* name;
        uint32_t timeoutMs;
        Then then;
        bool timesOut;
    } cases[] = {
        {"held, T = 20 ms", 20, Then::Stays, true},
        {"held, no time-outs", 0, Then::Stays, true},
        {"drains", 60000, Then::Empties, false},
        {"cancelled", 60000, Then::Cancelled, false},
    };
    struct stat st {};
    ASSERT_EQ(stat(m_slave.c_str(), &st), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port.SetTimeouts(c.timeoutMs);
        const char enq = ENQ;
        port.Write(&enq, 1);
        {
            std::lock_guard<std::mutex> lock(heldline::g_mutex);
            heldline::g_device = st.st_rdev;
            heldline::g_queued = 5;
            heldline::g_wasLooked = false;
        }
        LogCapture log;
        platform::CancelToken token;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            platform::SetThreadCancelToken(&token);
            port.Flush();
            platform::SetThreadCancelToken(nullptr);
            done = true;
        });
        bool looked = true;
        if (c.then != Then::Stays) {
            std::unique_lock<std::mutex> lock(heldline::g_mutex);
            // A fail-safe only: the drain looks at the queue as soon as it starts.
            looked = heldline::g_looked.wait_for(lock, std::chrono::seconds(30),
                                                 [] { return heldline::g_wasLooked; });
            if (c.then == Then::Empties) heldline::g_queued = 0;
        }
        if (c.then == Then::Cancelled || !looked) token.Cancel();
        worker.join();
        {
            std::lock_guard<std::mutex> lock(heldline::g_mutex);
            heldline::g_device = 0;
        }
        EXPECT_TRUE(looked);
        EXPECT_TRUE(done);
        if (c.timesOut) {
            EXPECT_EQ(log.lines, (std::vector<std::wstring>{
                                     L"[NerioLogic] Failed in call to FlushFileBuffers\n",
                                     kWarning + std::to_wstring(ETIMEDOUT) + L"\n"}));
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
    // The pty itself holds nothing back, so the bytes written above all reached its master.
    EXPECT_EQ(Received(4), std::string(4, ENQ));
}

}  // namespace
