// The block frames as operations: built by the codec, sent by the transaction. Read replies
// land in PlcRam; write data come from PlcRam.
#include "link/plc_link.h"
#include "link/plc_ram.h"
#include "profiles/active.h"

namespace {

int SendRead(int count, uint16_t address, bool extended) {
    tagPlcRequest r;
    int built = link_frames::ReadRequest(r, ActiveProfile(), extended, address, count);
    return built == CMD_RESULT_OK ? USB_Transact(r) : built;
}

}  // namespace

int USB_ReadFrame(int count, uint16_t address) {
    return SendRead(count, address, ActiveProfile().extendedCommands);
}

int USB_ReadFrameBase(int count, uint16_t address) {
    return SendRead(count, address, false);
}

int USB_WriteFrame(uint16_t address, int count, TransactWhy* why) {
    if (why != nullptr) *why = TransactWhy::NotSent;
    const tagProfileTraits& p = ActiveProfile();
    tagPlcRequest r;
    int built =
        link_frames::WriteRequest(r, p, p.extendedCommands, address, count, &PlcRam[address]);
    return built == CMD_RESULT_OK ? USB_Transact(r, why) : built;
}
