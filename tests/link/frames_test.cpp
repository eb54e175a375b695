// Frames on the wire against the simulated PLC, in every profile.
#include <cstring>

#include "platform/cancel.h"
#include "tests/link/link_test_support.h"

namespace linktest {
namespace {

using Frames = SimTest;

TEST_P(Frames, WorkedExamplesGoOutByteForByte) {
    // These bytes are zeroed so that the model-word checks at the end prove the read filled them.
    PlcRam[0x0E02] = PlcRam[0x0E03] = 0;
    EXPECT_EQ(USB_ReadFrameBase(line, 2, 0x0E02), CMD_RESULT_OK);
    EXPECT_EQ(USB_GetRunState(line), CMD_RESULT_PLC_STOPPED);
    EXPECT_EQ(USB_ForceOn(line, RELAY_STOP), CMD_RESULT_OK);
    EXPECT_EQ(USB_CommandB(line), CMD_RESULT_OK);
    EXPECT_EQ(USB_SendCode(line, 0x61), CMD_RESULT_OK);
    EXPECT_EQ(USB_Enquire(line), CMD_RESULT_OK);
    // Force frames carry the address low byte first: E501 and 250F are 0x01E5 and 0x0F25, the
    // force map's M8037 addresses. The run state is read as four bytes at 0x01C0 when extended and
    // one byte at 0x01E0 when classic.
    std::vector<std::string> expected =
        Extended()
            ? std::vector<std::string>{"rx 0 0E02 02 6C", "rx E00 01C0 04 E0", "rx E7 E501 5A",
                                       "rx B 45",         "rx CODE 61 6A",     "rx ENQ"}
            : std::vector<std::string>{"rx 0 0E02 02 6C", "rx 0 01E0 01 6A", "rx 7 250F 17",
                                       "rx B 45",         "rx CODE 61 6A",   "rx ENQ"};
    EXPECT_EQ(Rx(), expected);
    // The model word read first is still in the image after the run-byte read.
    std::vector<uint8_t> model = m_peer->Peek(0x0E02, 2);
    EXPECT_EQ(PlcRam[0x0E02], model[0]);
    EXPECT_EQ(PlcRam[0x0E03], model[1]);
    // The word is stored low byte first, and the simulator's value is ModelCode×1000+100.
    EXPECT_EQ(PlcRam[0x0E03] * 256 + PlcRam[0x0E02], m_profile->model.ModelCode * 1000 + 100);
}

TEST_P(Frames, SpaceSelectorFollowsTheProgramRange) {
    struct Case {
        uint16_t address;
        const char* fx1s;
        const char* fx1n;
        const char* fx2n;
    };
    // FX1S always reads with "0". FX1N uses E01 only inside 0x805C..0xFD5B, and FX2N already from
    // 0x8000. Each boundary is tested on both sides.
    const Case cases[] = {{0x7FFF, "0", "E00", "E00"}, {0x8000, "0", "E00", "E01"},
                          {0x805B, "0", "E00", "E01"}, {0x805C, "0", "E01", "E01"},
                          {0xFD5B, "0", "E01", "E01"}, {0xFD5C, "0", "E00", "E00"}};
    for (const Case& c : cases) {
        EXPECT_EQ(USB_ReadFrame(line, 1, c.address), CMD_RESULT_OK);
        EXPECT_EQ(USB_WriteFrame(line, c.address, 1), CMD_RESULT_OK);
    }
    std::vector<std::string> rx = Rx();
    ASSERT_EQ(rx.size(), 2 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string read = m_profile->id == ProfileId::FX1S   ? c.fx1s
                           : m_profile->id == ProfileId::FX1N ? c.fx1n
                                                              : c.fx2n;
        // A write turns the read's 0 into 1: "0" becomes "1" and "E01" becomes "E11".
        std::string write = read == "0" ? "1" : "E1" + read.substr(2);
        char address[5];
        std::snprintf(address, sizeof address, "%04X", c.address);
        // Read lines are compared whole apart from the sum. Write lines carry data after the
        // address, so only the command and address tokens are checked.
        EXPECT_EQ(NoSum(rx[2 * i]), "rx " + read + " " + address + " 01");
        EXPECT_EQ(Tokens(rx[2 * i + 1])[1], write) << address;
        EXPECT_EQ(Tokens(rx[2 * i + 1])[2], address);
    }
}

TEST_P(Frames, FullWriteFrameCarriesSixtyFourBytesFromTheImage) {
    // i*7+3 gives 64 distinct bytes, so a shifted or misordered byte shows in the digits.
    for (int i = 0; i < 64; ++i) PlcRam[0x805C + i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(USB_WriteFrame(line, 0x805C, 64), CMD_RESULT_OK);
    std::vector<std::string> rx = Rx();
    ASSERT_EQ(rx.size(), 1u);
    std::vector<std::string> t = Tokens(rx[0]);
    // The six tokens are rx, command, address, count, data digits and sum.
    ASSERT_EQ(t.size(), 6u);
    std::string digits;
    for (int i = 0; i < 64; ++i) {
        digits += HexDigit(PlcRam[0x805C + i] >> 4);
        digits += HexDigit(PlcRam[0x805C + i] & 15);
    }
    EXPECT_EQ(t[1], Extended() ? "E11" : "1");
    EXPECT_EQ(t[2] + " " + t[3], "805C 40");
    EXPECT_EQ(t[4], digits);
    // STX, command, address, count, data, ETX, sum.
    size_t sent = 1 + t[1].size() + 4 + 2 + t[4].size() + 1 + 2;
    // Extended: 1+3+4+2+128+1+2 = 141. Classic "1" is two characters shorter, giving 139.
    EXPECT_EQ(sent, Extended() ? 141u : 139u);
    // The simulated PLC's memory must match the image, so the frame was stored, not just received.
    std::vector<uint8_t> stored = m_peer->Peek(0x805C, 64);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), PlcRam + 0x805C));
}

TEST_P(Frames, ZeroBytesAndEmptyNamesSendNothing) {
    // These return CMD_RESULT_PORT_CLOSED. The empty transcript at the end shows nothing reached
    // the wire. An empty request gives CMD_RESULT_COMM_ERROR instead.
    EXPECT_EQ(USB_ReadFrame(line, 0, 0x805C), CMD_RESULT_PORT_CLOSED);
    EXPECT_EQ(USB_ReadFrameBase(line, 0, 0x0E02), CMD_RESULT_PORT_CLOSED);
    EXPECT_EQ(USB_WriteFrame(line, 0x805C, 0), CMD_RESULT_PORT_CLOSED);
    EXPECT_EQ(USB_ReadPlcRam(line, 0, 0x805C), CMD_RESULT_PORT_CLOSED);
    EXPECT_EQ(USB_WritePlcRam(line, 0, 0x805C), CMD_RESULT_PORT_CLOSED);
    EXPECT_EQ(USB_ForceOn(line, L""), CMD_RESULT_PORT_CLOSED);
    EXPECT_EQ(USB_ForceOff(line, nullptr), CMD_RESULT_PORT_CLOSED);
    tagPlcRequest empty{};
    EXPECT_EQ(USB_Transact(line, empty), CMD_RESULT_COMM_ERROR);
    EXPECT_TRUE(m_peer->Transcript().empty());
}

TEST_P(Frames, ForceOfADeviceWithoutRuleGoesToAddressZero) {
    // Q has no rule, so GetForceAddress gives 0, and the force is still sent, to address 0000.
    EXPECT_EQ(USB_ForceOn(line, L"Q5"), CMD_RESULT_OK);
    std::vector<std::string> rx = Rx();
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(NoSum(rx[0]), Extended() ? "rx E7 0000" : "rx 7 0000");
}

// A wrong sum, and a digit that is no hex digit under a sum that matches it, are both bad
// replies: retried, never stored.
TEST_P(Frames, CorruptReplyLeavesTheImageUntouched) {
    UseQuickTimeouts();
    for (const char* fault : {"badsum", "nonhex"}) {
        // The transcript is cleared each round, so the five tx lines counted below belong to this
        // fault alone.
        m_peer->Control("transcript clear");
        PlcRam[0x0E02] = 0xAA;
        PlcRam[0x0E03] = 0xBB;
        for (int k = 1; k <= 3; ++k) Sim(std::string("fault ") + fault + " " + std::to_string(k));
        // After three faulted replies the read gives up, and the image keeps 0xAA and 0xBB.
        EXPECT_EQ(USB_ReadFrameBase(line, 2, 0x0E02), CMD_RESULT_TIMEOUT) << fault;
        EXPECT_EQ(PlcRam[0x0E02], 0xAA) << fault;
        EXPECT_EQ(PlcRam[0x0E03], 0xBB) << fault;
        // One corrupted reply costs one attempt; the second reply is taken.
        Sim(std::string("fault ") + fault + " 1");
        EXPECT_EQ(USB_ReadFrame(line, 2, 0x0E02), CMD_RESULT_OK) << fault;
        EXPECT_EQ(PlcRam[0x0E03] * 256 + PlcRam[0x0E02], m_profile->model.ModelCode * 1000 + 100);
        std::vector<std::string> tx = Tx();
        // Three tx lines come from the failed read and two from the retried one; only the first of
        // those two carries the fault.
        ASSERT_EQ(tx.size(), 5u) << fault;
        EXPECT_NE(tx[3].find(std::string(" ") + fault), std::string::npos) << tx[3];
        EXPECT_EQ(tx[4].find(std::string(" ") + fault), std::string::npos) << tx[4];
    }
}

// Every way a transaction ends, with what the PLC answered on the way: the result code alone
// cannot tell a refusal from silence or a missing port.
TEST_P(Frames, TransactionSaysWhyItEnded) {
    UseQuickTimeouts();
    struct Case {
        const char* what;
        std::vector<std::string> sim;  // simulator commands before the request
        bool cancelled;                // the thread's token is cancelled first
        bool noPort;                   // the port is closed and the one chosen does not open
        int code;
        TransactWhy why;
        std::vector<std::string> tx;
    };
    // The code for a port that fails to open differs by profile, so it is read from the profile.
    const int openFailure = m_profile->openFailureCode;
    const std::vector<std::string> none;
    const Case cases[] = {
        {"ack", {}, false, false, CMD_RESULT_OK, TransactWhy::Ok, {"tx ACK"}},
        {"nak, then ack",
         {"fault nak 1"},
         false,
         false,
         CMD_RESULT_OK,
         TransactWhy::Ok,
         {"tx NAK fault", "tx ACK"}},
        {"nak x3",
         {"fault nak-kind B"},
         false,
         false,
         CMD_RESULT_TIMEOUT,
         TransactWhy::Refused,
         std::vector<std::string>(3, "tx NAK fault")},
        {"bad byte x3",
         {"fault badsum 1", "fault badsum 2", "fault badsum 3"},
         false,
         false,
         CMD_RESULT_TIMEOUT,
         TransactWhy::BadReply,
         std::vector<std::string>(3, "tx ACK badsum")},
        {"silence",
         {"fault silent-after 0"},
         false,
         false,
         CMD_RESULT_TIMEOUT,
         TransactWhy::TimedOut,
         std::vector<std::string>(3, "tx (silent)")},
        {"cancelled token", {}, true, false, CMD_RESULT_TIMEOUT, TransactWhy::Cancelled, none},
        {"port would not open", {}, false, true, openFailure, TransactWhy::PortFailed, none},
    };
    // The simulator's port is kept so it can be restored after the case that selects port 254.
    const int simPort = line.SelectedPort();
    for (const Case& c : cases) {
        Sim("fault clear");
        Sim("transcript clear");
        for (const std::string& command : c.sim) Sim(command);
        platform::CancelToken token;
        // The token is installed only for the cancelled case and removed after every call, so no
        // later case or test inherits it.
        if (c.cancelled) {
            token.Cancel();
            platform::SetThreadCancelToken(&token);
        }
        if (c.noPort) {
            // Closing first makes the transaction open port 254 itself, which fails.
            line.Port().Close();
            line.SelectPort(254);
        }
        tagPlcRequest r = link_frames::AckRequest("B", REQ_B);
        // Each case expects a different reason, so USB_Transact must write it every time.
        TransactWhy why = TransactWhy::NotSent;
        EXPECT_EQ(USB_Transact(line, r, &why), c.code) << c.what;
        platform::SetThreadCancelToken(nullptr);
        line.SelectPort(simPort);
        EXPECT_EQ(why, c.why) << c.what << ", OS error " << line.Port().LastIoError();
        EXPECT_EQ(Tx(), c.tx) << c.what;
        // There is one rx line per tx line: each attempt sent the B frame once. The cancelled and
        // port cases sent nothing.
        EXPECT_EQ(Rx(), std::vector<std::string>(c.tx.size(), "rx B 45")) << c.what;
    }
    tagPlcRequest empty{};
    // The preset Ok makes the NotSent seen afterwards prove that the empty request writes it.
    TransactWhy why = TransactWhy::Ok;
    EXPECT_EQ(USB_Transact(line, empty, &why), CMD_RESULT_COMM_ERROR);
    EXPECT_EQ(why, TransactWhy::NotSent);
}

// The operations hand the reason of their last transaction up; before any, they say so.
TEST_P(Frames, OperationsPassTheReasonOfTheirLastTransaction) {
    UseQuickTimeouts();
    TransactWhy why = TransactWhy::Ok;
    // A zero-byte write sends nothing and still overwrites the preset Ok with NotSent.
    EXPECT_EQ(USB_WritePlcRam(line, 0, 0x805C, &why), CMD_RESULT_PORT_CLOSED);
    EXPECT_EQ(why, TransactWhy::NotSent);
    Sim("fault nak 2");
    Sim("fault nak 3");
    Sim("fault nak 4");
    // 128 bytes take two frames. As BlockStopsAtTheFirstFailingFrame shows for reads, the first
    // frame passes and the second is refused on all three attempts.
    EXPECT_EQ(USB_WritePlcRam(line, 128, 0x805C, &why), CMD_RESULT_TIMEOUT);
    EXPECT_EQ(why, TransactWhy::Refused);
    // nak-kind refuses every CODE frame until "fault clear".
    Sim("fault nak-kind CODE");
    EXPECT_EQ(USB_SendCode(line, 0x61, &why), CMD_RESULT_TIMEOUT);
    EXPECT_EQ(why, TransactWhy::Refused);
    Sim("fault clear");
    EXPECT_EQ(USB_SendCode(line, 0x61, &why), CMD_RESULT_OK);
    EXPECT_EQ(why, TransactWhy::Ok);
    // With the simulator running, StopPlc's first three replies are naks. The next call succeeds
    // because the faults are used up.
    Sim("set running 1");
    for (int k = 1; k <= 3; ++k) Sim("fault nak " + std::to_string(k));
    EXPECT_EQ(USB_StopPlc(line, &why), CMD_RESULT_TIMEOUT);
    EXPECT_EQ(why, TransactWhy::Refused);
    EXPECT_EQ(USB_StopPlc(line, &why), CMD_RESULT_OK);
    EXPECT_EQ(why, TransactWhy::Ok);
}

TEST_P(Frames, ModelCheckCodeTellsAMismatchFromAnUnreadableWord) {
    UseQuickTimeouts();
    const int16_t code = static_cast<int16_t>(m_profile->model.ModelCode);
    EXPECT_EQ(USB_CheckModelCode(line, code), CMD_RESULT_OK);
    Sim("set model 25000");
    // 25000 presents code 25, giving a mismatch. A refused model read instead yields
    // CMD_RESULT_TIMEOUT, so a caller can tell the two apart.
    EXPECT_EQ(USB_CheckModelCode(line, code), CMD_RESULT_MODEL_MISMATCH);
    Sim("fault nak-kind 0");
    EXPECT_EQ(USB_CheckModelCode(line, code), CMD_RESULT_TIMEOUT);
}

TEST_P(Frames, BlocksSplitIntoSixtyFourByteFrames) {
    struct Case {
        uint16_t count;
        uint16_t address;
        std::vector<std::string> frames;  // address and count of every frame
    };
    // Frames hold at most 0x40 bytes, and the address advances by the count sent. 65 bytes give 40
    // at 805C, then 01 at 809C. 92 bytes from 0x8000 give 40, then 1C (28).
    const Case cases[] = {{64, 0x805C, {"805C 40"}},
                          {65, 0x805C, {"805C 40", "809C 01"}},
                          {128, 0x805C, {"805C 40", "809C 40"}},
                          {92, 0x8000, {"8000 40", "8040 1C"}}};
    for (const Case& c : cases) {
        m_peer->Control("transcript clear");
        ASSERT_EQ(USB_WritePlcRam(line, c.count, c.address), CMD_RESULT_OK);
        ASSERT_EQ(USB_ReadPlcRam(line, c.count, c.address), CMD_RESULT_OK);
        std::vector<std::string> got;
        for (const std::string& l : Rx()) {
            std::vector<std::string> t = Tokens(l);
            got.push_back(t[2] + " " + t[3]);
        }
        std::vector<std::string> expected = c.frames;
        // The write and then the read produce the same frame list, so it is expected twice.
        expected.insert(expected.end(), c.frames.begin(), c.frames.end());
        EXPECT_EQ(got, expected) << c.count << " bytes";
    }
}

TEST_P(Frames, BlockStopsAtTheFirstFailingFrame) {
    UseQuickTimeouts();
    std::string pattern;
    for (int i = 0; i < 64; ++i) pattern += "5A";
    Sim("poke 805C " + pattern);
    // The simulator holds 0x5A in the first 64 bytes and the image is zeroed, so 0x5A in the image
    // proves the first frame was stored before the failure.
    std::memset(PlcRam + 0x805C, 0, 128);
    Sim("fault nak 2");
    Sim("fault nak 3");
    Sim("fault nak 4");
    EXPECT_EQ(USB_ReadPlcRam(line, 128, 0x805C), CMD_RESULT_TIMEOUT);
    EXPECT_EQ(PlcRam[0x805C], 0x5A);
    EXPECT_EQ(PlcRam[0x805C + 63], 0x5A);
    std::vector<std::string> rx = Rx();
    // There is one rx line for the first frame, three for the attempts at 809C, and none after
    // them.
    ASSERT_EQ(rx.size(), 4u);
    EXPECT_EQ(Tokens(rx[3])[2], "809C");
}

TEST_P(Frames, ModelCheckDividesTheModelWordByAThousand) {
    const int code = m_profile->model.ModelCode;
    struct Case {
        int word;
        int16_t code;
        int expected;
    } cases[] = {{code * 1000, static_cast<int16_t>(code), 1},
                 {code * 1000 + 999, static_cast<int16_t>(code), 1},
                 {(code + 1) * 1000, static_cast<int16_t>(code), 0},
                 {24000, 24, 1},
                 {24999, 24, 1},
                 {25999, 24, 0},
                 {25000, static_cast<int16_t>(code), 0}};
    for (const Case& c : cases) {
        Sim("set model " + std::to_string(c.word));
        // The word is divided by a thousand with truncation: 24999 gives 24 and matches code 24,
        // while 25999 gives 25 and does not.
        EXPECT_EQ(USB_CheckModel(line, c.code), c.expected) << c.word << " vs " << c.code;
    }
    // The model word always travels as a classic read.
    for (const std::string& l : Rx()) EXPECT_EQ(NoSum(l), "rx 0 0E02 02");
}

// There is one run per profile; SetUp skips profiles the simulator of this run does not serve.
INSTANTIATE_TEST_SUITE_P(Profiles, Frames, ::testing::Values("fx1s", "fx1n", "fx2n"), ProfileName);

}  // namespace
}  // namespace linktest
