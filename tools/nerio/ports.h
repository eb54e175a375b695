// `nerio ports`: the serial devices of this machine and whether each can be opened now, as
// the dialog's port picker shows a bitmap for each.
#pragma once

#include <string>
#include <vector>

namespace nerio {

struct PortEntry {
    std::string path;    // /dev/ttyUSB0, /dev/serial/by-id/usb-...
    std::string target;  // what a by-id name points to; "" for a device itself
    std::string status;  // available, busy, permission denied, no device, or the OS reason
    bool available = false;
};

// The devices under dir (/dev, or NERIO_DEV_DIR): ttyUSB<n>, ttyACM<n> and ttyS<n> in number
// order, then the names of dir/serial/by-id. A ttyS port with no device behind it (a UART
// slot the kernel keeps without hardware) is left out unless all is set. False with the OS
// reason when dir cannot be read.
bool ListPorts(const std::string& dir, bool all, std::vector<PortEntry>& ports,
               std::string& reason);

// The directory `nerio ports` scans (NERIO_DEV_DIR, or /dev); on Windows the name of the
// registry's list, which only messages use.
std::string DeviceDirectory();

}  // namespace nerio
