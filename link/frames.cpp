// The block frames as operations: built by the codec, sent by the transaction. Read replies
// land in the line's image; write data come from it.
#include "link/plc_link.h"

namespace {

int SendRead(CPlcLink& line, int count, uint16_t address, bool extended) {
    tagPlcRequest r;
    int built = link_frames::ReadRequest(r, line.Profile(), extended, address, count);
    return built == CMD_RESULT_OK ? USB_Transact(line, r) : built;
}

}  // namespace

int USB_ReadFrame(CPlcLink& line, int count, uint16_t address) {
    return SendRead(line, count, address, line.Profile().extendedCommands);
}

int USB_ReadFrameBase(CPlcLink& line, int count, uint16_t address) {
    return SendRead(line, count, address, false);
}

int USB_WriteFrame(CPlcLink& line, uint16_t address, int count, TransactWhy* why) {
    if (why != nullptr) *why = TransactWhy::NotSent;
    const tagProfileTraits& p = line.Profile();
    tagPlcRequest r;
    int built = link_frames::WriteRequest(r, p, p.extendedCommands, address, count,
                                          &line.PlcRam()[address]);
    return built == CMD_RESULT_OK ? USB_Transact(line, r, why) : built;
}
