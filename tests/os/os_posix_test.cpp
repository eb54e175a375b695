// The POSIX backends: errno classes, ports found in a fake /dev and sysfs, the probe of a pty,
// SIGINT, and the system's error text.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/interrupt.h"
#include "platform/platform.h"
#include "serial/port_list.h"
#include "tests/support/fake_ports.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using serial::OpenFailure;
using testsupport::Pty;

// Each errno value goes through ClassifyOpenError and must land in its class. The message is
// strerror's text, so a mismatch reads as the error's name, not its number. EWOULDBLOCK joins
// EBUSY as Busy, and EMFILE stands for any code outside the named classes.
TEST(ClassifyOpenError, ErrnoClasses) {
    const struct {
        int err;
        OpenFailure failure;
    } cases[] = {
        {0, OpenFailure::None},           {ENOENT, OpenFailure::Absent},
        {ENXIO, OpenFailure::Absent},     {ENODEV, OpenFailure::Absent},
        {EIO, OpenFailure::Absent},       {EBUSY, OpenFailure::Busy},
        {EWOULDBLOCK, OpenFailure::Busy}, {EACCES, OpenFailure::Denied},
        {EPERM, OpenFailure::Denied},     {ENOTTY, OpenFailure::NotSerial},
        {EISDIR, OpenFailure::NotSerial}, {EMFILE, OpenFailure::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serial::ClassifyOpenError(c.err), c.failure) << std::strerror(c.err);
    }
}

TEST(ErrorText, IsStrerrorsText) {
    EXPECT_EQ(platform::ErrorText(ENOENT), std::strerror(ENOENT));
}

// A free pty, a pty held under lock, a path that does not exist, a plain file and a directory give
// each outcome ProbeOpen has here. err starts at -1 and must come back 0, which shows it is
// written on success too.
TEST(ProbeOpen, TellsFreeBusyAbsentAndNotSerial) {
    testsupport::TempDir dir;
    Pty free, locked;
    ASSERT_TRUE(locked.HoldLocked());
    std::ofstream(dir / "plain") << "x";
    int err = -1;
    EXPECT_EQ(serial::ProbeOpen(free.Slave(), &err), OpenFailure::None);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(serial::ProbeOpen(locked.Slave(), &err), OpenFailure::Busy);
    // A missing path reports ENOENT through err as well as the Absent class.
    EXPECT_EQ(serial::ProbeOpen((dir / "missing").string(), &err), OpenFailure::Absent);
    EXPECT_EQ(err, ENOENT);
    // The serial layer refuses these: the list must not call them available.
    EXPECT_EQ(serial::ProbeOpen((dir / "plain").string()), OpenFailure::NotSerial);
    // The last two calls pass no err, so ProbeOpen must also work with nowhere to put the code;
    // the temporary directory itself is refused like the plain file.
    EXPECT_EQ(serial::ProbeOpen(dir.path().string()), OpenFailure::NotSerial);
}

// Builds a fake /dev and sysfs in a temporary directory so ListPorts can be checked without
// hardware. With probe off no node is opened, which is why empty plain files can serve as device
// nodes.
TEST(ListPorts, ReadsOrderIdentityAndLocationFromFakeDevAndSysfs) {
    testsupport::TempDir dir;
    const fs::path dev = dir / "dev", sys = dir / "sys";
    fs::create_directories(dev / "serial" / "by-path");
    fs::create_directories(dev / "serial" / "by-id");
    // ttyS1x and console are created but left out of the expected list: only the names the listing
    // takes as ports come out.
    for (const char* node : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1x", "console"}) {
        std::ofstream(dev / node) << "";
    }
    const std::string socket = "pci-0000:00:14.0-usb-0:2:1.0-port0";
    // Both links lead to ttyUSB2. The by-path link is not an entry of its own but gives ttyUSB2
    // its location, while the by-id link is listed last and takes the identity of the device it
    // leads to.
    fs::create_symlink("../../ttyUSB2", dev / "serial" / "by-path" / socket);
    fs::create_symlink("../../ttyUSB2", dev / "serial" / "by-id" / "usb-FTDI_FT232R-if00-port0");
    testsupport::FakeUsbTty(sys, "ttyUSB2", "1-2", "0403", "6001", "A5XK3RJH");
    testsupport::FakeUsbTty(sys, "ttyACM0", "1-3", "2341", "0043", "");

    serial::ListOptions o;
    o.devDir = dev.string();
    o.sysRoot = sys.string();
    o.probe = false;
    o.all = true;
    std::vector<serial::PortInfo> ports;
    std::string reason;
    ASSERT_TRUE(serial::ListPorts(o, ports, reason)) << reason;
    const std::string d = dev.string();
    std::vector<std::string> names;
    for (const auto& p : ports) names.push_back(p.name);
    // ttyUSB2 before ttyUSB10 shows that a number inside a name compares by value; the USB, ACM, S
    // grouping is the listing's own order, not alphabetical.
    EXPECT_EQ(names, (std::vector<std::string>{d + "/ttyUSB2", d + "/ttyUSB10", d + "/ttyACM0",
                                               d + "/ttyS0",
                                               d + "/serial/by-id/usb-FTDI_FT232R-if00-port0"}));
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_EQ(ports[0].usb, "0403:6001");
    EXPECT_EQ(ports[0].serialNumber, "A5XK3RJH");
    EXPECT_EQ(ports[0].location, d + "/serial/by-path/" + socket);
    // ttyUSB10 has no sysfs entry and no by-path link, so its USB identity and location stay
    // empty.
    EXPECT_EQ(ports[1].usb, "");
    EXPECT_EQ(ports[1].location, "");
    // ttyACM0's empty serial number in sysfs comes through as empty, and probed stays false
    // because probing was turned off.
    EXPECT_EQ(ports[2].usb, "2341:0043");
    EXPECT_EQ(ports[2].serialNumber, "");
    EXPECT_FALSE(ports[2].probed);
    EXPECT_EQ(ports[4].target, d + "/ttyUSB2");
    EXPECT_EQ(ports[4].usb, "0403:6001");  // the device it leads to
    EXPECT_EQ(ports[4].location, d + "/serial/by-path/" + socket);
}

// A device folder that cannot be opened makes ListPorts return false, with the system's text for
// ENOENT in reason.
TEST(ListPorts, AnUnreadableFolderGivesTheReason) {
    serial::ListOptions o;
    o.devDir = "/nonexistent/dev";
    std::vector<serial::PortInfo> ports;
    std::string reason;
    EXPECT_FALSE(serial::ListPorts(o, ports, reason));
    EXPECT_EQ(reason, std::strerror(ENOENT));
}

// Real signals through raise. ResetInterrupts before installing and after removing keeps the
// process-wide record from carrying into other tests; the second signal replaces the recorded
// number and raises the count to 2.
TEST(Interrupt, SigintAndSigtermAreRecordedAndCancelTheToken) {
    platform::CancelToken token;
    platform::ResetInterrupts();
    platform::InstallInterruptHandlers(&token);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_TRUE(platform::Interrupted());
    EXPECT_EQ(platform::InterruptSignal(), SIGINT);
    EXPECT_TRUE(token.IsCancelled());
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(platform::InterruptSignal(), SIGTERM);
    EXPECT_EQ(platform::InterruptCount(), 2);
    platform::RemoveInterruptHandlers();
    platform::ResetInterrupts();
}

TEST(Terminal, APipeIsNoTerminalAndHasNoWidth) {
    // ctest gives the test pipes or files; a terminal only when run by hand.
    if (isatty(STDOUT_FILENO) == 1) GTEST_SKIP() << "standard output is a terminal";
    EXPECT_FALSE(platform::IsTerminal(platform::Stream::Output));
    // A stream that is no terminal reports width 0.
    EXPECT_EQ(platform::TerminalWidth(platform::Stream::Output), 0);
}

TEST(ProcessId, IsGetpid) {
    EXPECT_EQ(platform::ProcessId(), static_cast<unsigned long>(getpid()));
}

TEST(HostName, IsTheSystemsName) {
    // gethostname gets one byte less than the zeroed buffer, so the name stays NUL-terminated even
    // if it is cut short.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(platform::HostName(), host);
}

}  // namespace
