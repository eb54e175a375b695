// Reads the PLC's parameter block and program into the command, for verify and read: only read
// frames go to the PLC, so a running PLC goes on running.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/serial_command.h"
#include "profiles/profile.h"

class CNerioReadCommand : public CSerialCommandBase {
    DECLARE_DYNAMIC(CNerioReadCommand)

  public:
    // programLength: the program bytes to read; 0 to take them from the size class in the
    // parameter block the PLC holds, limited as the profile limits it. detect: the family is
    // the one whose model check takes the PLC's model word, as info finds it.
    CNerioReadCommand(const tagProfileTraits& profile, uint32_t programLength, bool detect = false)
        : m_pProfile(&profile), m_nProgramLength(programLength), m_bDetect(detect) {}
    // ENQ, the model check (which names the family when detecting: the same frame), the
    // parameter block, then the program in 64-byte frames with the read-back's progress messages.
    int Execute() override;

    const tagProfileTraits* m_pProfile;  // the family read with; when detecting, once found
    uint32_t m_nProgramLength;
    bool m_bDetect;
    bool m_bFound = false;           // detecting: the model word named a family
    std::vector<uint8_t> m_params;   // the 92 bytes from 0x8000, once read
    std::vector<uint8_t> m_program;  // m_nProgramLength bytes from the code base, once read
};
