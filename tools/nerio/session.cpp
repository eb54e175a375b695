#include "tools/nerio/session.h"

#include <cstdlib>

namespace nerio {

namespace {

// The port number a device path goes by in the debug log.
constexpr int kDevicePortNumber = 1;

// COM<n> as the serial layer resolves it (n > 0), or 0 for a device path.
int ComNumber(const std::string& port) {
    if (port.size() > 3 && (port.compare(0, 3, "COM") == 0 || port.compare(0, 3, "com") == 0) &&
        port.find_first_not_of("0123456789", 3) == std::string::npos) {
        return std::atoi(port.c_str() + 3);
    }
    return 0;
}

}  // namespace

void SelectPort(CPlcLink& line, const std::string& port) {
    if (int n = ComNumber(port); n > 0) {
        line.SelectPort(n);
        return;
    }
    line.SelectPort(kDevicePortNumber, port);
}

std::string PortName(const std::string& port) {
    int n = ComNumber(port);
    return n > 0 ? port + " (" + ComDevicePath(n) + ")" : port;
}

const char* RunStateName(int state) {
    return state == CMD_RESULT_PLC_RUNNING ? "RUN" : "STOP";
}

}  // namespace nerio
