// A USB serial adapter's identity in a sysfs tree of a test's own, as the kernel lays it out:
// what the port list reads for its vendor, product, serial number and location.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

// The tty's device link leads to the port's node under its interface, two levels below the USB
// device; an empty vendor, product or serial is left out, as a device without one has none.
inline void FakeUsbTty(const std::filesystem::path& sys, const std::string& tty,
                       const std::string& usb, const std::string& vendor,
                       const std::string& product, const std::string& serial) {
    namespace fs = std::filesystem;
    const fs::path device = sys / "devices" / "pci0000:00" / "usb1" / usb;
    fs::create_directories(device / (usb + ":1.0") / tty);
    auto put = [&device](const char* name, const std::string& value) {
        if (value.empty()) return;
        std::ofstream(device / name) << value << "\n";
    };
    put("idVendor", vendor);
    put("idProduct", product);
    put("serial", serial);
    fs::create_directories(sys / "class" / "tty" / tty);
    fs::create_symlink("../../../devices/pci0000:00/usb1/" + usb + "/" + usb + ":1.0/" + tty,
                       sys / "class" / "tty" / tty / "device");
}

}  // namespace testsupport
