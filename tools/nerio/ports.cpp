/*
 * Lists the serial devices for `nerio ports`. The directory comes from NERIO_DEV_DIR or the serial
 * library's default place. Each port the library finds becomes a PortEntry with its status text
 * and whether it opens.
 */
#include "tools/nerio/ports.h"

#include <cstdlib>

#include "serial/port_list.h"
#include "tools/nerio/port_details.h"

namespace nerio {
std::string DeviceDirectory() {
    const char* dir = std::getenv("NERIO_DEV_DIR");
    return dir != nullptr && *dir != '\0' ? dir : serial::DefaultPortPlace();
}

bool ListPorts(const std::string& dir, bool all, std::vector<PortEntry>& ports,
               std::string& reason) {
    serial::ListOptions options;
    options.devDir = dir;
    options.sysRoot = SysfsRoot();
    options.all = all;
    std::vector<serial::PortInfo> found;
    // On failure, false is returned with the library's reason, and nothing is added to ports.
    if (!serial::ListPorts(options, found, reason)) return false;
    // Entries are appended to whatever ports already holds.
    for (const serial::PortInfo& p : found) {
        PortEntry e;
        e.path = p.name;
        e.target = p.target;
        e.status = serial::OpenFailureText(p.failure, p.openError);
        e.available = p.Opens();
        ports.push_back(e);
    }
    return true;
}

}  // namespace nerio
