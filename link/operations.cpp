// The PLC operations the commands use: block transfers, handshakes, forces, RUN/STOP, checks.
#include <cwctype>

#include "link/plc_link.h"

const wchar_t* const RELAY_RUN_MODE = L"M8035";
const wchar_t* const RELAY_RUN_SIGNAL = L"M8036";
const wchar_t* const RELAY_STOP = L"M8037";

namespace {

// Caps how many characters GetForceAddress scans for digits, the letter included.
constexpr int kDeviceNameChars = 32;
// The D8003 value that makes Protected report write protection.
constexpr uint16_t kWriteProtected = 10;
// Force0E76 always sends this address in extended "E7"/"E8" frames, whatever the profile's command
// set.
constexpr uint16_t kProgramBitForce = 0x0E76;

// The clear codes in the order the PLC takes them, each with the part of USB_ClearPlc it
// belongs to (0 first, 1 second, 2 third); a code that clears memory goes out only after
// D8003 said the PLC is not write-protected.
struct ClearStep {
    int part;
    uint8_t code;
    bool guarded;
};

// The array order is the send order. With every part chosen the PLC gets 0x61, 0x60, 0x63, 0x64
// and then 0x62, and 0x62 goes out without a D8003 check.
constexpr ClearStep kClearSteps[] = {
    {0, 0x61, true},   // the program
    {0, 0x60, true},   // the parameters
    {1, 0x63, true},   // the data registers...
    {1, 0x64, true},   // ...in two codes
    {2, 0x62, false},  // bit devices
};

// An open port is used as it is; otherwise one attempt is made to open the selected port.
bool PortReady(CPlcLink& line) {
    return line.Port().IsOpen() || USB_OpenSP(line) == 1;
}

// Sends whole 64-byte frames and then one shorter tail, stopping at the first frame that fails.
// For example, 150 bytes at 0x100 become 64 at 0x100, 64 at 0x140 and 22 at 0x180. A count of 0
// goes out as one frame, which the codec refuses with CMD_RESULT_PORT_CLOSED.
template <typename Frame>
int Blocks(uint16_t count, uint16_t address, Frame frame) {
    if (count <= PLC_FRAME_BYTES) return frame(address, count);
    for (int i = 0; i < count / PLC_FRAME_BYTES; ++i) {
        int r = frame(static_cast<uint16_t>(address + PLC_FRAME_BYTES * i), PLC_FRAME_BYTES);
        if (r != CMD_RESULT_OK) return r;
    }
    // An exact multiple, such as 128, has no tail frame.
    if (count % PLC_FRAME_BYTES == 0) return CMD_RESULT_OK;
    return frame(static_cast<uint16_t>(address + PLC_FRAME_BYTES * (count / PLC_FRAME_BYTES)),
                 count % PLC_FRAME_BYTES);
}

// A null or empty name returns CMD_RESULT_PORT_CLOSED with why left at NotSent, since nothing was
// sent. Classic forces use "7"/"8" and extended forces use "E7"/"E8".
int Force(CPlcLink& line, const wchar_t* device, bool on, TransactWhy* why = nullptr) {
    if (why != nullptr) *why = TransactWhy::NotSent;
    if (device == nullptr || device[0] == L'\0') return CMD_RESULT_PORT_CLOSED;
    const bool extended = line.Profile().extendedCommands;
    const char* command = extended ? (on ? "E7" : "E8") : (on ? "7" : "8");
    tagPlcRequest r = link_frames::ForceRequest(command, on ? REQ_FORCE_ON : REQ_FORCE_OFF,
                                                GetForceAddress(line, device));
    return USB_Transact(line, r, why);
}

int Force0E76(CPlcLink& line, bool on) {
    tagPlcRequest r = link_frames::ForceRequest(on ? "E7" : "E8", on ? REQ_FORCE_ON : REQ_FORCE_OFF,
                                                kProgramBitForce);
    return USB_Transact(line, r);
}

// why is PortFailed when the port will not open, NotSent until the first force, and then whatever
// the last force left. The first failing force ends the sequence. An empty sequence returns
// CMD_RESULT_OK once the port is open.
int RunSequence(CPlcLink& line, const tagRelayForce* steps, int length, TransactWhy* why) {
    if (why != nullptr) *why = TransactWhy::PortFailed;
    if (USB_OpenSP(line) != 1) return CMD_RESULT_PORT_CLOSED;
    if (why != nullptr) *why = TransactWhy::NotSent;
    int r = CMD_RESULT_OK;
    for (int i = 0; i < length; ++i) {
        r = Force(line, steps[i].device, steps[i].on, why);
        if (r != CMD_RESULT_OK) return r;
    }
    return r;
}

// Goes through USB_ReadFrame, so the bytes land in the image at runStateAddress, where
// USB_GetRunState reads them.
int ReadRunByte(CPlcLink& line) {
    const tagProfileTraits& p = line.Profile();
    return USB_ReadFrame(line, p.runStateLength, p.runStateAddress);
}

// USB_ReadD8003 returns 0 when the port or the read fails, so a failed read counts as not
// protected.
bool Protected(CPlcLink& line) {
    return USB_ReadD8003(line) == kWriteProtected;
}

// A clear request the PLC refused with NAK is a communication error, not a time-out.
int ClearCode(CPlcLink& line, uint8_t code) {
    // Starts as NotSent so that a code which never reached the transaction is not taken for a
    // refusal.
    TransactWhy why = TransactWhy::NotSent;
    int r = USB_SendCode(line, code, &why);
    return r == CMD_RESULT_TIMEOUT && why == TransactWhy::Refused ? CMD_RESULT_COMM_ERROR : r;
}

}  // namespace

int USB_ReadPlcRam(CPlcLink& line, uint16_t count, uint16_t address) {
    // The codec stores each frame's reply at that frame's own address. Once every frame passes,
    // the image holds address through address + count - 1.
    return Blocks(count, address, [&line](uint16_t a, int n) { return USB_ReadFrame(line, n, a); });
}

int USB_WritePlcRam(CPlcLink& line, uint16_t count, uint16_t address, TransactWhy* why) {
    // Each frame's data are taken from the image at that frame's address; why reflects the last
    // frame sent.
    return Blocks(count, address,
                  [&line, why](uint16_t a, int n) { return USB_WriteFrame(line, a, n, why); });
}

int USB_Enquire(CPlcLink& line) {
    tagPlcRequest r = link_frames::EnquiryRequest();
    return USB_Transact(line, r);
}

int USB_CommandB(CPlcLink& line) {
    tagPlcRequest r = link_frames::AckRequest("B", REQ_B);
    return USB_Transact(line, r);
}

int USB_SendCode(CPlcLink& line, uint8_t code, TransactWhy* why) {
    // The code goes out as two upper-case hex digits, so 0x61 is framed as STX '6' '1' ETX "6A".
    const char digits[3] = {HexDigit(code >> 4), HexDigit(code & 0x0F), '\0'};
    tagPlcRequest r = link_frames::AckRequest(digits, REQ_B);
    return USB_Transact(line, r, why);
}

int USB_ForceOn(CPlcLink& line, const wchar_t* device) {
    return Force(line, device, true);
}

int USB_ForceOff(CPlcLink& line, const wchar_t* device) {
    return Force(line, device, false);
}

// Returns 0 for a null or empty name and for an unknown letter.
uint16_t GetForceAddress(const CPlcLink& line, const wchar_t* device) {
    if (device == nullptr || device[0] == L'\0') return 0;
    // The number after the letter, read once as decimal and once as octal, both in 16 bits.
    uint16_t n = 0, o = 0;
    // Each reading stops at the first character that is not a digit of its base, and each wraps in
    // 16 bits. For "X17" n is 17 and o is 15; for "X18" o stops at 1.
    for (int i = 1; i < kDeviceNameChars && device[i] >= L'0' && device[i] <= L'9'; ++i) {
        n = static_cast<uint16_t>(n * 10 + (device[i] - L'0'));
    }
    for (int i = 1; i < kDeviceNameChars && device[i] >= L'0' && device[i] <= L'7'; ++i) {
        o = static_cast<uint16_t>(o * 8 + (device[i] - L'0'));
    }
    const bool extended = line.Profile().extendedCommands;
    auto u16 = [](int v) { return static_cast<uint16_t>(v); };
    switch (device[0]) {
        // X and Y use the octal reading, so "X17" in the classic set gives 0x400 + 15 = 0x40F.
        case L'X':
            return u16(o + (extended ? 0x1200 : 0x400));
        case L'Y':
            return u16(o + (extended ? 0x0C00 : 0x500));
        case L'M':
            // M8000 to M8255 take their own offsets: M8002 gives 3842 in the classic set and 450
            // in the extended set.
            if (n >= 8000 && n <= 8255) return u16(extended ? n - 7552 : n - 4160);
            return u16(extended ? n : n + 0x800);
        case L'S':
            // In the extended set, S, T, C and D take n / 8 plus a base, so D100 gives 0x4000 + 12
            // = 0x400C. The classic set adds a base to n itself, so D100 gives 0x1064.
            return u16(extended ? n / 8 + 0x280 : n);
        case L'T':
            return u16(extended ? n / 8 + 0x200 : n + 0x600);
        case L'C':
            return u16(extended ? n / 8 + 0x1E0 : n + 0xE00);
        case L'D':
            return u16(extended ? n / 8 + 0x4000 : n + 0x1000);
        default:
            return 0;
    }
}

int USB_ForceOn0E76(CPlcLink& line) {
    return Force0E76(line, true);
}

int USB_ForceOff0E76(CPlcLink& line) {
    return Force0E76(line, false);
}

// Returns 1 for a matching model word and 0 for a mismatch or any failure.
int USB_CheckModel(CPlcLink& line, int16_t modelCode) {
    return USB_CheckModelCode(line, modelCode) == CMD_RESULT_OK ? 1 : 0;
}

int USB_CheckModelCode(CPlcLink& line, int16_t modelCode) {
    if (!PortReady(line)) return CMD_RESULT_PORT_CLOSED;
    // Uses the classic read whatever the profile's set, storing two bytes in the image at
    // PLC_MODEL_WORD_ADDRESS.
    int r = USB_ReadFrameBase(line, 2, PLC_MODEL_WORD_ADDRESS);
    if (r != CMD_RESULT_OK) return r;
    return ModelWordMatches(line.PlcRamWord(PLC_MODEL_WORD_ADDRESS), modelCode)
               ? CMD_RESULT_OK
               : CMD_RESULT_MODEL_MISMATCH;
}

int USB_GetRunState(CPlcLink& line) {
    if (!PortReady(line)) return CMD_RESULT_PORT_CLOSED;
    int r = ReadRunByte(line);
    if (r != CMD_RESULT_OK) return r;
    // Only bit 0 of the first run-state byte decides between RUN and STOP.
    return (line.PlcRam()[line.Profile().runStateAddress] & 0x01) ? CMD_RESULT_PLC_RUNNING
                                                                  : CMD_RESULT_PLC_STOPPED;
}

uint16_t USB_ReadD8003(CPlcLink& line) {
    if (!PortReady(line)) return 0;
    // Reads two bytes through the profile's command set, combined low byte first by PlcRamWord.
    if (USB_ReadFrame(line, 2, PLC_MEMORY_TYPE_WORD_ADDRESS) != CMD_RESULT_OK) return 0;
    return line.PlcRamWord(PLC_MEMORY_TYPE_WORD_ADDRESS);
}

int USB_WriteFailureCode(CPlcLink& line, int result, TransactWhy why) {
    // Only a time-out that ended in a NAK costs the extra D8003 read.
    if (result != CMD_RESULT_TIMEOUT || why != TransactWhy::Refused) return result;
    return Protected(line) ? CMD_RESULT_WRITE_PROTECTED : result;
}

int USB_RunPlc(CPlcLink& line) {
    const tagProfileTraits& p = line.Profile();
    // No why is passed, so a RUN failure does not report its cause.
    return RunSequence(line, p.runSequence, p.runSequenceLength, nullptr);
}

int USB_StopPlc(CPlcLink& line, TransactWhy* why) {
    const tagProfileTraits& p = line.Profile();
    return RunSequence(line, p.stopSequence, p.stopSequenceLength, why);
}

int USB_ClearPlc(CPlcLink& line, BOOL first, BOOL second, BOOL third) {
    if (!PortReady(line)) return CMD_RESULT_PORT_CLOSED;
    ReadRunByte(line);  // read as the PLC expects it; the value is not needed
    // Indexed by ClearStep::part.
    const bool parts[] = {first != FALSE, second != FALSE, third != FALSE};
    for (const ClearStep& step : kClearSteps) {
        if (!parts[step.part]) continue;
        // D8003 is read again before each guarded code, so protection that appears between codes
        // still stops the clear.
        if (step.guarded && Protected(line)) return CMD_RESULT_WRITE_PROTECTED;
        // The first failing code ends the clear and is returned. Codes already sent stay sent.
        int r = ClearCode(line, step.code);
        if (r != CMD_RESULT_OK) return r;
    }
    return CMD_RESULT_OK;
}
