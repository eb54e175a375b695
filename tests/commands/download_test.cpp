// The download and clear commands against the simulated PLC, one table per profile: the
// requests the PLC received, the messages the window got, and the PLC's state afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include "commands/clear_memory.h"
#include "commands/download.h"
#include "commands/messages.h"
#include "link/plc_ram.h"
#include "platform/platform.h"
#include "tests/commands/plc_fixture.h"
#include "tests/support/quick_profile.h"
#include "tests/support/temp_dir.h"

namespace {

using cmdtest::Message;
using namespace cmdtest;

// Drops every WM_SERIAL_POOL message, whose l carries the command's result code, and keeps the
// rest in order, so the parameter and progress messages can be compared with a list that leaves
// the result out.
std::vector<Message> WithoutResults(const std::vector<Message>& all) {
    std::vector<Message> out;
    for (const Message& m : all) {
        if (m.msg != WM_SERIAL_POOL) out.push_back(m);
    }
    return out;
}

// Byte i is seed + 7·i cut to 8 bits, so seed 0x30 gives 0x30, 0x37, 0x3E and so on; as 7 is odd,
// any 256 consecutive bytes all differ, and a byte that lands at the wrong address shows in a
// comparison.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// A parameter block unlike the PLC's own (all 0xFF), so keeping the PLC's block would show.
std::vector<uint8_t> Params() {
    // The 92 bytes every test here peeks at 0x8000, seeded 0x11, with byte 0 then set to 1, the
    // first byte the other images in these tests carry as well.
    std::vector<uint8_t> p = Pattern(92, 0x11);
    p[0] = 1;
    return p;
}

// Each test starts its own simulated PLC through Start or StartPlc and queues one command on pool.
// It then checks the requests the PLC received, the window's messages, and the PLC's memory and
// run state. TearDown stops the PLC whatever the outcome.
class DownloadTest : public ::testing::Test, public cmdtest::PlcFixture {
  protected:
    // model goes straight into fxsim::Options; -1, the default, is the value the command-line
    // cases use for the profile's own model word, so only a test that passes a model gets a PLC
    // the profile does not expect.
    void Start(const Wire& w, bool running, int model = -1) {
        fxsim::Options o;
        o.running = running;
        o.model = model;
        StartPlc(ProfileOf(w), o);
    }
    // The failure tables' point is the result code and the requests, not the timing: they
    // run with a copy of the profile whose time-outs are short.
    const tagProfileTraits& ProfileOf(const Wire& w) const {
        return quickTimeouts ? testsupport::QuickTimeouts(*w.profile) : *w.profile;
    }
    // Set in the constructors of DownloadFailure and StepFaults, so it is already true when the
    // test body calls Start; FullDownload and FrameSplit keep the profile's own time-outs.
    bool quickTimeouts = false;
    void TearDown() override { StopPlc(); }

    // program and params are members because the checks after WaitResult compare them with the
    // PLC's memory; a failed ASSERT_TRUE here returns only from Queue, not from the calling test.
    void Queue(uint32_t n, bool verify) {
        program = Pattern(n, 0x30);
        params = Params();
        ASSERT_TRUE(pool->AddDownloadCommand(window.Handle(), line.Profile().model, program.data(),
                                             n, params.data(), n, verify ? TRUE : FALSE));
    }

    std::vector<uint8_t> program;
    std::vector<uint8_t> params;
};

// --- the whole download, per profile, running or stopped, with and without verify ---------

class FullDownload : public DownloadTest,
                     public ::testing::WithParamInterface<std::tuple<int, bool, bool>> {};

TEST_P(FullDownload, SequenceMessagesAndPlcState) {
    const Wire& w = kWires[std::get<0>(GetParam())];
    const bool running = std::get<1>(GetParam());
    const bool verify = std::get<2>(GetParam());
    const uint32_t n = 130;  // two full frames and a short one
    Start(w, running);
    Queue(n, verify);

    // ASSERT rather than EXPECT: the request and memory checks below mean nothing unless the
    // command ended with CMD_RESULT_OK.
    ASSERT_EQ(window.WaitResult(), CMD_RESULT_OK);
    // The expected list depends on both running and verify, so each of the four combinations per
    // profile checks its own sequence.
    EXPECT_EQ(Requests(), ExpectedDownload(w, running, verify, n));

    // The list holds one WM_DOWNLOAD_PARAMS, then a WM_PROGRESS_RANGE of (0, n) and one
    // WM_DOWNLOAD_PROGRESS per finished frame with the bytes so far, as
    // FailedProgramFrameEndsTransferPlcStaysStopped spells out; with verify, a second such series
    // follows for the read-back.
    std::vector<Message> expected = {{WM_DOWNLOAD_PARAMS, 0, 0}};
    expected = expected + ExpectedProgress(WM_DOWNLOAD_PROGRESS, n);
    if (verify) expected = expected + ExpectedProgress(WM_VERIFY_PROGRESS, n);
    EXPECT_EQ(WithoutResults(window.Messages()), expected);

    EXPECT_EQ(sim->Peek(0x8000, 92), params) << "the package's parameter block is sent";
    // 0x805C is 0x8000 + 92: the program follows the 92-byte parameter block directly.
    EXPECT_EQ(sim->Peek(0x805C, n), program);
    // A PLC that was running is stopped for the download and must run again at the end; a stopped
    // one must stay stopped.
    EXPECT_EQ(sim->IsRunning(), running);
    // 0x0E76 is the bit that profiles with programBit force on with E7 760E before the program
    // frames and off with E8 760E after them; after a whole download it must not be left on.
    std::vector<uint16_t> forced = sim->ForcedOn();
    EXPECT_EQ(std::find(forced.begin(), forced.end(), 0x0E76), forced.end());
    EXPECT_FALSE(pool->m_bDownloading);
}

// Three wires times running times verify gives twelve cases, named for instance
// fx1s_running_verify or fx2n_stopped.
INSTANTIATE_TEST_SUITE_P(Profiles, FullDownload,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto& test) {
                             return std::string(kWires[std::get<0>(test.param)].profile->key) +
                                    (std::get<1>(test.param) ? "_running" : "_stopped") +
                                    (std::get<2>(test.param) ? "_verify" : "");
                         });

// --- refusals and failures, per profile ----------------------------------------------------

class DownloadFailure : public DownloadTest, public ::testing::WithParamInterface<int> {
  protected:
    // Set here, before the test body's Start, so that ProfileOf hands the PLC the copy with short
    // time-outs; every refused step below is tried three times.
    DownloadFailure() { quickTimeouts = true; }
    const Wire& W() const { return kWires[GetParam()]; }
};

TEST_P(DownloadFailure, StopRefusedGives7AndLeavesPlcRunning) {
    Start(W(), true);
    // The text before the first space of the first stop frame is its command word; the fault makes
    // the PLC answer NAK to requests of that kind, here the stop frames.
    std::string firstStopKind = W().stop[0].substr(0, W().stop[0].find(' '));
    Fault("nak-kind " + firstStopKind);
    Queue(130, true);

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_PLC_RUNNING);
    // The stop frame goes out three times, one try and two retries, and then B ends the exchange.
    // The model word is never read and nothing is written, so no message but the result reaches
    // the window.
    EXPECT_EQ(Requests(), (Strings{W().runRead, "ENQ", W().runRead, W().stop[0], W().stop[0],
                                   W().stop[0], "B"}));
    EXPECT_TRUE(sim->IsRunning());
    EXPECT_TRUE(WithoutResults(window.Messages()).empty());
}

TEST_P(DownloadFailure, RunStateUnreadableAfterStopGivesTheReadsCode) {
    Start(W(), true);
    // nak k names the k-th request, counting from 1. With two stop frames, afterStop is 6, so
    // requests 6, 7 and 8, the three tries of the run-state read after the stop, get NAK.
    const size_t afterStop = 4 + W().stop.size();  // run state, ENQ, run state, stop frames
    for (size_t k = afterStop; k < afterStop + 3; ++k) Fault("nak " + std::to_string(k));
    Queue(130, true);

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_TIMEOUT) << "a PLC that does not answer is 3";
    Strings expected = Strings{W().runRead, "ENQ", W().runRead} + W().stop +
                       Strings{W().runRead, W().runRead, W().runRead, "B"};
    EXPECT_EQ(Requests(), expected);
}

TEST_P(DownloadFailure, WrongModelIsStoppedFirstGives10AndStaysStopped) {
    Start(W(), true, 25000);  // model 25: no profile takes it
    Queue(130, true);

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_MODEL_MISMATCH);
    // The model word is read only after the stop frames, so a mismatch leaves an already stopped
    // PLC, and no parameter or program frame follows the model read.
    Strings expected =
        Strings{W().runRead, "ENQ", W().runRead} + W().stop + Strings{W().runRead, kModelRead, "B"};
    EXPECT_EQ(Requests(), expected);
    EXPECT_FALSE(sim->IsRunning());
}

TEST_P(DownloadFailure, EmptyProgramGives2WithRunStateReadAndBOnly) {
    // A stopped PLC with zero bytes to send gets one run-state read, then B, and the result is
    // CMD_RESULT_COMM_ERROR, with no ENQ and no model read; AddDownloadCommand itself still
    // accepts n = 0.
    Start(W(), false);
    Queue(0, true);

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_COMM_ERROR);
    EXPECT_EQ(Requests(), (Strings{W().runRead, "B"}));
}

TEST_P(DownloadFailure, FailedProgramFrameEndsTransferPlcStaysStopped) {
    Start(W(), true);
    // 0x80DC is 0x805C + 128, the first address of the third 64-byte frame, so frames one and two
    // are taken and the third is refused on each of its three tries.
    Fault("protect 80DC 80DC");  // the third program frame
    Queue(200, true);

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_TIMEOUT);
    Strings s = Strings{W().runRead, "ENQ", W().runRead} + W().stop +
                Strings{W().runRead, kModelRead} + W().paramWrite;
    if (W().programBit) s.push_back("E7 760E");
    // Frames splits 200 bytes into 64, 64, 64 and 8; only the first three appear below, the third
    // of them three times.
    Strings frames = Frames(W().programWrite, 200);
    // Refused, so D8003 is asked once: 0 here, so the refusal stays a time-out.
    s = s + Strings{frames[0], frames[1], frames[2], frames[2], frames[2], W().d8003Read, "B"};
    EXPECT_EQ(Requests(), s);
    EXPECT_FALSE(sim->IsRunning());
    std::vector<uint16_t> forced = sim->ForcedOn();
    bool bitOn = std::find(forced.begin(), forced.end(), 0x0E76) != forced.end();
    // With programBit, the E7 760E before the frames ran and no E8 followed, so the bit stays on
    // after the failure; without programBit it was never set.
    EXPECT_EQ(bitOn, W().programBit);
    // Progress stops at 128 of 200: there is no message for the refused frame and no read-back
    // series.
    EXPECT_EQ(WithoutResults(window.Messages()),
              (std::vector<Message>{{WM_DOWNLOAD_PARAMS, 0, 0},
                                    {WM_PROGRESS_RANGE, 0, 200},
                                    {WM_DOWNLOAD_PROGRESS, 64, 200},
                                    {WM_DOWNLOAD_PROGRESS, 128, 200}}));
}

// A write-protected PLC refuses the first parameter frame with NAK; D8003 then says why.
TEST_P(DownloadFailure, WriteProtectedPlcGives11AfterTheRefusedWrite) {
    // d8003 = 10 is the value the command-line info test shows as write-protected; the PLC is left
    // stopped, so no stop frames come between the run-state read and the model read.
    fxsim::Options o;
    o.d8003 = 10;
    StartPlc(ProfileOf(W()), o);
    Queue(130, true);

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_WRITE_PROTECTED);
    const std::string first = W().paramWrite[0];
    // The first parameter frame is tried three times, then D8003 is read once, and its 10 turns
    // the refusal into 11, where a 0 leaves a time-out as in the program-frame test.
    EXPECT_EQ(Requests(), (Strings{W().runRead, "ENQ", W().runRead, kModelRead, first, first, first,
                                   W().d8003Read, "B"}));
}

TEST_P(DownloadFailure, CompareFailureGives6WithDumpFilesWhereTheProfileWritesThem) {
    // A folder of this test's own: the profiles' cases may run at the same time.
    testsupport::TempDir folder;
    line.SetDumpFolder(platform::FromUtf8(folder.path().string()));
    const std::filesystem::path plcDump = folder / "RamPlc.xbin";
    const std::filesystem::path prjDump = folder / "RamPrj.xbin";

    Start(W(), true);
    // Byte 70 of the program lies inside the second frame: 0x805C + 70 = 0x80A2.
    const uint32_t corrupt = 0x805C + 70;
    std::atomic<int> ranges{0};
    // Before the read-back starts, one program byte changes inside the PLC.
    window.hook = [&](const Message& m) {
        // The first WM_PROGRESS_RANGE opens the write progress and the second opens the read-back,
        // so the poke lands after every program frame is written and before any is read back.
        if (m.msg == WM_PROGRESS_RANGE && ++ranges == 2) sim->Poke(corrupt, {0x5A});
    };
    Queue(130, true);

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_COMPARE_FAILED);
    EXPECT_FALSE(sim->IsRunning()) << "no restart after a failed compare";
    // Each dump covers the profile's whole program area: the program, then 0xFF for the rest. The
    // PLC's copy differs from the project's only at index corrupt - 0x805C = 70, which holds 0x5A.
    const uint32_t size = W().profile->model.MaxProgramBytes;
    if (W().profile->writesDumpFiles) {
        std::vector<uint8_t> project(size, 0xFF);
        std::copy(program.begin(), program.end(), project.begin());
        std::vector<uint8_t> plc = project;
        plc[corrupt - 0x805C] = 0x5A;
        EXPECT_EQ(testsupport::ReadBytes(prjDump), project);
        EXPECT_EQ(testsupport::ReadBytes(plcDump), plc);
    } else {
        EXPECT_FALSE(std::filesystem::exists(plcDump));
        EXPECT_FALSE(std::filesystem::exists(prjDump));
    }
}

TEST_P(DownloadFailure, ParameterBlockThePlcDidNotKeepFailsTheVerify) {
    Start(W(), true);
    // Once the program is written, one byte of the PLC's parameter block changes.
    window.hook = [&](const Message& m) {
        // m.w equals m.l only on the last write-progress message, when all 130 bytes are written,
        // so the block's byte at 0x8005, its sixth, changes after the transfer and before the
        // read-back.
        if (m.msg == WM_DOWNLOAD_PROGRESS && m.w == static_cast<uintptr_t>(m.l))
            sim->Poke(0x8005, {0xA5});
    };
    Queue(130, true);

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_COMPARE_FAILED);
    Strings expected = ExpectedDownload(W(), true, true, 130);
    // The full list ends with B and then the wire's run frames, as the first lambda of kStepFaults
    // builds it; dropping the run frames leaves what a failed verify sends.
    expected.resize(expected.size() - W().run.size());  // no restart after a failed verify
    EXPECT_EQ(Requests(), expected);
    EXPECT_FALSE(sim->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Profiles, DownloadFailure, ::testing::Values(0, 1, 2),
                         [](const auto& test) { return kWires[test.param].profile->key; });

// --- a PLC that does not answer, or answers garbled, at one step: the code says what happened

struct StepFault {
    // One row names the PLC's starting run state, the faults injected in order, the expected
    // result code, a builder of the expected requests from the wire, and the run state expected at
    // the end.
    const char* name;
    bool running;
    Strings faults;
    int result;
    Strings (*requests)(const Wire&);
    bool runsAfter;
};

// Three copies of one request, for one try and two retries, the count every refused or unanswered
// step in these tables shows.
Strings Three(const std::string& r) {
    return {r, r, r};
}

// Each row targets one step. nak k and badsum k name the k-th request counting from 1, so on a
// stopped PLC nak 4, 5 and 6 hit the three model reads after run state, ENQ and run state.
const StepFault kStepFaults[] = {
    // The first run-state read fails, the PLC runs: it is stopped, and must run again after.
    {"UnreadableRunStateAtStart",
     true,
     {"badsum 1", "badsum 2", "badsum 3"},
     CMD_RESULT_OK,
     [](const Wire& w) {
         // Three garbled run-state reads do not end the command: it goes on with ENQ and a second
         // read, stops the running PLC, and writes everything without verify. After B it sends the
         // run frames.
         Strings s = Three(w.runRead) + Strings{"ENQ", w.runRead} + w.stop +
                     Strings{w.runRead, kModelRead} + w.paramWrite;
         if (w.programBit) s.push_back("E7 760E");
         s = s + Frames(w.programWrite, 130);
         if (w.programBit) s.push_back("E8 760E");
         return s + Strings{"B"} + w.run;
     },
     true},
    {"ModelWordUnreadable",
     false,
     {"nak 4", "nak 5", "nak 6"},
     CMD_RESULT_TIMEOUT,
     [](const Wire& w) {
         // On a stopped PLC, requests 4 to 6 are the model read's three tries; the command gives
         // up with a time-out before any write.
         return Strings{w.runRead, "ENQ", w.runRead} + Three(kModelRead) + Strings{"B"};
     },
     false},
    {"SilentAtTheStop",
     true,
     {"silent-after 3"},
     CMD_RESULT_TIMEOUT,
     [](const Wire& w) {
         // silent-after 3 lets the PLC answer run state, ENQ and run state only. The stop frame
         // goes unanswered three times, and B is tried three times too; as no stop was taken, the
         // PLC still runs.
         return Strings{w.runRead, "ENQ", w.runRead} + Three(w.stop[0]) + Three("B");
     },
     true},
    {"RunStateUnreadable",
     false,
     {"nak 3", "nak 4", "nak 5"},
     CMD_RESULT_TIMEOUT,
     [](const Wire& w) {
         // Requests 3 to 5 are the three tries of the second run-state read, after the first read
         // and ENQ were answered.
         return Strings{w.runRead, "ENQ"} + Three(w.runRead) + Strings{"B"};
     },
     false},
};

class StepFaults : public DownloadTest,
                   public ::testing::WithParamInterface<std::tuple<int, size_t>> {
  protected:
    StepFaults() { quickTimeouts = true; }
};

TEST_P(StepFaults, ResultRequestsAndRunState) {
    const Wire& w = kWires[std::get<0>(GetParam())];
    const StepFault& c = kStepFaults[std::get<1>(GetParam())];
    Start(w, c.running);
    for (const std::string& f : c.faults) Fault(f);
    // Queued without verify, so no row's expected list holds a read-back.
    Queue(130, false);

    EXPECT_EQ(window.WaitResult(), c.result);
    EXPECT_EQ(Requests(), c.requests(w));
    EXPECT_EQ(sim->IsRunning(), c.runsAfter);
}

// Three wires times four rows gives twelve cases, each named by the wire key, an underscore and
// the row name.
INSTANTIATE_TEST_SUITE_P(Profiles, StepFaults,
                         ::testing::Combine(::testing::Values(0, 1, 2),
                                            ::testing::Range(size_t{0}, std::size(kStepFaults))),
                         [](const auto& test) {
                             return std::string(kWires[std::get<0>(test.param)].profile->key) +
                                    "_" + kStepFaults[std::get<1>(test.param)].name;
                         });

// --- frame split and progress: 64·k bytes in k full frames, 1..63 in one short frame --------

class FrameSplit : public DownloadTest,
                   public ::testing::WithParamInterface<std::tuple<int, uint32_t>> {};

TEST_P(FrameSplit, FramesAndProgressPairs) {
    const Wire& w = kWires[std::get<0>(GetParam())];
    const uint32_t n = std::get<1>(GetParam());
    Start(w, false);
    Queue(n, false);

    ASSERT_EQ(window.WaitResult(), CMD_RESULT_OK);
    Strings writes;
    for (const std::string& r : Requests()) {
        size_t space = r.find(' ');
        if (r.compare(0, space, w.programWrite) != 0) continue;
        // The filter keeps requests with the program-write command word whose four hex address
        // digits after the space are at least 0x805C; anything written with the same word below
        // 0x805C belongs to the parameter block.
        if (std::stoul(r.substr(space + 1, 4), nullptr, 16) >= 0x805C) writes.push_back(r);
    }
    EXPECT_EQ(writes, Frames(w.programWrite, n));
    std::vector<Message> expected = {{WM_DOWNLOAD_PARAMS, 0, 0}};
    EXPECT_EQ(WithoutResults(window.Messages()),
              expected + ExpectedProgress(WM_DOWNLOAD_PROGRESS, n));
    EXPECT_EQ(sim->Peek(0x805C, n), program);
}

// The lengths sit around the 64-byte frame: 1 and 63 give one short frame, 64 one full frame, 65 a
// full frame and a 1-byte one, and 128 two full frames; only wires 0 and 2 run.
INSTANTIATE_TEST_SUITE_P(Lengths, FrameSplit,
                         ::testing::Combine(::testing::Values(0, 2),
                                            ::testing::Values(1u, 63u, 64u, 65u, 128u)),
                         [](const auto& test) {
                             return std::string(kWires[std::get<0>(test.param)].profile->key) +
                                    "_" + std::to_string(std::get<1>(test.param));
                         });

// --- the clear command, per profile ----------------------------------------------------------

class ClearMemory : public DownloadTest, public ::testing::WithParamInterface<int> {
  protected:
    const Wire& W() const { return kWires[GetParam()]; }
};

TEST_P(ClearMemory, RunningPlcIsClearedWithoutBeingStopped) {
    fxsim::Options o;
    o.running = true;
    // The PLC starts with 92 + 256 bytes of non-0xFF content, a parameter block and 256 program
    // bytes, so a clear that left any of them would show.
    o.load = Pattern(92 + 256, 0x01);
    StartPlc(*W().profile, o);
    ASSERT_TRUE(pool->AddClearMemoryCommand());

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_OK);
    const std::string d = W().d8003Read;
    // D8003 is read before CODE 61, 60, 63 and 64 but not before 62, and no stop frame is sent:
    // the clear runs on the running PLC.
    EXPECT_EQ(Requests(), (Strings{W().runRead, d, "CODE 61", d, "CODE 60", d, "CODE 63", d,
                                   "CODE 64", "CODE 62"}));
    EXPECT_EQ(sim->Peek(0x805C, 256), std::vector<uint8_t>(256, 0xFF));
    EXPECT_TRUE(sim->IsRunning());
}

TEST_P(ClearMemory, WriteProtectedGives11BeforeAnyClearRequest) {
    fxsim::Options o;
    o.d8003 = 10;
    StartPlc(*W().profile, o);
    ASSERT_TRUE(pool->AddClearMemoryCommand());

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_WRITE_PROTECTED);
    EXPECT_EQ(Requests(), (Strings{W().runRead, W().d8003Read}));
}

INSTANTIATE_TEST_SUITE_P(Profiles, ClearMemory, ::testing::Values(0, 1, 2),
                         [](const auto& test) { return kWires[test.param].profile->key; });

TEST_F(DownloadTest, ClearCodeRefusedByThePlcIsACommunicationError) {
    // The FX2N texts are written out: E00 01C0 04 and E00 0E06 02 stand where W().runRead and
    // W().d8003Read stand in the clear sequence above.
    StartPlc(testsupport::QuickTimeouts(kProfileFX2N), fxsim::Options{});
    // A NAK on CODE requests ends the clear after CODE 61's three tries, with
    // CMD_RESULT_COMM_ERROR and no B; silence at the same step gives CMD_RESULT_TIMEOUT instead,
    // as the next test shows.
    Fault("nak-kind CODE");
    ASSERT_TRUE(pool->AddClearMemoryCommand());

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_COMM_ERROR);
    EXPECT_EQ(Requests(), (Strings{"E00 01C0 04", "E00 0E06 02", "CODE 61", "CODE 61", "CODE 61"}));
}

TEST_F(DownloadTest, ClearEndsWhenThePlcStopsAnsweringAtRequest61) {
    StartPlc(testsupport::QuickTimeouts(kProfileFX2N), fxsim::Options{});
    Fault("silent-after 2");  // the run byte and the protection word are still answered
    ASSERT_TRUE(pool->AddClearMemoryCommand());

    EXPECT_EQ(window.WaitResult(), CMD_RESULT_TIMEOUT);
    EXPECT_EQ(Requests(), (Strings{"E00 01C0 04", "E00 0E06 02", "CODE 61", "CODE 61", "CODE 61"}));
}

}  // namespace
