// The station window's slots against simulated PLCs: units swapped on one slot, a
// write-protected unit beside a good one, the log's lines, and Stop while waiting and writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/job_log.h"
#include "commands/station_slot.h"
#include "commands/serials.h"
#include "tests/commands/plc_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/fxsim/fxsim.h"

namespace {

using cmdtest::Strings;
using cmdtest::operator+;
using nerio::SlotState;
using nerio::SlotView;

constexpr uint32_t kProgramBytes = 2000;
constexpr auto kWait = std::chrono::seconds(30);

nerio::StationPackage Package() {
    nerio::StationPackage p;
    p.params.resize(92);
    for (size_t i = 0; i < p.params.size(); ++i) p.params[i] = static_cast<uint8_t>(i * 11 + 1);
    p.program.resize(kProgramBytes);
    for (size_t i = 0; i < p.program.size(); ++i)
        p.program[i] = static_cast<uint8_t>((i + 92) * 11 + 1);
    p.image = "Nerio2N.exe";
    p.packageCrc = "0xBEEF";
    p.programCrc = "0x1234";
    return p;
}

// A PLC on a pty of its own, behind one slot's cable.
struct Plc {
    explicit Plc(fxsim::Options options = {}) {
        options.profile = fxsim::Profile::FX2N;
        sim = std::make_unique<fxsim::Simulator>(options);
        server = std::make_unique<fxsim::PtyServer>(*sim, "");
        EXPECT_TRUE(server->Ok()) << server->Error();
    }
    void Control(const std::string& c) { ASSERT_EQ(sim->Control(c), "ok") << c; }
    Strings Requests() const { return cmdtest::PlcFixture::Reduced(sim->Transcript()); }
    // Waits until the PLC's last request is an enquiry: a wait has polled it.
    bool WaitEnquiry() const {
        return sim->WaitForTranscript(
            [](const std::vector<std::string>& lines) {
                const Strings r = cmdtest::PlcFixture::Reduced(lines);
                return !r.empty() && r.back() == "ENQ";
            },
            kWait);
    }
    std::unique_ptr<fxsim::Simulator> sim;
    std::unique_ptr<fxsim::PtyServer> server;
};

constexpr uint32_t kLoadedHostTurnaroundMs = 1500;

// A slot with a stand-in window that passes the pool's messages on, as the station window's
// hidden window per slot does; the test waits on the slot's changes.
class Slot {
  public:
    explicit Slot(const nerio::StationPackage& package)
        : slot(kProfileFX2N, package, [this] {
              std::lock_guard<std::mutex> lock(m_mutex);
              ++m_changes;
              m_cv.notify_all();
          }) {
        m_wnd = platform::RegisterNotifySink(
            [this](uint32_t msg, uintptr_t w, intptr_t l) { return slot.OnNotify(msg, w, l); });
        slot.SetNotifyWindow(m_wnd);
        // Room for a machine so loaded that a reply is read late, which would cost a retry the
        // wire did not expect (nerio's tests give it the same through NERIO_TURNAROUND_MS).
        slot.Line().SetReplyTurnaround(kLoadedHostTurnaroundMs);
    }
    ~Slot() {
        slot.Stop();
        platform::UnregisterNotifySink(m_wnd);
    }
    // Waits until the slot's view satisfies until.
    bool WaitFor(const std::function<bool(const SlotView&)>& until) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kWait, [&] {
            lock.unlock();
            const bool ok = until(slot.View());
            lock.lock();
            return ok;
        });
    }
    bool WaitVerdicts(unsigned n) {
        return WaitFor([n](const SlotView& v) { return v.pass + v.fail >= n; });
    }

    nerio::CStationSlot slot;

  private:
    platform::WindowHandle m_wnd = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    long m_changes = 0;
};

std::string Joined(const Strings& s) {
    std::string out;
    for (const std::string& l : s) out += l + "\n";
    return out;
}

// The requests with each run of ENQs (the waits' polls) folded into one "ENQ*".
Strings Folded(const Strings& rx) {
    Strings out;
    for (const std::string& r : rx) {
        if (r == "ENQ" && !out.empty() && out.back() == "ENQ*") continue;
        out.push_back(r == "ENQ" ? "ENQ*" : r);
    }
    return out;
}

std::vector<std::vector<std::string>> LogLines(const std::filesystem::path& path) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line + "\n", nerio::kJobLogHeader);
    while (std::getline(in, line)) lines.push_back(nerio::CsvFields(line));
    return lines;
}

class StationSlot : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetDebugSink([](const std::wstring&) {});
    }
    nerio::StationPackage package = Package();
};

// Two units one after the other on one slot: each unit swap is the cable pulled, another unit,
// the cable back. Each unit gets the wire a lone download sends it; between them only the
// waits' enquiries, and the port stays open throughout.
TEST_F(StationSlot, TwoUnitsInARowGetOneDownloadEachAndTheLogTheirLines) {
    testsupport::TempDir dir;
    nerio::JobLogFile log;
    std::string reason;
    ASSERT_TRUE(log.Open((dir / "station.csv").string(), reason)) << reason;
    nerio::SerialList serials;
    { std::ofstream(dir / "serials.txt") << "SN-1\nSN-2\nSN-3\n"; }
    ASSERT_TRUE(serials.Load((dir / "serials.txt").string(), "", reason)) << reason;
    Plc plc;
    Slot s(package);
    nerio::StationRun run;
    run.station = "bench-7";
    run.operatorName = "Li Wei";
    run.verify = false;
    run.log = &log;
    run.serials = &serials;
    ASSERT_TRUE(s.slot.Start(plc.server->SlavePath(), run));

    ASSERT_TRUE(s.WaitVerdicts(1));
    ASSERT_TRUE(s.WaitFor([](const SlotView& v) { return v.state == SlotState::Remove; }));
    plc.Control("cable off");
    ASSERT_TRUE(s.WaitFor([](const SlotView& v) { return v.state == SlotState::Waiting; }));
    plc.Control("unit stopped model 24100");
    plc.Control("cable on");
    ASSERT_TRUE(s.WaitVerdicts(2));
    ASSERT_TRUE(plc.WaitEnquiry());
    s.slot.Stop();

    const SlotView v = s.slot.View();
    EXPECT_EQ(v.pass, 2u);
    EXPECT_EQ(v.fail, 0u);
    EXPECT_TRUE(v.hasVerdict && v.lastPass);
    EXPECT_EQ(v.state, SlotState::Idle);
    EXPECT_FALSE(v.running);

    const cmdtest::Wire& w = cmdtest::kWires[2];
    const Strings one = Folded(cmdtest::ExpectedDownload(w, false, false, kProgramBytes));
    const Strings expected =
        Strings{"ENQ*"} + one + Strings{"ENQ*"} + one + Strings{"ENQ*", "E10 1400 02"};
    EXPECT_EQ(Joined(Folded(plc.Requests())), Joined(expected));

    const auto lines = LogLines(dir / "station.csv");
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string>& l = lines[i];
        ASSERT_EQ(l.size(), 18u);
        // station, operator, port, command, image, package CRC, profile, model, program CRC,
        // verify, result, text; then the unit and the serial.
        EXPECT_EQ(Strings(l.begin() + 1, l.begin() + 13),
                  (Strings{"bench-7", "Li Wei", plc.server->SlavePath(), "download", "Nerio2N.exe",
                           "0xBEEF", "fx2n", "24100", "0x1234", "no", "1",
                           "This command completed execution!"}));
        EXPECT_EQ(l[15], std::to_string(i + 1));
        EXPECT_EQ(l[16], i == 0 ? "SN-1" : "SN-2");
        EXPECT_FALSE(l[17].empty());
    }
    EXPECT_NE(lines[0][17], lines[1][17]);
}

// A write-protected unit fails with 11 on its slot while the slot beside it passes; each slot
// has its own counts and its own wire.
TEST_F(StationSlot, WriteProtectedSlotFailsWhileTheOtherPasses) {
    testsupport::TempDir dir;
    nerio::JobLogFile log;
    std::string reason;
    ASSERT_TRUE(log.Open((dir / "station.csv").string(), reason)) << reason;
    Plc good, locked;
    locked.Control("set d8003 10");
    Slot a(package), b(package);
    nerio::StationRun run;
    run.verify = true;
    run.log = &log;
    ASSERT_TRUE(a.slot.Start(good.server->SlavePath(), run));
    ASSERT_TRUE(b.slot.Start(locked.server->SlavePath(), run));
    ASSERT_TRUE(a.WaitVerdicts(1));
    ASSERT_TRUE(b.WaitVerdicts(1));
    ASSERT_TRUE(good.WaitEnquiry());
    a.slot.Stop();
    b.slot.Stop();

    const SlotView va = a.slot.View(), vb = b.slot.View();
    EXPECT_EQ(va.pass, 1u);
    EXPECT_EQ(va.fail, 0u);
    EXPECT_EQ(vb.pass, 0u);
    EXPECT_EQ(vb.fail, 1u);
    EXPECT_FALSE(vb.lastPass);
    EXPECT_EQ(vb.lastResult, 11);
    // Stopped after its verdict: the verdict stays as the slot's last.
    EXPECT_FALSE(vb.leftInStop);

    const cmdtest::Wire& w = cmdtest::kWires[2];
    const Strings wire = Strings{"ENQ*"} +
                         Folded(cmdtest::ExpectedDownload(w, false, true, kProgramBytes)) +
                         Strings{"ENQ*", "E10 1400 02"};
    EXPECT_EQ(Joined(Folded(good.Requests())), Joined(wire));
    const Strings rx = locked.Requests();
    EXPECT_EQ(std::count(rx.begin(), rx.end(), "E11 805C 40"), 0);

    const auto lines = LogLines(dir / "station.csv");
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> results;
    for (const auto& l : lines) results.push_back(l[3] + " " + l[10] + " " + l[11] + " " + l[12]);
    std::sort(results.begin(), results.end());
    Strings expected = {
        good.server->SlavePath() + " yes 1 This command completed execution!",
        locked.server->SlavePath() + " yes 11 Current PLC has write protection, operation failed!"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(results, expected);
}

// Stop while one slot waits for a PLC that does not answer and another writes: each ends with
// the monitor-header write alone after the cut. The cut download is a failure, logged as
// interrupted, and its running PLC is named as left stopped.
TEST_F(StationSlot, StopWhileWaitingAndWritingSendsOnlyTheMonitorHeader) {
    testsupport::TempDir dir;
    nerio::JobLogFile log;
    std::string reason;
    ASSERT_TRUE(log.Open((dir / "station.csv").string(), reason)) << reason;
    fxsim::Options paced;
    paced.pace = true;  // a download takes seconds: the stop finds it under way
    paced.running = true;
    Plc busy(paced), idle;
    idle.Control("fault silent-after 0");
    Slot a(package), b(package);
    nerio::StationRun run;
    run.log = &log;
    ASSERT_TRUE(a.slot.Start(busy.server->SlavePath(), run));
    ASSERT_TRUE(b.slot.Start(idle.server->SlavePath(), run));
    ASSERT_TRUE(a.WaitFor(
        [](const SlotView& v) { return v.state == SlotState::Writing && v.percent > 0; }));
    ASSERT_TRUE(b.WaitFor([](const SlotView& v) { return v.state == SlotState::Waiting; }));
    const size_t before = busy.Requests().size();
    a.slot.Stop();
    b.slot.Stop();

    const Strings rx = busy.Requests();
    ASSERT_GT(rx.size(), before);
    // At most the frame that was on the wire when the stop came, then the monitor header.
    const Strings after(rx.begin() + static_cast<long>(before), rx.end());
    EXPECT_EQ(after.back(), "E10 1400 02") << ::testing::PrintToString(after);
    EXPECT_LE(after.size(), 2u) << ::testing::PrintToString(after);
    EXPECT_EQ(std::count(rx.begin(), rx.end(), "B"), 0);
    EXPECT_EQ(Folded(idle.Requests()), (Strings{"ENQ*", "E10 1400 02"}));

    const SlotView va = a.slot.View(), vb = b.slot.View();
    EXPECT_EQ(va.fail, 1u);
    EXPECT_EQ(va.lastResult, 0);
    EXPECT_TRUE(va.leftInStop);
    EXPECT_EQ(va.state, SlotState::Fail);
    EXPECT_EQ(vb.pass + vb.fail, 0u);
    EXPECT_EQ(vb.state, SlotState::Idle);

    const auto lines = LogLines(dir / "station.csv");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][3], busy.server->SlavePath());
    EXPECT_EQ(lines[0][8], "24100");
    EXPECT_EQ(lines[0][11], "interrupted");
}

}  // namespace
