// Fuzz harness: the link layer's reply check and decode. Input: request kind (2 bytes, little
// endian), expected length (1), image address (2, little endian), then the reply bytes. Checked
// besides memory safety: an accepted data reply is framed and lands in the PLC image exactly
// where the request says, nothing else in the image moves, and the frame sum and hex digits
// keep their contracts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/plc_link.h"
#include "link/plc_line.h"

namespace {

constexpr size_t kHeader = 5;
// Bytes of the image watched around the request's address: more than a reply can carry.
constexpr size_t kWatch = 256;
// Longer than any frame of the system: the sum is only checked up to here.
constexpr int kSumSpan = 249;

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "reply_fuzz: %s\n", what);
    std::abort();
}

bool IsDataKind(uint16_t kind) {
    return kind == REQ_READ || kind == REQ_EREAD_DEVICE || kind == REQ_EREAD_PROGRAM;
}

void CheckHexValue(int c) {
    const int v = HexValue(c);
    Check((v >= 0 && v <= 15) || v == 32, "HexValue out of range");
    const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (digit) {
        const char upper = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
        Check(HexDigit(v) == upper, "HexValue and HexDigit disagree");
    } else {
        Check(v == (c == ' ' ? 32 : 0), "HexValue of a non-digit");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    tagPlcRequest r{};
    r.RequestKind = static_cast<uint16_t>(data[0] | data[1] << 8);
    r.ExpectedLength = data[2];
    r.ImageAddress = static_cast<uint16_t>(data[3] | data[4] << 8);
    const std::vector<uint8_t> reply(data + kHeader, data + size);
    std::copy_n(reply.begin(), std::min(reply.size(), sizeof r.Reply), r.Reply);
    const tagPlcRequest sent = r;

    // One line for the whole run, as the link keeps one image per line.
    static CPlcLink line(kProfileFX2N);
    uint8_t* watch = line.PlcRam() + r.ImageAddress;
    std::memset(watch, 0x5A, kWatch);
    const int accepted = USB_CheckReply(line, r);
    Check(accepted == 0 || accepted == 1, "result is neither 0 nor 1");
    Check(std::memcmp(&r, &sent, sizeof r) == 0, "the request changed");

    const int length = r.ExpectedLength;
    size_t decoded = 0;
    if (accepted == 1 && IsDataKind(r.RequestKind)) {
        Check(length >= 4 && r.Reply[0] == STX && r.Reply[length - 3] == ETX, "unframed reply");
        decoded = static_cast<size_t>((length - 4) / 2);
        for (size_t i = 0; i < decoded; ++i) {
            const int v = HexValue(r.Reply[1 + 2 * i]) * 16 + HexValue(r.Reply[2 + 2 * i]);
            Check(watch[i] == static_cast<uint8_t>(v), "decoded byte differs");
        }
    }
    for (size_t i = decoded; i < kWatch; ++i) Check(watch[i] == 0x5A, "image written outside");
    std::memset(watch, 0, kWatch);

    // The sum over a buffer of exactly the reply's size: a read past it is an ASan report.
    if (!reply.empty()) {
        const int etx = r.ExpectedLength % static_cast<int>(reply.size());
        const uint8_t got = FrameSum(reply.data(), etx);
        if (etx <= kSumSpan) {
            unsigned sum = 0;
            for (int i = 1; i <= etx; ++i) sum += reply[static_cast<size_t>(i)];
            Check(got == static_cast<uint8_t>(sum), "frame sum");
        }
    }
    for (uint8_t b : reply) CheckHexValue(b);
    if (size >= kHeader + 4) {
        int c = 0;
        std::memcpy(&c, data + kHeader, sizeof c);
        CheckHexValue(c);
    }
    return 0;
}
