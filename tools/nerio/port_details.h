// What the system knows of a serial device beyond its name: the USB adapter's vendor:product
// and serial number from sysfs, and the stable /dev/serial/by-path name (by-id cannot tell two
// identical adapters apart; the socket they are plugged into can).
#pragma once

#include <string>

namespace nerio {

struct PortDetails {
    std::string usb;          // "0403:6001"; "" when the device is no USB adapter
    std::string serial;       // the adapter's serial number, "" when it has none
    std::string byPath;       // devDir/serial/by-path/<name> leading to the device, "" when none;
                              // on Windows the location path SetupAPI knows
    std::string description;  // Windows: the friendly name ("USB Serial Port (COM3)"); "" else

    // "usb 0403:6001  serial A5XK3RJH  by-path /dev/serial/by-path/..." of what is known; on
    // Windows the friendly name in quotes first and "location" for the location path.
    std::string Text() const;
};

// device: a path in devDir (or a link to one); its sysfs entry is found by the name of the
// device it leads to, under SysfsRoot()/class/tty.
PortDetails DescribePort(const std::string& device, const std::string& devDir);

// /sys, or NERIO_SYS_DIR.
std::string SysfsRoot();

}  // namespace nerio
