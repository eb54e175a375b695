// What both port-list backends share: the texts of the open failures, the instance-ID parser
// and the ENQ probe on a CSerialPort.
#include "serial/port_list.h"

#include <cctype>

#include "platform/platform.h"
#include "serial/serial_port.h"

namespace serial {
namespace {

// The probe opens the line at this rate and needs no other line setting of its own.
constexpr unsigned kLineBaud = 9600;
constexpr uint8_t kEnq = 0x05;
constexpr uint8_t kAck = 0x06;
constexpr size_t kHexIdDigits = 4;

// The four hex digits after key ("VID_", "PID_"), lower-cased; "" when not there.
std::string HexAfter(const std::string& upper, const std::string& original, const char* key) {
    // The key is found in the upper-cased copy, so "vid_" matches too, but the digits come from
    // the original at the same offset. For "USB\VID_0403&PID_6001\X", at is 4, from is 8 and the
    // digits are "0403".
    const size_t at = upper.find(key);
    if (at == std::string::npos) return std::string();
    const size_t from = at + std::char_traits<char>::length(key);
    if (from + kHexIdDigits > original.size()) return std::string();
    std::string digits = original.substr(from, kHexIdDigits);
    for (char& c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits;
}

}  // namespace

// Other, and any value outside the listed cases, falls through to the OS text of osError.
std::string OpenFailureText(OpenFailure failure, int osError) {
    switch (failure) {
        case OpenFailure::None:
            return "available";
        case OpenFailure::Absent:
            return "no device";
        case OpenFailure::Busy:
            return "busy";
        case OpenFailure::Denied:
            return "permission denied";
        case OpenFailure::NotSerial:
            return "not a serial device";
        case OpenFailure::Other:
            break;
    }
    return platform::ErrorText(osError);
}

UsbIdentity ParseInstanceId(const std::string& instanceId) {
    UsbIdentity id;
    std::string upper = instanceId;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string vid = HexAfter(upper, instanceId, "VID_");
    const std::string pid = HexAfter(upper, instanceId, "PID_");
    // Without both IDs the identity stays empty, and no serial is taken either.
    if (vid.empty() || pid.empty()) return id;
    id.usb = vid + ":" + pid;
    // USB\VID_0403&PID_6001\A5XK3RJH: the serial is the third part, unless Windows made it up
    // (then it holds '&'). FTDIBUS\VID_0403+PID_6001+A5XK3RJHA\0000: after the second '+'.
    std::string serial;
    // The prefix test runs on the upper-cased copy, so "usb\" matches as well.
    if (upper.compare(0, 4, "USB\\") == 0) {
        const size_t second = instanceId.find('\\', 4);
        if (second != std::string::npos) serial = instanceId.substr(second + 1);
        if (serial.find('&') != std::string::npos) serial.clear();
    } else {
        const size_t firstPlus = instanceId.find('+');
        const size_t plus =
            firstPlus == std::string::npos ? firstPlus : instanceId.find('+', firstPlus + 1);
        if (plus != std::string::npos) {
            serial = instanceId.substr(plus + 1, instanceId.find('\\', plus) - plus - 1);
        }
    }
    id.serialNumber = serial;
    return id;
}

bool AnswersEnquiry(const std::string& port, uint32_t timeoutMs) {
    CSerialPort line;
    if (line.OpenDevice(port, kLineBaud) != 1) return false;
    line.SetTimeouts(timeoutMs);
    // Old input is dropped first, so that a stale byte is not read as the reply.
    line.PurgeInput();
    line.Write(&kEnq, 1);
    // Flush lets the ENQ leave before the read begins to wait for the answer.
    line.Flush();
    uint8_t reply = 0;
    const tagReadResult r = line.Read(&reply, 1);
    line.Close();
    // Only one byte equal to ACK counts. Any other byte, or no byte before the time-out, gives
    // false.
    return r.count == 1 && reply == kAck;
}

}  // namespace serial
