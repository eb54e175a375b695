// The frame codec of the programming port: ASCII-hex digits, the sum, the request frames and
// the check of a reply. It touches no port; a checked data reply lands in the line's image.
#pragma once

#include <cstdint>

#include "profiles/profile.h"

class CPlcLink;

constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ENQ = 0x05;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;  // a refusal; judged as any other reply that is not an ACK

// Bytes of PLC memory one read or write frame carries at most; longer blocks are split.
constexpr int PLC_FRAME_BYTES = 64;

// Request kinds: how the reply is judged.
enum : uint16_t {
    REQ_ENQ = 0x0005,
    REQ_READ = 0x0030,
    REQ_WRITE = 0x0031,
    REQ_FORCE_ON = 0x0037,
    REQ_FORCE_OFF = 0x0038,
    REQ_B = 0x0042,
    REQ_EREAD_DEVICE = 0x0E00,
    REQ_EREAD_PROGRAM = 0x0E01,
    REQ_EWRITE_DEVICE = 0x0E10,
    REQ_EWRITE_PROGRAM = 0x0E11,
};

struct tagPlcRequest {
    uint8_t SendLength;  // 0: nothing to send
    uint8_t Frame[511];
    uint8_t Reply[512];
    uint16_t RequestKind;
    uint8_t ExpectedLength;
    uint16_t ImageAddress;  // where the data of a read reply are stored in the image
};

char HexDigit(int nibble);
int HexValue(int c);
// Low 8 bits of the sum of the bytes after STX up to and including the ETX at frame[etxIndex].
uint8_t FrameSum(const uint8_t* frame, int etxIndex);

// 1 when Reply is what the request expects; a data reply's bytes are then stored in line's
// image at ImageAddress. 0 for anything else (a NAK, a wrong sum, a digit that is no hex digit).
int USB_CheckReply(CPlcLink& line, tagPlcRequest& request);

namespace link_frames {

// A fresh request holding ENQ alone.
tagPlcRequest EnquiryRequest();
// STX, the command letters, ETX and the sum; the reply expected is one ACK byte.
tagPlcRequest AckRequest(const char* command, uint16_t kind);
// Force frame: command letters ("E7", "8", ...) and the force address, low byte first.
tagPlcRequest ForceRequest(const char* command, uint16_t kind, uint16_t forceAddress);
// A block read of count bytes at address, in the extended set (with the space selector from
// p's program range) or the classic one. CMD_RESULT_OK, or the code of a count no frame
// carries (0: CMD_RESULT_PORT_CLOSED, over PLC_FRAME_BYTES: CMD_RESULT_COMM_ERROR).
int ReadRequest(tagPlcRequest& r, const tagProfileTraits& p, bool extended, uint16_t address,
                int count);
// A block write of the count bytes at data to address; the codes as ReadRequest's.
int WriteRequest(tagPlcRequest& r, const tagProfileTraits& p, bool extended, uint16_t address,
                 int count, const uint8_t* data);

}  // namespace link_frames
