/*
 * Describes a serial device beyond its name. It asks the serial library, with the sysfs root taken
 * from NERIO_SYS_DIR or /sys, and formats what the library knows as one line for the port listing.
 */
#include "tools/nerio/port_details.h"

#include <cstdlib>

#include "serial/port_list.h"

namespace nerio {

namespace {

constexpr const char* kDefaultSysfsRoot = "/sys";

}  // namespace

std::string SysfsRoot() {
    const char* dir = std::getenv("NERIO_SYS_DIR");
    // An empty NERIO_SYS_DIR counts as unset.
    return dir != nullptr && *dir != '\0' ? dir : kDefaultSysfsRoot;
}

std::string PortDetails::Text() const {
    std::string out;
    // Empty values are skipped, and fields are joined by two spaces: a known usb id alone gives
    // "usb 0403:6001".
    auto add = [&out](const char* label, const std::string& value) {
        if (value.empty()) return;
        out += (out.empty() ? "" : "  ") + std::string(label) + " " + value;
    };
    // The quoted description, when present, always comes first.
    if (!description.empty()) out = "\"" + description + "\"";
    add("usb", usb);
    add("serial", serial);
    // The label comes from serial::LocationLabel, so it can differ by platform.
    add(serial::LocationLabel(), byPath);
    return out;
}

PortDetails DescribePort(const std::string& device, const std::string& devDir) {
    serial::ListOptions options;
    options.devDir = devDir;
    options.sysRoot = SysfsRoot();
    const serial::PortInfo p = serial::DescribePort(device, options);
    return PortDetails{p.usb, p.serialNumber, p.location, p.description};
}

}  // namespace nerio
