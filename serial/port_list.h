// The serial ports of this machine, what is known of each, whether each opens now, and a probe
// with one ENQ. One backend per OS (port_list_posix.cpp, port_list_win32.cpp); the parsing and
// the texts they share are in port_list.cpp.
//
// Where the list comes from:
// - POSIX: the devices <devDir>/ttyUSB<n>, ttyACM<n> and ttyS<n> (in this family order, then by
//   number), then the names in <devDir>/serial/by-id (in name order) with the device each leads
//   to. The USB identity comes from <sysRoot>/class/tty/<name>/device and the USB device up to
//   three levels above it (idVendor, idProduct, serial); the location is the first name in
//   <devDir>/serial/by-path (in name order) that leads to the device.
// - Windows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM in the registry's order (each
//   value's data read into 256 bytes; a value that does not fit or cannot be read is left
//   out), then the present devices of SetupAPI's Ports class whose "PortName" the registry did
//   not name. A Ports device whose "PortName" matches adds its friendly name, the VID/PID and
//   serial of its instance ID (USB\VID_xxxx&PID_xxxx\serial) and its location path (or, when
//   it has none, its location information). Wine has no Ports devices: its list is the
//   registry's alone.
//
// Time-outs: listing waits for nothing. Each probe of whether a port opens is one open and an
// immediate close (no line settings touched, nothing sent); on POSIX the open does not wait for
// carrier (O_NONBLOCK). AnswersEnquiry waits at most (1 + 1) x timeoutMs for the one reply
// byte, after a write bounded the same way: one attempt, never a retry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace serial {

// Why a port did not open, from the OS error of the open.
enum class OpenFailure : uint8_t {
    None,       // it opened
    Absent,     // no device there: no node, no adapter, an empty UART slot, a pulled cable
    Busy,       // another program (or another line of this one) holds it
    Denied,     // the user may not open it
    NotSerial,  // it opens, but is no serial line (a plain file, a directory, /dev/null)
    Other,      // any other error; its OS text says more
};

// The class of an OS error code (errno, GetLastError) from opening a port; 0 is None. This is
// the one place that knows which codes mean which.
OpenFailure ClassifyOpenError(int osError);

// "available", "no device", "busy", "permission denied", "not a serial device", or, for
// Other, the OS's own text of osError.
std::string OpenFailureText(OpenFailure failure, int osError);

struct PortInfo {
    std::string name;         // COM3; /dev/ttyUSB0; a by-id name /dev/serial/by-id/usb-...
    std::string target;       // POSIX by-id names: the device the name leads to; "" otherwise
    std::string description;  // Windows: the friendly name ("USB Serial Port (COM3)"); "" else
    bool probed = false;      // the open was tried (ListOptions::probe)
    OpenFailure failure = OpenFailure::None;  // when probed
    int openError = 0;                        // the OS error code when the open failed
    std::string usb;                          // "0403:6001", lower-case hex; "" when no USB
    std::string serialNumber;                 // the USB device's serial number, "" when none
    // Where the device is plugged in, stable across re-plugging and renaming: the by-path name
    // on POSIX, the location path on Windows; "" when unknown.
    std::string location;

    bool Opens() const { return probed && failure == OpenFailure::None; }
};

struct ListOptions {
    std::string devDir = "/dev";   // POSIX: where the device nodes are
    std::string sysRoot = "/sys";  // POSIX: where sysfs is
    bool probe = true;             // try to open each port (Windows: the same open the
                                   // dialog's picture shows, overlapped and unshared)
    bool all = false;              // POSIX: keep ttyS<n> slots that have no device behind them
};

// The ports, in the order described above. False, with the OS reason, when the list could not
// be read at all (POSIX: devDir unreadable); Windows answers true with an empty list when
// neither source has a port.
bool ListPorts(const ListOptions& options, std::vector<PortInfo>& ports, std::string& reason);

// What is known of one port (USB identity, serial number, location, description), without
// opening it: as ListPorts fills the entry of that name.
PortInfo DescribePort(const std::string& port, const ListOptions& options);

// Whether a port (a device path, or a Windows port name) opens now: one open and an immediate
// close, as the listing probes. The OS error lands in *osError when given.
OpenFailure ProbeOpen(const std::string& port, int* osError = nullptr);

// Where the list comes from, as a message names it: "/dev" on POSIX (the default devDir), the
// registry key "SERIALCOMM" on Windows.
const char* DefaultPortPlace();

// The word a listing puts before PortInfo::location: "by-path" on POSIX, "location" on Windows.
const char* LocationLabel();

// One ENQ on the port at 9600 7E1 and whether an ACK came back within the time-outs above.
// The port is opened for the probe and closed again; false when it would not open.
bool AnswersEnquiry(const std::string& port, uint32_t timeoutMs);

// What the device instance ID of a Windows USB serial port says of the adapter:
// "USB\VID_0403&PID_6001\A5XK3RJH" gives usb "0403:6001" and serial "A5XK3RJH". A serial
// containing '&' is one Windows made up (the device has none) and is left out. Pure: tested on
// every OS.
struct UsbIdentity {
    std::string usb;
    std::string serialNumber;
};
UsbIdentity ParseInstanceId(const std::string& instanceId);

}  // namespace serial
