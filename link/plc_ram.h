// The process-wide image of PLC memory through which every read and write frame passes.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t PLC_RAM_SIZE = 0x100000;

extern uint8_t PlcRam[PLC_RAM_SIZE];

// Copies length bytes into PlcRam at address unless address + length passes the image's end,
// which shows the profile's bound message instead.
void SetPlcRam(uint16_t address, int16_t length, const uint8_t* source);

// Where the words the operations read land in PlcRam.
constexpr uint16_t PLC_MODEL_WORD_ADDRESS = 0x0E02;        // D8001, the model word
constexpr uint16_t PLC_MEMORY_TYPE_WORD_ADDRESS = 0x0E06;  // D8003, 10 = write-protected

// The 16-bit word at address, low byte first as the PLC keeps it.
uint16_t PlcRamWord(uint16_t address);

// "RamPlc.xbin" (count bytes of PlcRam from the code base) and "RamPrj.xbin" (the project's
// program) in the executable's folder, created or truncated; false when either failed.
bool WritePlcDumpFiles(uint32_t codeBase, const uint8_t* projectProgram, uint32_t count);
// The folder the dumps go to: "" (the start) is the running executable's folder, as the dialog
// has it; a tool or a test may name another (an installed tool cannot write beside itself).
void SetDumpFolder(const std::wstring& folder);
std::wstring DumpFolder();
// The two dumps' file names, "RamPlc.xbin" and "RamPrj.xbin" unless a tool that runs jobs side
// by side in one folder gives each its own.
void SetDumpFileNames(const std::wstring& plc, const std::wstring& project);
