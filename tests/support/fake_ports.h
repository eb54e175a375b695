// Serial ports of a test's own, POSIX only: a pseudo-terminal whose slave stands in for a
// device node, and a USB adapter's identity in a sysfs tree, as the kernel lays it out (what the
// port list reads for its vendor, product, serial number and location).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

// A pseudo-terminal whose slave stands in for a serial device.
class Pty {
  public:
    Pty() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) {
            m_slave = ptsname(m_master);
        }
    }
    ~Pty() {
        if (m_held >= 0) close(m_held);
        if (m_master >= 0) close(m_master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& Slave() const { return m_slave; }
    // Opens the slave as another program would and keeps it: exclusively, or under flock.
    bool HoldExclusive() { return Hold() && ioctl(m_held, TIOCEXCL) == 0; }
    bool HoldLocked() { return Hold() && flock(m_held, LOCK_EX | LOCK_NB) == 0; }

  private:
    bool Hold() {
        m_held = open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return m_held >= 0;
    }
    int m_master = -1;
    int m_held = -1;
    std::string m_slave;
};

// The tty's device link leads to the port's node under its interface, two levels below the USB
// device; an empty vendor, product or serial is left out, as a device without one has none.
inline void FakeUsbTty(const std::filesystem::path& sys, const std::string& tty,
                       const std::string& usb, const std::string& vendor,
                       const std::string& product, const std::string& serial) {
    namespace fs = std::filesystem;
    const fs::path device = sys / "devices" / "pci0000:00" / "usb1" / usb;
    fs::create_directories(device / (usb + ":1.0") / tty);
    auto put = [&device](const char* name, const std::string& value) {
        if (value.empty()) return;
        std::ofstream(device / name) << value << "\n";
    };
    put("idVendor", vendor);
    put("idProduct", product);
    put("serial", serial);
    fs::create_directories(sys / "class" / "tty" / tty);
    fs::create_symlink("../../../devices/pci0000:00/usb1/" + usb + "/" + usb + ":1.0/" + tty,
                       sys / "class" / "tty" / tty / "device");
}

}  // namespace testsupport
