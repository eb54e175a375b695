// PLC operations, retries, the purge of late replies, port opening and cancellation.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/cancel.h"
#include "platform/platform.h"
#include "tests/link/link_test_support.h"

namespace linktest {
namespace {

using Operations = SimTest;
using Retries = SimTest;
using Port = SimTest;

// Generous bound for the simulator to show a frame; the wait ends as soon as it does.
constexpr auto kTranscriptWait = std::chrono::seconds(10);
// How often the port's input is looked at while a reply is on its way to it.
constexpr uint32_t kInputPollMs = 1;
// The port time-out of the late-reply test: 1 s for a one-character reply, retried at 1.1 s.
constexpr uint32_t kLateTestTimeoutMs = 500;

// Waits until the simulator's transcript holds line; false when the bound ran out.
bool WaitForTranscriptLine(testsupport::SimPeer& peer, const std::string& line) {
    return peer.WaitForTranscript(
        [&](const std::vector<std::string>& lines) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        kTranscriptWait);
}

TEST_P(Operations, StopAndRunSwitchTheRelaysOfTheProfile) {
    Sim("set running 1");
    EXPECT_EQ(USB_GetRunState(line), CMD_RESULT_PLC_RUNNING);
    m_peer->Control("transcript clear");
    EXPECT_EQ(USB_StopPlc(line), CMD_RESULT_OK);
    EXPECT_EQ(m_peer->Control("state").substr(0, 4), "STOP");
    EXPECT_EQ(USB_RunPlc(line), CMD_RESULT_OK);
    EXPECT_EQ(m_peer->Control("state").substr(0, 3), "RUN");
    std::vector<std::string> sent;
    for (const std::string& l : Rx()) sent.push_back(NoSum(l));
    if (Extended()) {
        EXPECT_EQ(sent, (std::vector<std::string>{"rx E8 E301", "rx E8 E401", "rx E7 E501",
                                                  "rx E7 E301", "rx E7 E401", "rx E8 E501"}));
    } else {
        EXPECT_EQ(sent, (std::vector<std::string>{"rx 7 250F", "rx 8 250F"}));
    }
}

TEST_P(Operations, StopSequenceEndsAtTheFirstRefusedForce) {
    UseQuickTimeouts();
    Sim("set running 1");
    if (Extended()) {
        // The second force and both of its repeats are refused.
        Sim("fault nak 2");
        Sim("fault nak 3");
        Sim("fault nak 4");
    } else {
        Sim("fault nak-kind 7");
    }
    EXPECT_EQ(USB_StopPlc(line), CMD_RESULT_TIMEOUT);
    std::vector<std::string> sent;
    for (const std::string& l : Rx()) sent.push_back(NoSum(l));
    if (Extended()) {
        EXPECT_EQ(sent, (std::vector<std::string>{"rx E8 E301", "rx E8 E401", "rx E8 E401",
                                                  "rx E8 E401"}));
    } else {
        EXPECT_EQ(sent, (std::vector<std::string>{"rx 7 250F", "rx 7 250F", "rx 7 250F"}));
    }
    EXPECT_EQ(m_peer->Control("state").substr(0, 3), "RUN");
}

TEST_P(Operations, ClearSendsItsCodesInOrder) {
    EXPECT_EQ(USB_ClearPlc(line, TRUE, TRUE, TRUE), CMD_RESULT_OK);
    const std::string protect = Extended() ? "rx E00 0E06 02" : "rx 0 0E06 02";
    const std::string run = Extended() ? "rx E00 01C0 04" : "rx 0 01E0 01";
    std::vector<std::string> sent;
    for (const std::string& l : Rx()) sent.push_back(NoSum(l));
    EXPECT_EQ(sent,
              (std::vector<std::string>{run, protect, "rx CODE 61", protect, "rx CODE 60", protect,
                                        "rx CODE 63", protect, "rx CODE 64", "rx CODE 62"}));
    EXPECT_EQ(m_peer->Peek(0x805C, 1), std::vector<uint8_t>{0xFF});
}

TEST_P(Operations, ClearIsRefusedOnAWriteProtectedPlc) {
    Sim("set d8003 10");
    EXPECT_EQ(USB_ReadD8003(line), 10);
    m_peer->Control("transcript clear");
    EXPECT_EQ(USB_ClearPlc(line, TRUE, TRUE, TRUE), CMD_RESULT_WRITE_PROTECTED);
    EXPECT_EQ(Rx().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Operations, ::testing::Values("fx1s", "fx1n", "fx2n"),
                         ProfileName);

// Refusals cost whole read time-outs, so they run in the two 200 ms profiles.
TEST_P(Retries, RefusedFrameIsSentThreeTimesAHundredMillisecondsApart) {
    Sim(Extended() ? "fault nak-kind E11" : "fault nak-kind 1");
    EXPECT_EQ(USB_WriteFrame(line, 0x805C, 4), CMD_RESULT_TIMEOUT);
    std::vector<std::string> rx = Rx();
    ASSERT_EQ(rx.size(), 3u);
    EXPECT_EQ(rx[1], rx[0]);
    EXPECT_EQ(rx[2], rx[0]);
    EXPECT_EQ(Tx(), std::vector<std::string>(3, "tx NAK fault"));
    std::vector<double> at = m_peer->RequestTimes();
    ASSERT_EQ(at.size(), 3u);
    EXPECT_GE(at[1] - at[0], 0.099);
    EXPECT_GE(at[2] - at[1], 0.099);
}

TEST_P(Retries, RunStateReadThatNeverSucceedsGivesTimeout) {
    UseQuickTimeouts();
    Sim(Extended() ? "fault nak-kind E00" : "fault nak-kind 0");
    EXPECT_EQ(USB_GetRunState(line), CMD_RESULT_TIMEOUT);
    EXPECT_EQ(Rx().size(), 3u);
}

// Without the purge, the late ACK of the enquiry would be read as the answer to the write,
// and a write the PLC refused three times would count as done. The enquiry's first attempt
// waits 1 s, its second goes out at 1.1 s and the late ACK at 2 s: a loaded host that sends or
// reads a few hundred milliseconds late changes neither the order nor the count of replies.
TEST_P(Retries, LateReplyIsNeverTakenForTheNextFrame) {
    line.SetProfile(testsupport::PortTimeout<kLateTestTimeoutMs>(*m_profile));
    Sim("fault late 1 2000");
    Sim(Extended() ? "fault nak-kind E11" : "fault nak-kind 1");
    EXPECT_EQ(USB_Enquire(line), CMD_RESULT_OK);  // the second attempt gets its own ACK
    // The late ACK is in the input before the write starts. The simulator writes its tx line
    // just before the bytes go out, and a pseudo-terminal hands them to the port's input on a
    // kernel work queue: the port's input count says when they are there.
    ASSERT_TRUE(WaitForTranscriptLine(*m_peer, "tx ACK late 2000"));
    const uint32_t since = platform::TickCount();
    while (line.Port().InputQueued() == 0 &&
           platform::TickCount() - since < static_cast<uint32_t>(kTranscriptWait.count() * 1000))
        platform::SleepMs(kInputPollMs);
    ASSERT_EQ(line.Port().InputQueued(), 1u) << "the late ACK in the port's input";
    EXPECT_EQ(USB_WriteFrame(line, 0x805C, 2), CMD_RESULT_TIMEOUT);
    std::vector<std::string> tx = Tx();
    ASSERT_EQ(tx.size(), 5u);
    EXPECT_EQ(tx[1], "tx ACK late 2000");
    EXPECT_EQ(std::vector<std::string>(tx.begin() + 2, tx.end()),
              std::vector<std::string>(3, "tx NAK fault"));
    EXPECT_EQ(m_peer->Peek(0x805C, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_P(Retries, CancelledThreadStopsAttemptingAndSendsNothing) {
    platform::CancelToken token;
    token.Cancel();
    platform::SetThreadCancelToken(&token);
    EXPECT_EQ(USB_Enquire(line), CMD_RESULT_TIMEOUT);
    EXPECT_EQ(USB_OpenSP(line), 1);
    line.Port().SetTimeouts(200);
    const uint8_t enq = ENQ;
    line.Port().Write(&enq, 1);
    uint8_t reply = 0;
    tagReadResult read = line.Port().Read(&reply, 1);
    EXPECT_EQ(read.count, 0u);
    EXPECT_EQ(read.status, ReadStatus::Cancelled);
    platform::SetThreadCancelToken(nullptr);
    // The simulator takes bytes in order: anything that got through comes before this enquiry.
    EXPECT_EQ(USB_Enquire(line), CMD_RESULT_OK);
    EXPECT_EQ(Rx(), std::vector<std::string>{"rx ENQ"});
}

TEST_P(Retries, ForcedStopEndsABlockingReadAtOnce) {
    ASSERT_EQ(USB_OpenSP(line), 1);
    line.Port().SetTimeouts(200);  // 130 bytes would wait 26 s
    platform::CancelToken token;
    std::atomic<uint32_t> got{1};
    std::atomic<ReadStatus> status{ReadStatus::Complete};
    std::atomic<uint32_t> spent{0};
    std::promise<void> reading;
    std::thread worker([&] {
        platform::SetThreadCancelToken(&token);
        uint8_t buffer[130];
        uint32_t start = platform::TickCount();
        reading.set_value();
        tagReadResult read = line.Port().Read(buffer, sizeof buffer);
        got = read.count;
        status = read.status;
        spent = platform::TickCount() - start;
        platform::SetThreadCancelToken(nullptr);
    });
    // The cancel lands while the read waits, or just before it starts: either ends it at once.
    reading.get_future().wait();
    token.Cancel();
    worker.join();
    EXPECT_EQ(got.load(), 0u);
    EXPECT_EQ(status.load(), ReadStatus::Cancelled);
    EXPECT_LT(spent.load(), 2000u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Retries, ::testing::Values("fx1s", "fx2n"), ProfileName);

struct LogCapture {
    std::vector<std::wstring> lines;
    LogCapture() {
        platform::SetDebugSink([this](const std::wstring& t) { lines.push_back(t); });
    }
    ~LogCapture() { platform::SetDebugSink(nullptr); }
};

TEST_P(Port, OpeningFollowsTheSelectedPortRules) {
    const int simPort = line.SelectedPort();
    {
        LogCapture log;
        for (int refused : {-1, 255, -7}) {
            line.SelectPort(refused);
            EXPECT_EQ(USB_OpenSP(line), 0) << refused;
        }
        EXPECT_TRUE(log.lines.empty());
        line.SelectPort(254);
        EXPECT_EQ(USB_OpenSP(line), 0);
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0], L"[NerioLogic] Failed to open up the port: COM254 9600\n");
        const std::wstring warning = L"[NerioLogic] Warning: throwing CSerialException for error ";
        EXPECT_EQ(log.lines[1].substr(0, warning.size()), warning);
        EXPECT_NE(log.lines[1], warning + L"0\n");
        EXPECT_FALSE(line.Port().IsOpen());
    }
    line.SelectPort(simPort);
    ASSERT_EQ(USB_OpenSP(line), 1);
    // Another choice takes effect only once the port was closed.
    line.SelectPort(254);
    EXPECT_EQ(USB_OpenSP(line), 1);
    EXPECT_EQ(USB_Enquire(line), CMD_RESULT_OK);
    EXPECT_EQ(Rx(), std::vector<std::string>{"rx ENQ"});
    line.Port().Close();
    {
        LogCapture log;
        line.Port().Close();
        EXPECT_TRUE(log.lines.empty());
    }
    EXPECT_EQ(USB_OpenSP(line), 0);
    EXPECT_EQ(USB_Enquire(line), m_profile->openFailureCode);
}

TEST(PortRecord, CarriesItsClassName) {
    CSerialPort port;
    EXPECT_STREQ(port.GetRuntimeClass()->m_lpszClassName, "CSerialPort");
    EXPECT_TRUE(port.IsKindOf(RUNTIME_CLASS(CObject)));
}

// With one line open its debug lines read as they always did; while several are, each line's
// name its port, so that a developer can tell the lines of a station apart.
TEST(LineLog, NamesItsPortOnlyWhileSeveralLinesAreOpen) {
    auto openFailure = [](CPlcLink& line) {
        LogCapture log;
        EXPECT_EQ(USB_OpenSP(line), 0);
        return log.lines.empty() ? std::wstring() : log.lines.front();
    };
    const std::wstring text = L"Failed to open up the port: COM254 9600\n";
    CPlcLink first(kProfileFX2N);
    first.SelectPort(254);
    EXPECT_EQ(openFailure(first), L"[NerioLogic] " + text);
    {
        CPlcLink second(kProfileFX1S);
        second.SelectPort(253, "/nonexistent/plc");
        EXPECT_EQ(openFailure(first), L"[NerioLogic] [COM254] " + text);
        EXPECT_EQ(openFailure(second),
                  L"[NerioLogic] [/nonexistent/plc] Failed to open up the port: COM253 9600\n");
    }
    EXPECT_EQ(openFailure(first), L"[NerioLogic] " + text);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Port, ::testing::Values("fx1s", "fx2n"), ProfileName);

}  // namespace
}  // namespace linktest
