// How long nerio waits for a PLC: one that falls silent in any phase of a download gets its
// verdict within seconds of its last answer, and one lost or late reply costs a retry, not
// the job. The real program against the simulated PLC, timed from the simulator's transcript.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/commands/nerio_cli.h"
#include "tests/commands/wire.h"
#include "tests/support/temp_dir.h"
#include "tools/fxsim/fxsim.h"

namespace {

using namespace clitest;
using cmdtest::Strings;
using cmdtest::Wire;
using cmdtest::operator+;
using Clock = std::chrono::steady_clock;

// The goals: a verdict this soon after the PLC's last answer, and a job that lost one reply
// done at most this much later than a clean one.
constexpr auto kSilentVerdict = std::chrono::seconds(3);
constexpr auto kRetryCost = std::chrono::seconds(1);
// A late reply comes this long after its request: past every attempt's wait, so nerio has
// retried before it arrives.
constexpr int kLateMs = 600;

// Where a phase starts: the occurrence-th request of this kind in a clean download.
struct Phase {
    const char* name;
    std::string (*request)(const Wire&);
    int occurrence;
    Strings then;  // what a failed download still sends after it, three attempts each
};

const Phase kPhases[] = {
    {"FirstRequest", [](const Wire& w) { return w.runRead; }, 1, {"ENQ", "B"}},
    {"Enq", [](const Wire&) { return std::string("ENQ"); }, 1, {"B"}},
    {"RunStateRead", [](const Wire& w) { return w.runRead; }, 2, {"B"}},
    {"ModelRead", [](const Wire&) { return cmdtest::kModelRead; }, 1, {"B"}},
    {"ParameterWrite", [](const Wire& w) { return w.paramWrite.front(); }, 1, {"B"}},
    {"ProgramFrames", [](const Wire& w) { return w.programWrite + " 805C 40"; }, 1, {"B"}},
    {"VerifyReads", [](const Wire& w) { return w.programRead + " 805C 40"; }, 1, {}},
};

enum class Fault { Silent, Drop, Late };

const char* FaultName(Fault f) {
    switch (f) {
        case Fault::Silent:
            return "Silent";
        case Fault::Drop:
            return "Drop";
        default:
            return "Late";
    }
}

// The 1-based number of the occurrence-th request equal to what, 0 when there is none.
size_t RequestNumber(const Strings& rx, const std::string& what, int occurrence) {
    int seen = 0;
    for (size_t i = 0; i < rx.size(); ++i) {
        if (rx[i] == what && ++seen == occurrence) return i + 1;
    }
    return 0;
}

// The seconds stamp of a timed transcript line ("0012.345 tx ACK").
double Stamp(const std::string& line) {
    return std::stod(line.substr(0, line.find(' ')));
}

// When the PLC last answered: its last reply, or its first request when it never answered.
Clock::duration LastAnswer(const std::vector<std::string>& timed) {
    double at = -1;
    for (const std::string& l : timed) {
        const std::string what = l.substr(l.find(' ') + 1);
        if (what.rfind("tx ", 0) == 0 && what != "tx (silent)") at = Stamp(l);
    }
    for (const std::string& l : timed) {
        if (at >= 0) break;
        if (l.find(" rx ") != std::string::npos) at = Stamp(l);
    }
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
}

// When the n-th request (1-based) was complete at the PLC, in seconds of its transcript.
double RequestStamp(const std::vector<std::string>& timed, size_t n) {
    for (const std::string& l : timed) {
        if (l.find(" rx ") != std::string::npos && --n == 0) return Stamp(l);
    }
    return -1;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class NerioTimeouts
    : public ::testing::TestWithParam<std::tuple<const Wire*, const Phase*, Fault>> {
  protected:
    void SetUp() override {
        m_wire = std::get<0>(GetParam());
        fxsim::Options o;
        o.profile = cmdtest::SimProfile(*m_wire->profile);
        // The transcript's stamps count from the simulator's start, which is no earlier.
        m_simStart = Clock::now();
        m_sim = std::make_unique<fxsim::Simulator>(o);
        m_server = std::make_unique<fxsim::PtyServer>(*m_sim, "");
        ASSERT_TRUE(m_server->Ok()) << m_server->Error();
        testsupport::WriteBytes(m_dir / "image.bin", MemoryImage());
    }

    struct Run {
        Outcome out;
        Clock::time_point ended;
        Clock::duration took;
    };

    Run Download() {
        Run r;
        const auto started = Clock::now();
        r.out = RunNerio({"download", "--profile", m_wire->profile->key, "--port",
                          m_server->SlavePath(), "--verify", (m_dir / "image.bin").string()},
                         "C");
        r.ended = Clock::now();
        r.took = r.ended - started;
        return r;
    }

    Strings Requests() const { return cmdtest::PlcFixture::Reduced(m_sim->Transcript()); }

    const Wire* m_wire = nullptr;
    Clock::time_point m_simStart;
    std::unique_ptr<fxsim::Simulator> m_sim;
    std::unique_ptr<fxsim::PtyServer> m_server;
    testsupport::TempDir m_dir;
};

TEST_P(NerioTimeouts, VerdictSoonAfterSilenceAndOneRetryForALostReply) {
    const Phase& phase = *std::get<1>(GetParam());
    const Fault fault = std::get<2>(GetParam());
    const std::string header = m_wire->profile->extendedCommands ? "E10 1400 02" : "1 1800 02";

    // A clean download shows where the phase starts and how long the job takes.
    const Run clean = Download();
    ASSERT_EQ(clean.out.exit, 0) << clean.out.output;
    const Strings cleanRx = Requests();
    const std::vector<std::string> cleanTimed = m_sim->TimedTranscript();
    const std::string request = phase.request(*m_wire);
    const size_t k = RequestNumber(cleanRx, request, phase.occurrence);
    ASSERT_NE(k, 0u) << request << " in " << ::testing::PrintToString(cleanRx);

    ASSERT_EQ(m_sim->Control("reset"), "ok");
    const std::string what = fault == Fault::Silent ? "silent-after " + std::to_string(k - 1)
                             : fault == Fault::Drop
                                 ? "drop " + std::to_string(k)
                                 : "late " + std::to_string(k) + " " + std::to_string(kLateMs);
    ASSERT_EQ(m_sim->Control("fault " + what), "ok") << what;
    const Run run = Download();
    const Strings rx = Requests();
    // Up to the phase the wire is the clean one's; then the same request again.
    const Strings before(cleanRx.begin(), cleanRx.begin() + static_cast<long>(k));
    ASSERT_GE(rx.size(), k + 1) << ::testing::PrintToString(rx);
    EXPECT_EQ(Strings(rx.begin(), rx.begin() + static_cast<long>(k)), before);
    EXPECT_EQ(rx[k], request);

    if (fault == Fault::Silent) {
        const auto delay = run.ended - (m_simStart + LastAnswer(m_sim->TimedTranscript()));
        std::printf("silent %s %s: verdict %.2f s after the last answer\n", m_wire->profile->key,
                    phase.name, Seconds(delay));
        EXPECT_EQ(run.out.exit, 3) << run.out.output;
        EXPECT_EQ(run.out.LastLine(), "Download failed: Communication command execution timeout!");
        EXPECT_LE(delay, kSilentVerdict);
        // Three attempts at the request, then what a failed download still sends, and the
        // pool's closing monitor-header write.
        Strings tail(3, request);
        for (const std::string& then : phase.then) tail = tail + Strings(3, then);
        tail = tail + Strings(3, header);
        EXPECT_EQ(Strings(rx.begin() + static_cast<long>(k) - 1, rx.end()), tail);
    } else {
        // What the lost reply cost: the time until the request after it went out, beyond what
        // the clean job took there. The rest of the job is the clean one's, frame for frame,
        // so that is all it costs; timing the whole jobs would add the machine's load twice.
        const std::vector<std::string> timed = m_sim->TimedTranscript();
        const double cost = (RequestStamp(timed, k + 2) - RequestStamp(timed, k)) -
                            (RequestStamp(cleanTimed, k + 1) - RequestStamp(cleanTimed, k));
        std::printf("%s %s %s: costs %.2f s (job %.2f s, clean %.2f s)\n", FaultName(fault),
                    m_wire->profile->key, phase.name, cost, Seconds(run.took), Seconds(clean.took));
        EXPECT_EQ(run.out.exit, 0) << run.out.output;
        EXPECT_EQ(run.out.LastLine(), "Download completed!");
        EXPECT_LE(cost, Seconds(kRetryCost));
        // One attempt more, and a late reply taken for no other request: the clean wire with
        // the request twice.
        Strings expected = before + Strings{request};
        expected.insert(expected.end(), cleanRx.begin() + static_cast<long>(k), cleanRx.end());
        EXPECT_EQ(rx, expected);
    }
}

std::string CaseName(
    const ::testing::TestParamInfo<std::tuple<const Wire*, const Phase*, Fault>>& info) {
    return std::string(std::get<0>(info.param)->profile->key) + "_" +
           std::get<1>(info.param)->name + "_" + FaultName(std::get<2>(info.param));
}

const Wire* const kWirePointers[] = {&cmdtest::kWires[0], &cmdtest::kWires[1], &cmdtest::kWires[2]};
const Phase* const kPhasePointers[] = {&kPhases[0], &kPhases[1], &kPhases[2], &kPhases[3],
                                       &kPhases[4], &kPhases[5], &kPhases[6]};

INSTANTIATE_TEST_SUITE_P(
    Faults, NerioTimeouts,
    ::testing::Combine(::testing::ValuesIn(kWirePointers), ::testing::ValuesIn(kPhasePointers),
                       ::testing::Values(Fault::Silent, Fault::Drop, Fault::Late)),
    CaseName);

}  // namespace
