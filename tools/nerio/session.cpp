#include "tools/nerio/session.h"

#include <cstdlib>
#include <filesystem>

IMPLEMENT_DYNAMIC(CNerioDownloadCommand, CSerialCommandDownload)

int CNerioDownloadCommand::Execute() {
    m_leftInStop = false;
    const int r = CSerialCommandDownload::Execute();
    // As the result handler judges it: a PLC still running (7) was not stopped for good.
    m_leftInStop = m_bStoppedPlc != FALSE && r != CMD_RESULT_OK && r != CMD_RESULT_PLC_RUNNING;
    return r;
}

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

std::string PortDevice(const std::string& port) {
    const int n = ComNumber(port);
    const std::filesystem::path path = n > 0 ? ComDevicePath(n) : port;
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return (error ? path.lexically_normal() : real).string();
}

std::string RepeatedPort(const std::vector<std::string>& ports) {
    for (size_t i = 0; i < ports.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (ports[i] == ports[j]) return "--port " + ports[i] + " given twice";
            // auto stands for whichever port answers: it is no device of its own.
            if (ports[i] == "auto" || ports[j] == "auto") continue;
            const std::string device = PortDevice(ports[i]);
            if (device == PortDevice(ports[j])) {
                return "--port " + ports[j] + " and --port " + ports[i] + " are one device, " +
                       device;
            }
        }
    }
    return std::string();
}

const char* RunStateName(int state) {
    return state == CMD_RESULT_PLC_RUNNING ? "RUN" : "STOP";
}

}  // namespace nerio
