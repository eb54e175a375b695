/*
 * Resolves --port auto by listing the device directory and probing each available device with one
 * enquiry, using the profile's port time-out. The port is filled in only when exactly one device
 * answers, and that choice is announced on stdout. No devices, no answers, or several answers each
 * give a message on stderr, and every failure returns CMD_RESULT_PORT_CLOSED, including failing to
 * read the directory.
 */
#include "tools/nerio/auto_port.h"

#include <cstdio>
#include <vector>

#include "link/result_codes.h"
#include "serial/port_list.h"
#include "tools/nerio/ports.h"

namespace nerio {

namespace {

// For example, {"ttyUSB0", "ttyUSB1"} becomes "ttyUSB0, ttyUSB1", with no separator before the
// first name.
std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// One ENQ, one attempt: a device that is no PLC costs one time-out, not three. The probe has
// a port of its own, closed again before the job's own start.
bool Answers(const std::string& device, const tagProfileTraits& profile) {
    return serial::AnswersEnquiry(device, profile.portTimeoutMs);
}

}  // namespace

int ResolveAutoPort(std::string& port, const tagProfileTraits& profile) {
    const std::string dir = DeviceDirectory();
    std::vector<PortEntry> ports;
    std::string reason;
    if (!ListPorts(dir, false, ports, reason)) {
        std::fprintf(stderr, "nerio: --port auto: cannot read %s: %s\n", dir.c_str(),
                     reason.c_str());
        return CMD_RESULT_PORT_CLOSED;
    }
    std::vector<std::string> probed, answered;
    for (const PortEntry& p : ports) {
        // Entries with a target are skipped, so a device listed under an alias as well is not
        // probed twice.
        if (!p.available || !p.target.empty()) continue;
        probed.push_back(p.path);
        if (Answers(p.path, profile)) answered.push_back(p.path);
    }
    // Several answers are refused just like none, so the tool never guesses which PLC was meant.
    if (answered.size() == 1) {
        port = answered.front();
        std::printf("Port: %s (the only one where a PLC answers)\n", port.c_str());
        // Flushed so the chosen port appears before the job's own output, even when stdout is a
        // pipe.
        std::fflush(stdout);
        return 0;
    }
    if (probed.empty()) {
        std::fprintf(stderr, "nerio: --port auto: no serial port available in %s\n", dir.c_str());
    } else if (answered.empty()) {
        std::fprintf(stderr, "nerio: --port auto: no PLC answers on %s\n", Joined(probed).c_str());
    } else {
        std::fprintf(stderr, "nerio: --port auto: PLCs answer on %s; name one with --port\n",
                     Joined(answered).c_str());
    }
    return CMD_RESULT_PORT_CLOSED;
}

}  // namespace nerio
