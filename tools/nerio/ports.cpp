#include "tools/nerio/ports.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace nerio {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultDeviceDir = "/dev";
const char* const kFamilies[] = {"ttyUSB", "ttyACM", "ttyS"};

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

bool IsNoDevice(int err) {
    return err == ENOENT || err == ENXIO || err == ENODEV || err == EIO;
}

// Opens the device as the serial layer does (without touching its line settings) and closes
// it again. Busy: another process holds it exclusively (TIOCEXCL) or has it flock()ed; an
// open refused with EBUSY says the same.
PortEntry Probe(const std::string& path) {
    PortEntry e;
    e.path = path;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == EACCES || err == EPERM) {
            e.status = "permission denied";
        } else if (err == EBUSY) {
            e.status = "busy";
        } else if (IsNoDevice(err)) {
            e.status = "no device";
        } else {
            e.status = std::strerror(err);
        }
        return e;
    }
    int exclusive = 0;
    bool busy = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    if (!busy && flock(fd, LOCK_EX | LOCK_NB) != 0) busy = errno == EWOULDBLOCK;
    close(fd);
    e.status = busy ? "busy" : "available";
    e.available = !busy;
    return e;
}

}  // namespace

std::string DeviceDirectory() {
    const char* dir = std::getenv("NERIO_DEV_DIR");
    return dir != nullptr && *dir != '\0' ? dir : kDefaultDeviceDir;
}

bool ListPorts(const std::string& dir, bool all, std::vector<PortEntry>& ports,
               std::string& reason) {
    std::error_code ec;
    std::vector<std::pair<std::pair<int, long>, std::string>> devices;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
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
        PortEntry e = Probe((fs::path(dir) / name).string());
        if (!all && key.first == 2 && e.status == "no device") continue;
        ports.push_back(e);
    }

    // The stable names udev gives USB adapters, each with the device it stands for.
    fs::path byId = fs::path(dir) / "serial" / "by-id";
    std::vector<std::string> names;
    for (fs::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        fs::path link = byId / name;
        PortEntry e = Probe(link.string());
        fs::path target = fs::read_symlink(link, ec);
        if (!ec) e.target = (target.is_absolute() ? target : byId / target).lexically_normal();
        ec.clear();
        ports.push_back(e);
    }
    return true;
}

}  // namespace nerio
