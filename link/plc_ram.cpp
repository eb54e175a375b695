// The image of PLC memory and the two diagnostic dumps of a failed verify.
#include "link/plc_ram.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "profiles/active.h"

uint8_t PlcRam[PLC_RAM_SIZE];

namespace {

std::mutex g_dumpMutex;
std::wstring g_dumpFolder;
std::wstring g_dumpNames[2] = {L"RamPlc.xbin", L"RamPrj.xbin"};

std::wstring InDumpFolder(size_t which) {
    std::wstring name;
    {
        std::lock_guard<std::mutex> lock(g_dumpMutex);
        name = g_dumpNames[which];
    }
    return DumpFolder() + static_cast<wchar_t>(std::filesystem::path::preferred_separator) + name;
}

}  // namespace

void SetDumpFolder(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(g_dumpMutex);
    g_dumpFolder = folder;
}

void SetDumpFileNames(const std::wstring& plc, const std::wstring& project) {
    std::lock_guard<std::mutex> lock(g_dumpMutex);
    g_dumpNames[0] = plc;
    g_dumpNames[1] = project;
}

std::wstring DumpFolder() {
    {
        std::lock_guard<std::mutex> lock(g_dumpMutex);
        if (!g_dumpFolder.empty()) return g_dumpFolder;
    }
    return platform::ModuleFolder();
}

void SetPlcRam(uint16_t address, int16_t length, const uint8_t* source) {
    int32_t end = static_cast<int32_t>(address) + static_cast<int32_t>(length);
    if (end > static_cast<int32_t>(PLC_RAM_SIZE)) {
        platform::AppMessageBox(ActiveProfile().ramBoundMessage);
        return;
    }
    if (length <= 0 || source == nullptr) return;
    std::memcpy(PlcRam + address, source, static_cast<size_t>(length));
}

bool WritePlcDumpFiles(uint32_t codeBase, const uint8_t* projectProgram, uint32_t count) {
    if (codeBase >= PLC_RAM_SIZE) {
        count = 0;
    } else if (count > PLC_RAM_SIZE - codeBase) {
        count = PLC_RAM_SIZE - codeBase;
    }
    bool plc = platform::WriteNewFile(InDumpFolder(0), PlcRam + codeBase, count);
    bool prj = platform::WriteNewFile(InDumpFolder(1), projectProgram, count);
    return plc && prj;
}

uint16_t PlcRamWord(uint16_t address) {
    return static_cast<uint16_t>(PlcRam[address + 1] * 256 + PlcRam[address]);
}
