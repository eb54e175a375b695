/*
 * Queues a memory clear with its three step flags all set; Execute opens the line's port, giving
 * CMD_RESULT_PORT_CLOSED if that fails, and otherwise returns the clear's own result.
 */
#include "commands/clear_memory.h"

#include "link/plc_link.h"

IMPLEMENT_DYNAMIC(CSerialCommandClearMemory, CSerialCommandBase)

BOOL CSerialCommandPool::AddClearMemoryCommand() {
    CSerialCommandClearMemory* command = new CSerialCommandClearMemory;
    command->m_bStepA = TRUE;
    command->m_bStepB = TRUE;
    command->m_bStepC = TRUE;
    return QueueCommand(command);
}

int CSerialCommandClearMemory::Execute() {
    CPlcLink& line = Line();
    if (USB_OpenSP(line) != 1) return CMD_RESULT_PORT_CLOSED;
    return USB_ClearPlc(line, m_bStepA, m_bStepB, m_bStepC);
}
