#include "tools/nerio/port_details.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace nerio {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultSysfsRoot = "/sys";
// From a tty's device entry up to the USB device that holds idVendor: the interface, then the
// device (ttyACM), one more for the port's own node (ttyUSB).
constexpr int kUsbLevels = 3;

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

}  // namespace

std::string SysfsRoot() {
    const char* dir = std::getenv("NERIO_SYS_DIR");
    return dir != nullptr && *dir != '\0' ? dir : kDefaultSysfsRoot;
}

std::string PortDetails::Text() const {
    std::string out;
    auto add = [&out](const char* label, const std::string& value) {
        if (value.empty()) return;
        out += (out.empty() ? "" : "  ") + std::string(label) + " " + value;
    };
    add("usb", usb);
    add("serial", serial);
    add("by-path", byPath);
    return out;
}

PortDetails DescribePort(const std::string& device, const std::string& devDir) {
    PortDetails d;
    // A link in a test's device folder stands for the device of its own name.
    const fs::path target = Resolved(device);
    std::error_code ec;
    const std::string name =
        fs::is_symlink(device, ec) && fs::path(device).parent_path() == fs::path(devDir)
            ? fs::path(device).filename().string()
            : target.filename().string();

    fs::path node = Resolved(fs::path(SysfsRoot()) / "class" / "tty" / name / "device");
    for (int level = 0; level < kUsbLevels && !node.empty(); ++level, node = node.parent_path()) {
        const std::string vendor = FirstLine(node / "idVendor");
        if (vendor.empty()) continue;
        d.usb = vendor + ":" + FirstLine(node / "idProduct");
        d.serial = FirstLine(node / "serial");
        break;
    }

    // The first in name order, should the socket have more than one.
    const fs::path byPath = fs::path(devDir) / "serial" / "by-path";
    std::vector<fs::path> names;
    for (fs::directory_iterator it(byPath, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path());
    }
    std::sort(names.begin(), names.end());
    for (const fs::path& n : names) {
        if (Resolved(n) != target) continue;
        d.byPath = n.string();
        break;
    }
    return d;
}

}  // namespace nerio
