// The PLC's identity and state, read on the pool's worker like every other PLC exchange.
#pragma once

#include <cstdint>

#include "commands/serial_command.h"
#include "profiles/profile.h"

class CNerioInfoCommand : public CSerialCommandBase {
    DECLARE_DYNAMIC(CNerioInfoCommand)

  public:
    // expected: the profile the user named, which the PLC must confirm; null to take the
    // profile from the PLC's model word.
    explicit CNerioInfoCommand(const tagProfileTraits* expected) : m_pExpected(expected) {}
    // The model word first (read alike in every profile), then what depends on the family.
    int Execute() override;

    const tagProfileTraits* m_pExpected;
    const tagProfileTraits* m_pProfile = nullptr;  // the family the model word names, if any
    bool m_bModelRead = false;
    uint16_t m_wModel = 0;  // D8001
    int m_nRunState = 0;    // 7 running, 8 stopped, else the failure code
    uint16_t m_wD8003 = 0;  // memory type; 10 = write-protected
};
