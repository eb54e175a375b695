// Where a Windows executable's own bytes end, from its headers: whatever lies beyond was
// appended to it afterwards, as a program package is.
#pragma once

#include <cstddef>
#include <cstdint>

struct PeLayout {
    bool valid = false;        // the headers parse and everything they place lies inside the file
    const char* problem = "";  // why not, when not valid
    bool pe32plus = false;
    uint16_t sections = 0;
    uint64_t end = 0;  // the end of the last section, symbol table or certificate table
};

// Reads only inside [bytes, bytes + length): a truncated or malformed file is not valid.
PeLayout ParsePeLayout(const uint8_t* bytes, size_t length);
