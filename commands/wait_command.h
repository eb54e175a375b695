// Line mode's waits, on the pool's worker like every other PLC exchange: for a PLC to answer,
// or for the one that answered to fall silent. The port stays open while they wait (each
// reopen toggles DTR and RTS, and some programming cables draw their power from them).
#pragma once

#include <functional>

#include "commands/serial_command.h"

class CNerioWaitCommand : public CSerialCommandBase {
    DECLARE_DYNAMIC(CNerioWaitCommand)

  public:
    enum class Until { Answer, Silence };
    // Told on the worker each time the port goes missing (true) or comes back (false).
    using PresenceHook = std::function<void(bool absent)>;

    CNerioWaitCommand(Until until, PresenceHook onPresence)
        : m_until(until), m_onPresence(std::move(onPresence)) {}

    // Answer: 1 once a PLC acknowledged an ENQ; 4 when the port would not open at the first
    // attempt for a reason other than its absence (not a serial device, no permission).
    // Silence: 1 once an ENQ went unanswered or the port vanished. Cancelled, it ends unreported.
    int Execute() override;

    Until m_until;
    bool m_bEverOpened = false;  // set by the line: a port that opened once is only ever absent

  private:
    int WaitForAnswer();
    int WaitForSilence();
    void SetAbsent(bool absent);

    PresenceHook m_onPresence;
    int m_nAbsent = -1;  // unknown until the first open attempt
};
