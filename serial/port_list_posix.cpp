// POSIX backend of the port list: the tty devices of a device folder, their USB identity from
// sysfs and their place from /dev/serial/by-path.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "serial/port_list.h"

namespace serial {
namespace {

namespace fs = std::filesystem;

const char* const kFamilies[] = {"ttyUSB", "ttyACM", "ttyS"};
constexpr int kUartRank = 2;  // ttyS: slots the kernel keeps whether or not a UART is there
// From a tty's device entry up to the USB device that holds idVendor: the interface, then the
// device (ttyACM), one more for the port's own node (ttyUSB).
constexpr int kUsbLevels = 3;

// The family's rank and the port's number for "ttyUSB12", or rank -1 for any other name.
std::pair<int, long> PortKey(const std::string& name) {
    for (int rank = 0; rank < 3; ++rank) {
        const std::string family = kFamilies[rank];
        if (name.size() <= family.size() || name.compare(0, family.size(), family) != 0) continue;
        std::string digits = name.substr(family.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) return {-1, 0};
        return {rank, std::strtol(digits.c_str(), nullptr, 10)};
    }
    return {-1, 0};
}

// The file's first line, "" when it cannot be read.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

fs::path Resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::canonical(p, ec);
    return ec ? p : r;
}

// The names in a folder, in name order; none when it cannot be read.
std::vector<fs::path> SortedEntries(const fs::path& dir) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The USB identity and by-path name of a device. A link in the device folder stands for the
// device of its own name (a test's folder of links, or udev's names).
void Describe(PortInfo& p, const ListOptions& o) {
    const fs::path device = p.name;
    const fs::path target = Resolved(device);
    std::error_code ec;
    const std::string name =
        fs::is_symlink(device, ec) && device.parent_path() == fs::path(o.devDir)
            ? device.filename().string()
            : target.filename().string();
    fs::path node = Resolved(fs::path(o.sysRoot) / "class" / "tty" / name / "device");
    for (int level = 0; level < kUsbLevels && !node.empty(); ++level, node = node.parent_path()) {
        const std::string vendor = FirstLine(node / "idVendor");
        if (vendor.empty()) continue;
        p.usb = vendor + ":" + FirstLine(node / "idProduct");
        p.serialNumber = FirstLine(node / "serial");
        break;
    }
    // The first in name order, should the socket have more than one.
    for (const fs::path& n : SortedEntries(fs::path(o.devDir) / "serial" / "by-path")) {
        if (Resolved(n) != target) continue;
        p.location = n.string();
        break;
    }
}

void Probe(PortInfo& p) {
    p.probed = true;
    p.failure = ProbeOpen(p.name, &p.openError);
}

}  // namespace

const char* DefaultPortPlace() {
    return "/dev";
}

const char* LocationLabel() {
    return "by-path";
}

PortInfo DescribePort(const std::string& port, const ListOptions& options) {
    PortInfo p;
    p.name = port;
    Describe(p, options);
    return p;
}

OpenFailure ClassifyOpenError(int osError) {
    switch (osError) {
        case 0:
            return OpenFailure::None;
        // EIO: the node is still there but its adapter was pulled.
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case EIO:
            return OpenFailure::Absent;
        case EBUSY:
        case EWOULDBLOCK:  // flock: another opener holds the line
            return OpenFailure::Busy;
        case EACCES:
        case EPERM:
            return OpenFailure::Denied;
        case ENOTTY:
        case EISDIR:
            return OpenFailure::NotSerial;
        default:
            return OpenFailure::Other;
    }
}

// Opens the device as the serial layer does (without touching its line settings) and closes
// it again. Busy: another process holds it exclusively (TIOCEXCL) or has it flock()ed. What is
// no tty the serial layer refuses, so it does not count as a port that opens.
OpenFailure ProbeOpen(const std::string& port, int* osError) {
    int err = 0;
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
    } else {
        int exclusive = 0;
        if (isatty(fd) != 1) {
            err = ENOTTY;
        } else if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
            err = EBUSY;
        } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            err = errno;
        }
        close(fd);
    }
    if (osError != nullptr) *osError = err;
    return ClassifyOpenError(err);
}

bool ListPorts(const ListOptions& options, std::vector<PortInfo>& ports, std::string& reason) {
    std::error_code ec;
    std::vector<std::pair<std::pair<int, long>, std::string>> devices;
    for (fs::directory_iterator it(options.devDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        auto key = PortKey(name);
        if (key.first >= 0) devices.push_back({key, name});
    }
    if (ec) {
        reason = ec.message();
        return false;
    }
    std::sort(devices.begin(), devices.end());
    for (const auto& [key, name] : devices) {
        PortInfo p;
        p.name = (fs::path(options.devDir) / name).string();
        if (options.probe || (!options.all && key.first == kUartRank)) Probe(p);
        if (!options.all && key.first == kUartRank && p.failure == OpenFailure::Absent) continue;
        Describe(p, options);
        ports.push_back(p);
    }
    // The stable names udev gives USB adapters, each with the device it stands for.
    const fs::path byId = fs::path(options.devDir) / "serial" / "by-id";
    for (const fs::path& link : SortedEntries(byId)) {
        PortInfo p;
        p.name = link.string();
        if (options.probe) Probe(p);
        fs::path target = fs::read_symlink(link, ec);
        if (!ec) p.target = (target.is_absolute() ? target : byId / target).lexically_normal();
        ec.clear();
        Describe(p, options);
        ports.push_back(p);
    }
    return true;
}

}  // namespace serial
