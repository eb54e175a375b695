// The image of PLC memory through which every read and write frame of a line passes (each line
// holds its own: link/plc_line.h), and where the dumps of a failed verify go.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t PLC_RAM_SIZE = 0x100000;

// Where the words the operations read land in the image.
constexpr uint16_t PLC_MODEL_WORD_ADDRESS = 0x0E02;        // D8001, the model word
constexpr uint16_t PLC_MEMORY_TYPE_WORD_ADDRESS = 0x0E06;  // D8003, 10 = write-protected

// The folder the dumps go to: "" (the start) is the running executable's folder, as the dialog
// has it; a tool or a test may name another (an installed tool cannot write beside itself).
void SetDumpFolder(const std::wstring& folder);
std::wstring DumpFolder();
