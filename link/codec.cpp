// The request frames of the programming port: ASCII-hex payload between STX and ETX, then two
// sum digits; and the check that decodes a data reply into the line's image.
#include "link/codec.h"

#include <cstring>

#include "link/plc_line.h"
#include "link/result_codes.h"

namespace {

// FrameSum stops after this many bytes counted back from the ETX. The longest frame built here, a
// 64-byte extended write, spans 138 bytes from the command to the ETX.
constexpr int kMaxSumSpan = 249;  // every frame of this system is shorter

// Appends to the request's Frame from index 0, and at is always the next free index. BlockHead
// refuses counts over PLC_FRAME_BYTES before any data digit is written, which keeps frames small.
struct FrameWriter {
    tagPlcRequest& r;
    int at = 0;

    void Byte(uint8_t b) { r.Frame[at++] = b; }
    void Text(const char* s) {
        while (*s != '\0') Byte(static_cast<uint8_t>(*s++));
    }
    // Upper-case digits, high nibble first: 0x3A becomes "3A".
    void Hex8(uint8_t v) {
        Byte(static_cast<uint8_t>(HexDigit(v >> 4)));
        Byte(static_cast<uint8_t>(HexDigit(v & 0x0F)));
    }
    // Sent high byte first as text, so address 0x1234 goes out as "1234", unlike ForceRequest's
    // low-byte-first address.
    void Hex16(uint16_t v) {
        Hex8(static_cast<uint8_t>(v >> 8));
        Hex8(static_cast<uint8_t>(v & 0xFF));
    }
    // ETX and the sum close the frame and fix the send length.
    void Seal() {
        // The sum covers the bytes after STX up to and including this ETX. STX 'B' ETX sums 0x42 +
        // 0x03 = 0x45 and appends "45", for a send length of 5.
        int etx = at;
        Byte(ETX);
        Hex8(FrameSum(r.Frame, etx));
        r.SendLength = static_cast<uint8_t>(at);
    }
};

// Zeroes every field, so SendLength, Reply, ImageAddress and unused Frame bytes start at 0 for
// each builder.
tagPlcRequest NewRequest() {
    tagPlcRequest r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// STX, the command (with the space selector in the extended set), address and count.
// The kinds come in pairs: device space, program space; the classic one stands alone.
struct BlockCommand {
    const char* classic;
    uint16_t classicKind;
    const char* device;
    const char* program;
    uint16_t deviceKind;
    uint16_t programKind;
};

// A classic read sends "0"; an extended read sends "E00" for device space or "E01" for program
// space.
constexpr BlockCommand kReadCommand = {"0",   REQ_READ,         "E00",
                                       "E01", REQ_EREAD_DEVICE, REQ_EREAD_PROGRAM};
constexpr BlockCommand kWriteCommand = {"1",   REQ_WRITE,         "E10",
                                        "E11", REQ_EWRITE_DEVICE, REQ_EWRITE_PROGRAM};

// Writes STX, the command and the address and count digits, leaving the frame open for data and
// Seal. A refused count returns before a byte is written.
int BlockHead(FrameWriter& w, const BlockCommand& c, const tagProfileTraits& p, bool extended,
              uint16_t address, int count) {
    if (count == 0) return CMD_RESULT_PORT_CLOSED;
    if (count < 0 || count > PLC_FRAME_BYTES) return CMD_RESULT_COMM_ERROR;
    w.Byte(STX);
    if (extended) {
        // Both bounds are inclusive. Any address outside them is treated as device space.
        bool program = address >= p.programSpaceFirst && address <= p.programSpaceLast;
        w.Text(program ? c.program : c.device);
        w.r.RequestKind = program ? c.programKind : c.deviceKind;
    } else {
        w.Text(c.classic);
        w.r.RequestKind = c.classicKind;
    }
    w.Hex16(address);
    // At most 64 gets this far, so the count always fits two digits: 64 is sent as "40".
    w.Hex8(static_cast<uint8_t>(count));
    return CMD_RESULT_OK;
}

// These kinds are answered by a single byte that must be ACK. REQ_B also covers the clear codes
// USB_SendCode sends.
bool IsAckKind(uint16_t kind) {
    switch (kind) {
        case REQ_ENQ:
        case REQ_WRITE:
        case REQ_FORCE_ON:
        case REQ_FORCE_OFF:
        case REQ_B:
        case REQ_EWRITE_DEVICE:
        case REQ_EWRITE_PROGRAM:
            return true;
        default:
            return false;
    }
}

bool IsDataKind(uint16_t kind) {
    return kind == REQ_READ || kind == REQ_EREAD_DEVICE || kind == REQ_EREAD_PROGRAM;
}

bool IsHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

// Only the low nibble is used, so 0x1A yields 'A'.
char HexDigit(int nibble) {
    return "0123456789ABCDEF"[nibble & 0x0F];
}

// Any other character decodes as 0. USB_CheckReply checks every digit with IsHexDigit first, so
// neither 32 nor 0 reaches the image from a bad character.
int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c == ' ') return 32;
    return 0;
}

// Stops at index 1, so STX is never summed. The cast keeps the low byte, so a sum of 0x1A5 yields
// 0xA5.
uint8_t FrameSum(const uint8_t* frame, int etxIndex) {
    unsigned sum = 0;
    // Backwards from the ETX to the byte after STX.
    for (int i = etxIndex, n = 0; i > 0 && n < kMaxSumSpan; --i, ++n) sum += frame[i];
    return static_cast<uint8_t>(sum);
}

int USB_CheckReply(CPlcLink& line, tagPlcRequest& request) {
    const int length = request.ExpectedLength;
    // A request that expects no reply never checks as good.
    if (length == 0) return 0;
    if (IsAckKind(request.RequestKind)) return request.Reply[0] == ACK ? 1 : 0;
    if (!IsDataKind(request.RequestKind) || length < 4) return 0;
    const uint8_t* reply = request.Reply;
    // A data reply is STX, two digits per byte, ETX and two sum digits, so its length is 4 + 2n.
    // In a 132-byte reply the ETX sits at 129 and 64 bytes decode.
    const int etx = length - 3;
    if (reply[0] != STX || reply[etx] != ETX) return 0;
    // A digit that is no hex digit would decode as garbage (a space as 32): a bad reply.
    for (int i = 1; i < etx; ++i) {
        if (!IsHexDigit(reply[i])) return 0;
    }
    if (!IsHexDigit(reply[length - 2]) || !IsHexDigit(reply[length - 1])) return 0;
    // The sum digits are read high digit first: "6A" gives 0x6A.
    uint8_t sent =
        static_cast<uint8_t>(HexValue(reply[length - 2]) * 16 + HexValue(reply[length - 1]));
    if (FrameSum(reply, etx) != sent) return 0;
    uint8_t* image = line.PlcRam();
    // Decoding starts only after STX, ETX, every digit and the sum all passed. Bytes land from
    // ImageAddress, the read's start address, so the image mirrors PLC addresses.
    for (int i = 0; i < (length - 4) / 2; ++i) {
        image[request.ImageAddress + i] =
            static_cast<uint8_t>(HexValue(reply[1 + 2 * i]) * 16 + HexValue(reply[2 + 2 * i]));
    }
    return 1;
}

namespace link_frames {

// ENQ goes out bare, without STX or sum, and one ACK byte answers it.
tagPlcRequest EnquiryRequest() {
    tagPlcRequest r = NewRequest();
    r.Frame[0] = ENQ;
    r.SendLength = 1;
    r.RequestKind = REQ_ENQ;
    r.ExpectedLength = 1;
    return r;
}

tagPlcRequest AckRequest(const char* command, uint16_t kind) {
    tagPlcRequest r = NewRequest();
    FrameWriter w{r};
    w.Byte(STX);
    w.Text(command);
    w.Seal();
    r.RequestKind = kind;
    r.ExpectedLength = 1;
    return r;
}

tagPlcRequest ForceRequest(const char* command, uint16_t kind, uint16_t forceAddress) {
    tagPlcRequest r = NewRequest();
    FrameWriter w{r};
    w.Byte(STX);
    w.Text(command);
    // Low byte first, so 0x040F goes out as "0F04".
    w.Hex8(static_cast<uint8_t>(forceAddress & 0xFF));
    w.Hex8(static_cast<uint8_t>(forceAddress >> 8));
    w.Seal();
    r.RequestKind = kind;
    r.ExpectedLength = 1;
    return r;
}

int ReadRequest(tagPlcRequest& r, const tagProfileTraits& p, bool extended, uint16_t address,
                int count) {
    r = NewRequest();
    FrameWriter w{r};
    int head = BlockHead(w, kReadCommand, p, extended, address, count);
    if (head != CMD_RESULT_OK) return head;
    w.Seal();
    // Matches the layout USB_CheckReply checks: 64 bytes expect 132, which fits the uint8 field.
    r.ExpectedLength = static_cast<uint8_t>(2 * count + 4);
    r.ImageAddress = address;
    return CMD_RESULT_OK;
}

int WriteRequest(tagPlcRequest& r, const tagProfileTraits& p, bool extended, uint16_t address,
                 int count, const uint8_t* data) {
    r = NewRequest();
    FrameWriter w{r};
    int head = BlockHead(w, kWriteCommand, p, extended, address, count);
    if (head != CMD_RESULT_OK) return head;
    // The data follow the count at two digits per byte, so 64 bytes add 128 digits before ETX.
    for (int i = 0; i < count; ++i) w.Hex8(data[i]);
    w.Seal();
    r.ExpectedLength = 1;
    return CMD_RESULT_OK;
}

}  // namespace link_frames
