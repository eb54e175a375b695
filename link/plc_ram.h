// The size of the image of PLC memory through which every read and write frame of a line passes
// (each line holds its own: link/plc_line.h), and where the words the operations read lie in it.
#pragma once

#include <cstdint>

constexpr uint32_t PLC_RAM_SIZE = 0x100000;

// Where the words the operations read land in the image.
constexpr uint16_t PLC_MODEL_WORD_ADDRESS = 0x0E02;        // D8001, the model word
constexpr uint16_t PLC_MEMORY_TYPE_WORD_ADDRESS = 0x0E06;  // D8003, 10 = write-protected
