// Codec helpers, the force map and the image, without a PLC.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "link/plc_link.h"
#include "link/plc_ram.h"
#include "platform/platform.h"
#include "profiles/profile.h"
#include "tests/support/temp_dir.h"

namespace {

// HexValue reads upper and lower case digits alike, but returns 32 for a space and 0 for other
// non-digits, so its result cannot mark a bad digit. The reply tests below show USB_CheckReply
// refusing such digits anyway.
TEST(Codec, HexDigitsBothWays) {
    EXPECT_EQ(HexDigit(0), '0');
    EXPECT_EQ(HexDigit(10), 'A');
    EXPECT_EQ(HexDigit(15), 'F');
    EXPECT_EQ(HexValue('9'), 9);
    EXPECT_EQ(HexValue('C'), 12);
    EXPECT_EQ(HexValue('c'), 12);
    EXPECT_EQ(HexValue(' '), 32);
    EXPECT_EQ(HexValue('G'), 0);
    EXPECT_EQ(HexValue(0x06), 0);
}

TEST(Codec, SumRunsFromAfterStxThroughEtx) {
    const uint8_t frame[] = {STX, 'E', '0', '0', '0', '1', 'C', '0', '0', '4', ETX};
    // The count covers the bytes after STX through ETX, and only the low byte is kept:
    // 0x45+3×0x30+0x31+0x43+2×0x30+0x34+0x03 = 0x1E0, giving 0xE0. With 'B', 0x42 plus ETX 0x03
    // gives 0x45.
    EXPECT_EQ(FrameSum(frame, 10), 0xE0);
    const uint8_t b[] = {STX, 'B', ETX};
    EXPECT_EQ(FrameSum(b, 2), 0x45);
}

// Builds a reply from readable text whose first character and third-from-last are overwritten with
// STX and ETX, leaving the last two as sum digits, so the text needs at least three characters.
// For ".ab.c6", n is 6, Reply[3] becomes ETX, and decoded data goes to ImageAddress.
tagPlcRequest DataReply(const char* text, uint16_t imageAddress) {
    tagPlcRequest r{};
    r.RequestKind = REQ_EREAD_DEVICE;
    size_t n = std::strlen(text);
    std::memcpy(r.Reply, text, n);
    r.Reply[0] = STX;
    r.Reply[n - 3] = ETX;
    r.ExpectedLength = static_cast<uint8_t>(n);
    r.ImageAddress = imageAddress;
    return r;
}

TEST(Codec, DataReplyIsJudgedByFramingAndSum) {
    CPlcLink line(kProfileFX2N);
    uint8_t* const PlcRam = line.PlcRam();
    // '.' marks STX and ETX; "ab" sums with ETX to 0xC6.
    struct Case {
        const char* reply;
        int accepted;
    } cases[] = {{".ab.c6", 1}, {".ab.C6", 1}, {".AB.86", 1}, {".ab.c7", 0}};
    for (const Case& c : cases) {
        // Reset each round so a refused reply shows as 0x11 left in place and an accepted one as
        // 0xAB stored.
        PlcRam[0x2000] = 0x11;
        tagPlcRequest r = DataReply(c.reply, 0x2000);
        EXPECT_EQ(USB_CheckReply(line, r), c.accepted) << c.reply;
        EXPECT_EQ(PlcRam[0x2000], c.accepted ? 0xAB : 0x11) << c.reply;
    }
    // A digit that is no hex digit is refused even under a sum that matches it.
    struct Garbled {
        const char* reply;
        const char* what;
    } garbled[] = {{". b.85", "a space, once decoded as 32"},
                   {".Gb.AC", "a letter past F"},
                   {".a:.9E", "the character after 9"},
                   {".9D.6 ", "a space among the sum digits, once read as 0x80"}};
    // Each sum matches the bytes as sent, for example 0x20+0x62+0x03 = 0x85. The last case's "6 "
    // reads 0x80 only when the space counts as 32, so only a digit check can refuse these replies.
    for (const Garbled& g : garbled) {
        PlcRam[0x2000] = 0x11;
        tagPlcRequest r = DataReply(g.reply, 0x2000);
        EXPECT_EQ(USB_CheckReply(line, r), 0) << g.what;
        EXPECT_EQ(PlcRam[0x2000], 0x11) << g.what;
    }

    // An acknowledgement is judged by request kind and ExpectedLength 1. ACK passes and any other
    // byte fails. The same ACK fails for the unknown kind 0x0099, and for REQ_ENQ with length 0.
    tagPlcRequest ack{};
    ack.RequestKind = REQ_EWRITE_PROGRAM;
    ack.ExpectedLength = 1;
    ack.Reply[0] = ACK;
    EXPECT_EQ(USB_CheckReply(line, ack), 1);
    ack.Reply[0] = 0x15;
    EXPECT_EQ(USB_CheckReply(line, ack), 0);
    ack.Reply[0] = ACK;
    ack.RequestKind = 0x0099;
    EXPECT_EQ(USB_CheckReply(line, ack), 0);
    ack.RequestKind = REQ_ENQ;
    ack.ExpectedLength = 0;
    EXPECT_EQ(USB_CheckReply(line, ack), 0);
}

// M8000 to M8255 get their own block: 0x1C0 plus the offset when extended, 0xF00 plus it when
// classic. M8256 and ordinary M use the number itself, plus 0x800 when classic. Unknown letters,
// lowercase names and an empty name give 0.
TEST(ForceMap, DeviceNamesMapPerCommandSet) {
    struct Case {
        const wchar_t* name;
        uint16_t extended;
        uint16_t classic;
    } cases[] = {
        {L"X10", 0x1208, 0x408},
        {L"X8", 0x1200, 0x400},
        {L"Y7", 0x0C07, 0x507},
        {L"M8035", 0x1E3, 0xF23},
        {L"M8036", 0x1E4, 0xF24},
        {L"M8037", 0x1E5, 0xF25},
        {L"M8000", 0x1C0, 0xF00},
        {L"M8255", 0x2BF, 0xFFF},
        {L"M8256", 8256, 8256 + 0x800},
        {L"M100", 100, 100 + 0x800},
        {L"S16", 0x282, 16},
        {L"T8", 0x201, 0x608},
        {L"C16", 0x1E2, 0xE10},
        {L"D8", 0x4001, 0x1008},
        {L"Q5", 0, 0},
        {L"m5", 0, 0},
        {L"", 0, 0},
    };
    // The profile's extendedCommands flag alone picks the expected column.
    for (const tagProfileTraits* p : {&kProfileFX1S, &kProfileFX1N, &kProfileFX2N}) {
        const CPlcLink line(*p);
        for (const Case& c : cases) {
            EXPECT_EQ(GetForceAddress(line, c.name), p->extendedCommands ? c.extended : c.classic)
                << p->key << " " << platform::ToUtf8(c.name);
        }
    }
}

TEST(PlcImage, CopiesAndDumps) {
    CPlcLink line(kProfileFX2N);
    const uint8_t* const PlcRam = line.PlcRam();
    std::vector<uint8_t> program(16000);
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 13);
    std::vector<std::wstring> boxes;
    // The sink collects any message box SetPlcRam raises. It is cleared right after because the
    // lambda refers to a local vector.
    platform::SetAppMessageBoxSink([&](const std::wstring& t) { boxes.push_back(t); });
    line.SetPlcRam(0x805C, 16000, program.data());
    platform::SetAppMessageBoxSink(nullptr);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(std::memcmp(PlcRam + 0x805C, program.data(), program.size()), 0);

    std::vector<uint8_t> project(program);
    // One flipped byte keeps the project apart from the image, so swapped dump files would fail.
    project[5] ^= 0xFF;
    // Beside the executable, as the dialog has them; then in a folder a tool names.
    testsupport::TempDir named;
    // An empty folder sends the dumps to ModuleFolder(); the second pass uses a temporary folder.
    for (const std::wstring& set : {std::wstring(), platform::FromUtf8(named.path().string())}) {
        line.SetDumpFolder(set);
        ASSERT_TRUE(line.WritePlcDumpFiles(0x805C, project.data(), 16000));
        std::filesystem::path folder(
            platform::ToUtf8(set.empty() ? platform::ModuleFolder() : set));
        std::vector<uint8_t> plc = testsupport::ReadBytes(folder / "RamPlc.xbin");
        std::vector<uint8_t> prj = testsupport::ReadBytes(folder / "RamPrj.xbin");
        // The files are removed before the checks, so a failing comparison leaves nothing behind.
        std::filesystem::remove(folder / "RamPlc.xbin");
        std::filesystem::remove(folder / "RamPrj.xbin");
        EXPECT_EQ(plc, program);
        EXPECT_EQ(prj, project);
    }
}

}  // namespace
