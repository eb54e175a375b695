// Win32 backend of the port list: the registry's SERIALCOMM names in their order, with what
// SetupAPI's Ports class knows of each present device.
#include <windows.h>
// SetupAPI after windows.h, which it builds on.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cwchar>

#include "platform/debuglog.h"
#include "platform/platform.h"
#include "serial/port_list.h"

namespace serial {
namespace {

// The value names and data of SERIALCOMM are read into buffers of this size.
constexpr DWORD kRegistryBufferChars = 256;
constexpr DWORD kRegistryBufferBytes = 256;
constexpr DWORD kPropertyChars = 512;
constexpr DWORD kPortNameBytes = 256;

// A string property of a device; "" when it has none. A multi-string gives its first string.
std::string Property(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD property) {
    wchar_t buf[kPropertyChars] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &dev, property, &type, reinterpret_cast<BYTE*>(buf),
                                           sizeof buf - 2, nullptr))
        return std::string();
    return platform::ToUtf8(std::wstring(buf, ::wcsnlen(buf, kPropertyChars - 1)));
}

// The "PortName" value of the device's hardware key: COM3.
std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& dev) {
    HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return std::string();
    wchar_t buf[kPortNameBytes / sizeof(wchar_t) + 1] = {};
    DWORD bytes = kPortNameBytes;
    DWORD type = 0;
    LSTATUS r =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return std::string();
    return platform::ToUtf8(std::wstring(buf, ::wcsnlen(buf, bytes / sizeof(wchar_t))));
}

// The present devices of the Ports class, with their details.
std::vector<PortInfo> SetupApiPorts() {
    std::vector<PortInfo> ports;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        PortInfo p;
        p.name = PortName(set, dev);
        if (p.name.empty()) continue;  // a printer port (LPT) has none of its own
        p.description = Property(set, dev, SPDRP_FRIENDLYNAME);
        wchar_t id[kPropertyChars] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &dev, id, kPropertyChars, nullptr)) {
            UsbIdentity usb = ParseInstanceId(platform::ToUtf8(id));
            p.usb = usb.usb;
            p.serialNumber = usb.serialNumber;
        }
        p.location = Property(set, dev, SPDRP_LOCATION_PATHS);
        if (p.location.empty()) p.location = Property(set, dev, SPDRP_LOCATION_INFORMATION);
        ports.push_back(p);
    }
    SetupDiDestroyDeviceInfoList(set);
    return ports;
}

// The names under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM in the registry's order.
std::vector<std::string> RegisteredNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    LSTATUS opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Hardware\\DeviceMap\\SerialComm", 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) {
        DebugLog(L"SerialComm key not opened (error %d)\n", static_cast<int>(opened));
        return names;
    }
    wchar_t valueName[kRegistryBufferChars];
    BYTE data[kRegistryBufferBytes + sizeof(wchar_t)];
    for (DWORD index = 0;; ++index) {
        DWORD nameChars = kRegistryBufferChars;
        DWORD dataBytes = kRegistryBufferBytes;
        if (RegEnumValueW(key, index, valueName, &nameChars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        DWORD type = 0;
        if (RegQueryValueExW(key, valueName, nullptr, &type, data, &dataBytes) != ERROR_SUCCESS)
            continue;
        const wchar_t* chars = reinterpret_cast<const wchar_t*>(data);
        names.push_back(
            platform::ToUtf8(std::wstring(chars, ::wcsnlen(chars, dataBytes / sizeof(wchar_t)))));
    }
    RegCloseKey(key);
    return names;
}

// COM3 and com3 are one port to Windows.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

OpenFailure ClassifyOpenError(int osError) {
    switch (static_cast<DWORD>(osError)) {
        case ERROR_SUCCESS:
            return OpenFailure::None;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return OpenFailure::Absent;
        // What Windows answers for a COM port that another handle has open.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return OpenFailure::Busy;
        case ERROR_PRIVILEGE_NOT_HELD:
            return OpenFailure::Denied;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_NAME:
            return OpenFailure::NotSerial;
        default:
            return OpenFailure::Other;
    }
}

// Read and write, unshared, overlapped, as the dialog has always probed; closed at once.
OpenFailure ProbeOpen(const std::string& port, int* osError) {
    DWORD err = ERROR_FILE_NOT_FOUND;
    if (!port.empty()) {
        const bool full = port.compare(0, 4, "\\\\.\\") == 0;
        const std::wstring path = platform::FromUtf8(full ? port : "\\\\.\\" + port);
        HANDLE h =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        err = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    if (osError != nullptr) *osError = static_cast<int>(err);
    return ClassifyOpenError(static_cast<int>(err));
}

const char* DefaultPortPlace() {
    return "SERIALCOMM";
}

const char* LocationLabel() {
    return "location";
}

PortInfo DescribePort(const std::string& port, const ListOptions&) {
    for (const PortInfo& p : SetupApiPorts()) {
        if (SameName(p.name, port)) return p;
    }
    PortInfo p;
    p.name = port;
    return p;
}

bool ListPorts(const ListOptions& options, std::vector<PortInfo>& ports, std::string&) {
    std::vector<PortInfo> devices = SetupApiPorts();
    std::vector<bool> named(devices.size(), false);
    for (const std::string& name : RegisteredNames()) {
        PortInfo p;
        p.name = name;
        for (size_t i = 0; i < devices.size(); ++i) {
            if (named[i] || !SameName(devices[i].name, name)) continue;
            p = devices[i];
            p.name = name;
            named[i] = true;
            break;
        }
        ports.push_back(p);
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        if (!named[i]) ports.push_back(devices[i]);
    }
    if (options.probe) {
        for (PortInfo& p : ports) {
            p.probed = true;
            p.failure = ProbeOpen(p.name, &p.openError);
        }
    }
    return true;
}

}  // namespace serial
