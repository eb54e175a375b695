// The station: one job per port, all at once, against simulated PLCs on several ptys; and its
// screen rows on their own.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/commands/nerio_cli.h"
#include "tests/support/temp_dir.h"
#include "tools/fxsim/fxsim.h"
#include "tools/nerio/screen.h"

namespace {

using namespace clitest;
using cmdtest::Strings;
using cmdtest::operator+;

// A PLC on a pty of its own, as behind one of the station's cables.
struct Plc {
    explicit Plc(fxsim::Options options = {})
        : sim(std::make_unique<fxsim::Simulator>(options)),
          server(std::make_unique<fxsim::PtyServer>(*sim, "")) {
        EXPECT_TRUE(server->Ok()) << server->Error();
    }
    std::string Port() const { return server->SlavePath(); }
    void Control(const std::string& command) { ASSERT_EQ(sim->Control(command), "ok") << command; }
    std::vector<std::string> Requests() const {
        return cmdtest::PlcFixture::Reduced(sim->Transcript());
    }
    bool WaitForRequests(const std::function<bool(const std::vector<std::string>&)>& until,
                         std::chrono::milliseconds limit = cmdtest::kResultWait) const {
        return sim->WaitForTranscript(
            [&](const std::vector<std::string>& lines) {
                return until(cmdtest::PlcFixture::Reduced(lines));
            },
            limit);
    }
    std::unique_ptr<fxsim::Simulator> sim;
    std::unique_ptr<fxsim::PtyServer> server;
};

// The lines of out that start with prefix.
std::vector<std::string> LinesStarting(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& l : Lines(out))
        if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
}

// An event as it was before its format, time and job fields, which each event must carry and
// this checks; the verdict's fields that join it to the log go too.
std::string Bare(const std::string& line) {
    static const std::regex head(
        R"(^\{"format":1,"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d",)");
    static const std::regex job(R"(,"job":"\d{8}T\d{6}-\d+-\d+")");
    static const std::regex start(R"(,"start":"[^"]+")");
    EXPECT_TRUE(std::regex_search(line, head)) << line;
    return std::regex_replace(std::regex_replace(std::regex_replace(line, head, "{"), job, ""),
                              start, "");
}

std::vector<std::string> BareLines(const std::string& out) {
    std::vector<std::string> bare;
    for (const std::string& l : Lines(out)) bare.push_back(Bare(l));
    return bare;
}

// The lines of out that start with prefix.
std::vector<std::string> BareStarting(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& l : BareLines(out))
        if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
}

const char kVerdictTail[] = R"( bytes CRC 0x[0-9A-F]{4} (not )?verified \d+\.\d s)";

// Three cables: a PLC that never answers, a running one that refuses every write with NAK,
// one that is fine. Each gets its verdict; the fine one is done before the silent one has given up,
// and the wire of each is what a lone download sends it.
TEST(NerioStation, SilentRefusingAndFinePlcsEachGetTheirVerdict) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    fxsim::Options running;
    running.running = true;  // stopped for the download, which then fails: left in STOP
    Plc silent, refusing(running), fine;
    silent.Control("fault silent-after 0");
    refusing.Control("fault nak-kind E11");
    RunOptions o;
    o.separateStderr = true;
    Outcome out = RunProgram({"download", "--profile", "fx2n", "--port", silent.Port(), "--port",
                              refusing.Port(), "--port", fine.Port(), (dir / "image.bin").string()},
                             o);

    EXPECT_EQ(out.error, "");
    const std::vector<std::string> verdicts =
        LinesStarting(out.output, "PASS ") + LinesStarting(out.output, "FAIL ");
    ASSERT_EQ(verdicts.size(), 3u) << out.output;
    const std::string timeout = "Download failed: Communication command execution timeout!";
    const std::map<std::string, std::string> expected = {
        {fine.Port(), "PASS " + fine.Port() + " model 24100 2092" + kVerdictTail},
        {silent.Port(), "FAIL " + silent.Port() + " model - 0" + kVerdictTail + ": " + timeout},
        {refusing.Port(), "FAIL " + refusing.Port() + " model 24100 0" + kVerdictTail +
                              ": Download failed: .*; PLC left in STOP"},
    };
    for (const auto& [port, pattern] : expected) {
        const std::string* found = nullptr;
        for (const std::string& v : verdicts)
            if (v.find(" " + port + " ") != std::string::npos) found = &v;
        ASSERT_NE(found, nullptr) << port << "\n" << out.output;
        EXPECT_TRUE(std::regex_match(*found, std::regex(pattern))) << *found << "\n" << pattern;
    }
    const std::vector<std::string> all = Lines(out.output);
    auto at = [&](const std::string& prefix) {
        return std::find_if(all.begin(), all.end(),
                            [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
               all.begin();
    };
    EXPECT_LT(at("PASS " + fine.Port() + " "), at("FAIL " + silent.Port() + " ")) << out.output;
    // Not on a terminal: a line per change of state and per 10 % of progress.
    const std::string tag = fine.Port() + ": ";
    std::vector<std::string> progress;
    for (const std::string& l : LinesStarting(out.output, tag))
        progress.push_back(l.substr(tag.size()));
    EXPECT_EQ(progress,
              (std::vector<std::string>{"stopping", "writing 0%", "writing 12%", "writing 22%",
                                        "writing 32%", "writing 41%", "writing 51%", "writing 60%",
                                        "writing 70%", "writing 80%", "writing 92%", "writing 100%",
                                        "1 downloaded, 0 failed"}));
    EXPECT_NE(out.exit, 0);
    const std::vector<std::string> tally(all.end() - 4, all.end());
    EXPECT_EQ(tally, (std::vector<std::string>{silent.Port() + ": 0 downloaded, 1 failed",
                                               refusing.Port() + ": 0 downloaded, 1 failed",
                                               fine.Port() + ": 1 downloaded, 0 failed",
                                               "total: 1 downloaded, 2 failed"}));

    const cmdtest::Wire& w = cmdtest::kWires[2];
    EXPECT_EQ(fine.Requests(),
              cmdtest::ExpectedDownload(w, false, false, 2000) + Strings{"E10 1400 02"});
    // The refused writes went no further than the parameter block's first frame.
    const std::vector<std::string> refused = refusing.Requests();
    EXPECT_EQ(std::count(refused.begin(), refused.end(), "E11 805C 40"), 0);
}

// Ctrl-C during a shift: a port in the middle of a download and one waiting for its PLC. Each
// ends with its monitor-header write and nothing after it; the download cut short is a FAIL
// and the exit status says so.
TEST(NerioStation, InterruptEndsEveryPortWithTheMonitorHeaderAndTheTally) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    fxsim::Options paced;
    paced.pace = true;  // a download takes seconds: the interrupt finds it under way
    Plc busy(paced), waiting;
    waiting.Control("fault silent-after 0");
    RunOptions o;
    o.separateStderr = true;
    Process nerio({"download", "--repeat", "--profile", "fx2n", "--port", busy.Port(), "--port",
                   waiting.Port(), "--json", (dir / "image.bin").string()},
                  o);
    ASSERT_TRUE(WaitForRequest(busy, "E11 80"));
    ASSERT_TRUE(WaitForRequest(waiting, "ENQ", 4));
    nerio.Signal(SIGINT);
    Outcome out = nerio.Finish();

    EXPECT_EQ(out.exit, 130) << out.output << out.error;
    for (Plc* plc : {&busy, &waiting}) {
        const std::vector<std::string> rx = plc->Requests();
        ASSERT_FALSE(rx.empty());
        EXPECT_EQ(rx.back(), "E10 1400 02") << ::testing::PrintToString(rx);
        EXPECT_EQ(std::count(rx.begin(), rx.end(), "E10 1400 02"), 1);
    }
    const std::vector<std::string> lines = BareLines(out.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), R"({"state":"end","ok":0,"failed":1})");
    const std::string cut =
        R"({"port":")" + busy.Port() +
        R"(","state":"FAIL","result":130,"text":"interrupted","reason":"interrupted",)"
        R"("model":24100,)";
    EXPECT_EQ(BareStarting(out.output, cut).size(), 1u) << out.output;
    for (const std::string& port : {busy.Port(), waiting.Port()}) {
        EXPECT_EQ(BareStarting(out.output, R"({"port":")" + port + R"(","state":"end")").size(), 1u)
            << out.output;
    }
}

// --json for a line's MES: every event of a download with verify, in order.
TEST(NerioStation, JsonGivesEveryEventOfOnePort) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    Plc plc;
    RunOptions o;
    o.separateStderr = true;
    Outcome out = RunProgram({"download", "--profile", "fx2n", "--port", plc.Port(), "--verify",
                              "--json", (dir / "image.bin").string()},
                             o);
    EXPECT_EQ(out.exit, 0) << out.error;
    const std::string head = R"({"port":")" + plc.Port() + R"(","state":)";
    std::vector<std::string> expected = {head + R"("stopping"})",
                                         head + R"("writing","progress":0})"};
    for (int p : {3,  6,  9,  12, 16, 19, 22, 25, 28, 32, 35, 38, 41, 44, 48, 51,
                  54, 57, 60, 64, 67, 70, 73, 76, 80, 83, 86, 89, 92, 96, 99, 100}) {
        expected.push_back(head + R"("writing","progress":)" + std::to_string(p) + "}");
    }
    const size_t writes = expected.size();
    const std::vector<std::string> lines = BareLines(out.output);
    ASSERT_GT(lines.size(), writes + 3) << out.output;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(writes)),
              expected);
    EXPECT_EQ(lines[writes], head + R"("verifying","progress":3})");
    EXPECT_TRUE(std::regex_match(
        lines[lines.size() - 3],
        std::regex(R"(\{"port":")" + plc.Port() +
                   R"(","state":"PASS","result":1,"text":"Download completed!","reason":"[^"]+",)"
                   R"("model":24100,)"
                   R"("bytes":2092,"crc":"0x[0-9A-F]{4}","verified":true,"seconds":\d+\.\d,)"
                   R"("ok":1,"failed":0\})")))
        << lines[lines.size() - 3];
    // Without --repeat too, the port's own end, then the total.
    EXPECT_EQ(lines[lines.size() - 2], head + R"("end","ok":1,"failed":0})");
    EXPECT_EQ(lines.back(), R"({"state":"end","ok":1,"failed":0})");
    // One job: every event of it carries the same id.
    std::set<std::string> jobs;
    const std::regex job(R"x("job":"([^"]+)")x");
    for (const std::string& l : Lines(out.output)) {
        std::smatch m;
        if (std::regex_search(l, m, job)) jobs.insert(m[1]);
    }
    EXPECT_EQ(jobs.size(), 1u) << out.output;
}

// The log's lines as column name to value (no field of these tests holds a comma).
std::vector<std::map<std::string, std::string>> LogLines(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
    const std::vector<std::string> lines = Lines(std::string(bytes.begin(), bytes.end()));
    auto split = [](const std::string& line) {
        std::vector<std::string> f(1);
        for (char c : line) {
            if (c == ',') {
                f.emplace_back();
            } else {
                f.back().push_back(c);
            }
        }
        return f;
    };
    std::vector<std::map<std::string, std::string>> out;
    if (lines.empty()) return out;
    const std::vector<std::string> names = split(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = split(lines[i]);
        EXPECT_EQ(f.size(), names.size()) << lines[i];
        std::map<std::string, std::string> l;
        for (size_t c = 0; c < names.size() && c < f.size(); ++c) l[names[c]] = f[c];
        out.push_back(l);
    }
    return out;
}

std::multiset<std::string> Column(const std::vector<std::map<std::string, std::string>>& log,
                                  const std::string& name) {
    std::multiset<std::string> values;
    for (const auto& l : log) values.insert(l.at(name));
    return values;
}

// --serials across a station without --repeat: each job that starts takes the next number,
// a port that never opens included (its number is not given again); the next run goes on
// after the log's numbers, a port without one is told so, and a third run is refused.
TEST(NerioStation, SerialsGoOneAJobInTheListsOrderAndNeverTwice) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    const std::string serials = "\xEF\xBB\xBFSN-1\r\nSN-2\n\n  SN-3 \nSN-4\n";
    testsupport::WriteBytes(dir / "serials.txt",
                            std::vector<uint8_t>(serials.begin(), serials.end()));
    const std::string absent = (dir / "ttyUSB-gone").string();
    Plc one, two;
    RunOptions o;
    o.separateStderr = true;
    const Strings common = {"download",
                            "--profile",
                            "fx2n",
                            "--serials",
                            (dir / "serials.txt").string(),
                            "--log",
                            (dir / "log.csv").string(),
                            "--operator",
                            "Ana"};
    Outcome first = RunProgram(common + Strings{"--port", one.Port(), "--port", absent, "--port",
                                                two.Port(), (dir / "image.bin").string()},
                               o);
    EXPECT_EQ(first.exit, 4) << first.output << first.error;
    EXPECT_EQ(first.error, "nerio: serial numbers from " + (dir / "serials.txt").string() +
                               ": SN-1 next, 4 left\n");
    std::vector<std::map<std::string, std::string>> log = LogLines(dir / "log.csv");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(Column(log, "serial"), (std::multiset<std::string>{"SN-1", "SN-2", "SN-3"}));
    EXPECT_EQ(Column(log, "operator"), (std::multiset<std::string>{"Ana", "Ana", "Ana"}));
    // Each verdict line names its number, as the log does for its port.
    for (const auto& l : log) {
        const std::string state = l.at("result") == "1" ? "PASS " : "FAIL ";
        EXPECT_EQ(LinesStarting(first.output,
                                state + l.at("port") + " serial " + l.at("serial") + " model ")
                      .size(),
                  1u)
            << first.output;
    }

    Outcome second = RunProgram(
        common + Strings{"--port", one.Port(), "--port", two.Port(), (dir / "image.bin").string()},
        o);
    EXPECT_EQ(second.exit, 0) << second.output << second.error;
    log = LogLines(dir / "log.csv");
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].at("serial"), "SN-4");
    const std::string other = log[3].at("port") == one.Port() ? two.Port() : one.Port();
    EXPECT_EQ(LinesStarting(second.output, other + ": no serial number left").size(), 1u)
        << second.output;
    EXPECT_EQ(LinesStarting(second.output, "total: 1 downloaded, 0 failed").size(), 1u);

    Outcome third = RunProgram(
        common + Strings{"--port", one.Port(), "--port", two.Port(), (dir / "image.bin").string()},
        o);
    testsupport::ExpectCommandLine(third, "nerio", 64, "",
                                   "nerio: --serials " + (dir / "serials.txt").string() +
                                       ": every number is used, up to SN-4 in " +
                                       (dir / "log.csv").string() + "\n");
    EXPECT_EQ(LogLines(dir / "log.csv").size(), 4u);
}

// Line mode on two ports with one number left: one port's job takes it, the other is told
// there is none, and the station ends by itself once that job is done. Its events and its
// log line carry one job id, the number and the operator.
TEST(NerioStation, LastSerialEndsTheShiftWhenItsJobIsDone) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    testsupport::WriteBytes(dir / "serials.txt", {'S', 'N', '-', '9', '\n'});
    Plc one, two;
    RunOptions o;
    o.separateStderr = true;
    Outcome out =
        RunProgram({"download", "--repeat", "--json", "--profile", "fx2n", "--port", one.Port(),
                    "--port", two.Port(), "--serials", (dir / "serials.txt").string(), "--log",
                    (dir / "log.csv").string(), "--operator", "Ana", (dir / "image.bin").string()},
                   o);

    EXPECT_EQ(out.exit, 0) << out.output << out.error;
    const std::vector<std::map<std::string, std::string>> log = LogLines(dir / "log.csv");
    ASSERT_EQ(log.size(), 1u);
    const std::string port = log[0].at("port");
    const std::string other = port == one.Port() ? two.Port() : one.Port();
    EXPECT_EQ((Strings{log[0].at("serial"), log[0].at("operator"), log[0].at("result")}),
              (Strings{"SN-9", "Ana", "1"}));
    const std::string job = log[0].at("job");
    std::vector<std::string> own;
    for (const std::string& l : Lines(out.output))
        if (l.find(R"("port":")" + port + R"(")") != std::string::npos) own.push_back(l);
    ASSERT_GE(own.size(), 5u) << out.output;
    // waiting, the job's events each with its id, the verdict, then no number left and the end.
    EXPECT_EQ(Bare(own.front()), R"({"port":")" + port + R"(","state":"waiting"})");
    const size_t pass = own.size() - 3;
    for (size_t i = 1; i <= pass; ++i) {
        EXPECT_NE(own[i].find(R"("job":")" + job + R"(")"), std::string::npos) << own[i];
    }
    EXPECT_EQ(Bare(own[1]), R"({"port":")" + port + R"(","state":"stopping","serial":"SN-9"})");
    const std::string verdict = Bare(own[pass]);
    EXPECT_NE(verdict.find(R"("state":"PASS")"), std::string::npos) << verdict;
    EXPECT_NE(verdict.find(R"(,"unit":1,"serial":"SN-9","operator":"Ana")"), std::string::npos)
        << verdict;
    EXPECT_NE(own[pass].find(R"("start":")" + log[0].at("time") + R"(")"), std::string::npos)
        << own[pass];
    EXPECT_EQ(Bare(own[pass + 1]), R"({"port":")" + port + R"(","state":"used-up"})");
    EXPECT_EQ(Bare(own.back()), R"({"port":")" + port + R"(","state":"end","ok":1,"failed":0})");
    const std::vector<std::string> lines = BareLines(out.output);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), R"({"port":")" + other + R"(","state":"used-up"})"),
        1)
        << out.output;
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         R"({"port":")" + other + R"(","state":"end","ok":0,"failed":0})"),
              1)
        << out.output;
    EXPECT_EQ(lines.back(), R"({"state":"end","ok":1,"failed":0})");
    // The port without a number sent its PLC nothing but enquiries and the monitor header.
    Plc& idle = other == one.Port() ? one : two;
    for (const std::string& r : idle.Requests()) EXPECT_TRUE(r == "ENQ" || r == "E10 1400 02") << r;
}

// A port that does not open has no "stopping" before its FAIL; without --repeat each port
// still ends with its own end event.
TEST(NerioStation, AbsentPortGoesStraightToItsVerdict) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    const std::string absent = (dir / "ttyUSB-gone").string();
    RunOptions o;
    o.separateStderr = true;
    Outcome out = RunProgram(
        {"download", "--json", "--profile", "fx2n", "--port", absent, (dir / "image.bin").string()},
        o);
    EXPECT_EQ(out.exit, 4) << out.error;
    const std::vector<std::string> lines = BareLines(out.output);
    ASSERT_EQ(lines.size(), 3u) << out.output;
    EXPECT_EQ(lines[0].rfind(R"({"port":")" + absent + R"(","state":"FAIL","result":4,)", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1], R"({"port":")" + absent + R"(","state":"end","ok":0,"failed":1})");
    EXPECT_EQ(lines[2], R"({"state":"end","ok":0,"failed":1})");
}

// The fields of a log line that quotes none.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char ch : line) {
        if (ch == ',') {
            fields.emplace_back();
        } else {
            fields.back() += ch;
        }
    }
    return fields;
}

// Until the PLC's job has ended and line mode waits for it to be unplugged: an ENQ after the
// job's closing 'B'.
bool WaitForJobEnd(const Plc& plc) {
    return plc.WaitForRequests([](const std::vector<std::string>& rx) {
        const auto b = std::find(rx.begin(), rx.end(), "B");
        return b != rx.end() && std::find(b, rx.end(), "ENQ") != rx.end();
    });
}

// The tag a pty's path gets in a dump's name: /dev/pts/3 gives pts_3.
std::string PtyTag(const std::string& port) {
    return Replace(port.substr(std::string("/dev/").size()), "/", "_");
}

struct DumpCase {
    const char* name;
    bool json;
};

const DumpCase kDumpCases[] = {{"VerdictLines", false}, {"JsonEvents", true}};

class NerioStationDumps : public ::testing::TestWithParam<DumpCase> {};

// Two ports whose read-back differs: each failed compare leaves its own pair of dumps in
// --dump-dir, named after the port and the unit the log gave the job, and the verdict (or the
// JSON event) names them.
TEST_P(NerioStationDumps, EachFailedCompareKeepsItsOwnPair) {
    const DumpCase& c = GetParam();
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    std::filesystem::create_directory(dir / "dumps");
    Plc a, b;
    RunOptions o;
    o.separateStderr = true;
    std::vector<std::string> args = {"download",
                                     "--verify",
                                     "--profile",
                                     "fx2n",
                                     "--port",
                                     a.Port(),
                                     "--port",
                                     b.Port(),
                                     "--dump-dir",
                                     (dir / "dumps").string(),
                                     "--log",
                                     (dir / "log.csv").string(),
                                     (dir / "image.bin").string()};
    if (c.json) args.insert(args.begin() + 1, "--json");
    // A cell that stores what is written inverted: only the read-back finds it, whatever the
    // machine's load.
    for (Plc* plc : {&a, &b}) plc->Control("fault badcell 80C0");
    Process nerio(args, o);
    Outcome out = nerio.Finish();
    EXPECT_EQ(out.exit, 6) << out.output << out.error;

    // The log's unit of each port's job.
    const std::vector<uint8_t> log = testsupport::ReadBytes(dir / "log.csv");
    std::map<std::string, std::string> unit;
    const std::vector<std::string> logged = Lines(std::string(log.begin(), log.end()));
    ASSERT_EQ(logged.size(), 3u);
    const std::vector<std::string> header = Fields(logged[0]);
    const size_t portAt = std::find(header.begin(), header.end(), "port") - header.begin();
    const size_t unitAt = std::find(header.begin(), header.end(), "unit") - header.begin();
    for (size_t i = 1; i < logged.size(); ++i) {
        const std::vector<std::string> f = Fields(logged[i]);
        ASSERT_GT(f.size(), std::max(portAt, unitAt)) << logged[i];
        unit[f[portAt]] = f[unitAt];
    }
    ASSERT_EQ(unit.size(), 2u);
    for (Plc* plc : {&a, &b}) {
        const std::string name = PtyTag(plc->Port()) + "-" + unit[plc->Port()] + ".xbin";
        const std::string plcDump = (dir / "dumps" / ("RamPlc-" + name)).string();
        const std::string prjDump = (dir / "dumps" / ("RamPrj-" + name)).string();
        // The profile's whole program area: as the PLC holds it, and the image's program.
        const std::vector<uint8_t> plcBytes = testsupport::ReadBytes(plcDump);
        const std::vector<uint8_t> prjBytes = testsupport::ReadBytes(prjDump);
        ASSERT_GE(plcBytes.size(), 2000u) << plcDump;
        ASSERT_GE(prjBytes.size(), 2000u) << prjDump;
        EXPECT_EQ(std::vector<uint8_t>(plcBytes.begin(), plcBytes.begin() + 2000),
                  plc->sim->Peek(0x805C, 2000));
        const std::vector<uint8_t> image = MemoryImage();
        EXPECT_EQ(std::vector<uint8_t>(prjBytes.begin(), prjBytes.begin() + 2000),
                  std::vector<uint8_t>(image.begin() + 92, image.end()));
        if (c.json) {
            EXPECT_NE(out.output.find(R"("dump_plc":")" + plcDump + R"(","dump_project":")" +
                                      prjDump + R"(")"),
                      std::string::npos)
                << out.output;
            continue;
        }
        // The verdict, then its dumps.
        const std::vector<std::string> all = Lines(out.output);
        const auto verdict = std::find_if(all.begin(), all.end(), [&](const std::string& l) {
            return l.rfind("FAIL " + plc->Port() + " ", 0) == 0;
        });
        ASSERT_TRUE(verdict != all.end() && all.end() - verdict > 2) << out.output;
        EXPECT_TRUE(
            std::regex_search(*verdict, std::regex(": Download failed: Compare file failed!$")))
            << *verdict;
        EXPECT_EQ(*(verdict + 1), "dump: " + plcDump);
        EXPECT_EQ(*(verdict + 2), "dump: " + prjDump);
    }
    // Nothing under the single job's names, nothing left under a working name.
    size_t files = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir / "dumps")) {
        (void)f;
        ++files;
    }
    EXPECT_EQ(files, 4u);
}

INSTANTIATE_TEST_SUITE_P(Modes, NerioStationDumps, ::testing::ValuesIn(kDumpCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The exit status is the failure that came last in time, not the one of the last port named:
// the first port's PLC is plugged in only after the second port's has failed.
TEST(NerioStation, ExitStatusIsTheLastFailureInTime) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    fxsim::Options otherFamily;
    otherFamily.model = 26100;  // an FX1N on an FX2N line: 10
    Plc later, first(otherFamily);
    later.Control("fault silent-after 0");  // no PLC on its cable yet
    RunOptions o;
    o.separateStderr = true;
    Process nerio({"download", "--repeat", "--profile", "fx2n", "--port", later.Port(), "--port",
                   first.Port(), (dir / "image.bin").string()},
                  o);
    // Unplugged after its verdict: the station says the port waits again.
    ASSERT_TRUE(WaitForJobEnd(first));
    first.Control("fault silent-after 0");
    ASSERT_TRUE(nerio.WaitForLine(first.Port() + ": waiting", 2));
    later.Control("set d8003 10");  // write-protected: 11
    later.Control("fault clear");
    ASSERT_TRUE(WaitForJobEnd(later));
    later.Control("fault silent-after 0");
    ASSERT_TRUE(nerio.WaitForLine(later.Port() + ": waiting", 2));
    nerio.Signal(SIGINT);
    Outcome out = nerio.Finish();

    EXPECT_EQ(out.exit, 11) << out.output << out.error;
    EXPECT_EQ(LinesStarting(out.output, "FAIL " + first.Port() + " ").size(), 1u) << out.output;
    EXPECT_EQ(LinesStarting(out.output, "FAIL " + later.Port() + " ").size(), 1u) << out.output;
}

// Ctrl-C in the middle of a running PLC's download: the verdict says the PLC was left in STOP.
TEST(NerioStation, InterruptedVerdictSaysThePlcWasLeftInStop) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    fxsim::Options paced;
    paced.pace = true;
    paced.running = true;
    Plc busy(paced), idle;
    RunOptions o;
    o.separateStderr = true;
    for (bool json : {false, true}) {
        busy.Control("reset");
        busy.Control("set running 1");
        std::vector<std::string> args = {
            "download",  "--profile", "fx2n",      "--port",
            busy.Port(), "--port",    idle.Port(), (dir / "image.bin").string()};
        if (json) args.insert(args.begin() + 1, "--json");
        busy.sim->ClearTranscript();
        Process nerio(args, o);
        ASSERT_TRUE(WaitForRequest(busy, "E11 80"));
        nerio.Signal(SIGINT);
        Outcome out = nerio.Finish();
        EXPECT_EQ(out.exit, 130) << out.output << out.error;
        if (json) {
            EXPECT_EQ(BareStarting(out.output, R"({"port":")" + busy.Port() +
                                                   R"(","state":"FAIL","result":130,)")
                          .size(),
                      1u)
                << out.output;
            EXPECT_NE(out.output.find(R"("plc":"STOP")"), std::string::npos) << out.output;
        } else {
            const std::vector<std::string> verdict =
                LinesStarting(out.output, "FAIL " + busy.Port() + " ");
            ASSERT_EQ(verdict.size(), 1u) << out.output;
            EXPECT_TRUE(
                std::regex_search(verdict[0], std::regex(": interrupted; PLC left in STOP$")))
                << verdict[0];
        }
    }
}

// Under zh_CN the operator reads no English: the verdict, the reason, the PLC left stopped, the
// tally. The port, the model word and the CRC stay as they are.
TEST(NerioStation, ChineseVerdictsAndTally) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    fxsim::Options running;
    running.running = true;
    Plc refusing(running), fine;
    refusing.Control("fault nak-kind E11");
    RunOptions o;
    o.separateStderr = true;
    o.lang = "zh_CN.UTF-8";
    Outcome out = RunProgram({"download", "--profile", "fx2n", "--port", refusing.Port(), "--port",
                              fine.Port(), (dir / "image.bin").string()},
                             o);
    EXPECT_NE(out.exit, 0);
    const std::vector<std::string> pass = LinesStarting(out.output, "通过 " + fine.Port() + " ");
    ASSERT_EQ(pass.size(), 1u) << out.output;
    EXPECT_TRUE(std::regex_match(
        pass[0], std::regex("通过 " + fine.Port() +
                            R"( 型号 24100 2092 字节 CRC 0x[0-9A-F]{4} 未校验 \d+\.\d 秒)")))
        << pass[0];
    const std::vector<std::string> fail =
        LinesStarting(out.output, "失败 " + refusing.Port() + " ");
    ASSERT_EQ(fail.size(), 1u) << out.output;
    EXPECT_TRUE(std::regex_match(
        fail[0],
        std::regex(
            "失败 " + refusing.Port() +
            R"( 型号 24100 0 字节 CRC 0x[0-9A-F]{4} 未校验 \d+\.\d 秒：下载失败：.*！；PLC 停在停止状态)")))
        << fail[0];
    const std::vector<std::string> all = Lines(out.output);
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
              (std::vector<std::string>{refusing.Port() + "：下载 0 台，失败 1 台",
                                        fine.Port() + "：下载 1 台，失败 0 台",
                                        "合计：下载 1 台，失败 1 台"}));
    EXPECT_TRUE(std::regex_search(out.output, std::regex(fine.Port() + ": 写入 100%")))
        << out.output;
}

// A verdict's detail at a narrow terminal: wrapped at spaces, or between characters where a
// line has none, and nothing is cut away.
TEST(NerioStationScreen, DetailsWrapWithoutLosingAWord) {
    struct Case {
        std::string text;
        size_t width;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"  PLC left in STOP; Download failed: Communication command execution timeout!",
         40,
         {"  PLC left in STOP; Download failed:", "  Communication command execution",
          "  timeout!"}},
        {"  dump: /var/tmp/dumps/RamPlc-serial_by-path_pci-0000_00_14.0-usb-0_2_1.0-port0-17.xbin",
         40,
         {"  dump:", "    /var/tmp/dumps/RamPlc-serial_by-path",
          "    _pci-0000_00_14.0-usb-0_2_1.0-port0-", "    17.xbin"}},
        {"  PLC 停在停止状态；下载失败：通讯命令执行超时！",
         20,
         {"  PLC 停在停止状态；", "  下载失败：通讯命令", "  执行超时！"}},
        {"short", 80, {"short"}},
    };
    for (const Case& c : cases) {
        const std::string indent = c.text.rfind("  dump", 0) == 0 ? "    " : "  ";
        const std::vector<std::string> lines = nerio::Wrap(c.text, c.width, indent);
        EXPECT_EQ(lines, c.lines) << c.text;
        for (const std::string& l : lines) EXPECT_LE(nerio::DisplayWidth(l), c.width) << l;
    }
}

// Rows in Chinese: the states and the counts translated, the columns still within the width;
// the last result is short.
TEST(NerioStationScreen, ChineseRowsFitTheTerminal) {
    nerio::PortRow row{"/dev/ttyUSB0", "verifying", 42, 3, 1, "失败 超时", kChineseOffset};
    EXPECT_EQ(nerio::RenderRow(row, 12, 80),
              "/dev/ttyUSB0 校验      [########............]  42% 通过 3 失败 1 失败 超时");
    for (int columns : {20, 40, 60, 80}) {
        EXPECT_LT(nerio::DisplayWidth(nerio::RenderRow(row, 12, columns)),
                  static_cast<size_t>(columns));
    }
}

// A row never reaches the terminal's last column, whatever the width, the port's name and the
// language of the last result; a wide enough one shows every part.
TEST(NerioStationScreen, RowsFitTheTerminal) {
    const std::vector<nerio::PortRow> rows = {
        {"/dev/ttyUSB0", "writing", 42, 3, 1, "Download completed!"},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.4:1.0-port0", "verifying", 100, 120, 7,
         "Download failed: Communication command execution timeout!"},
        {"/dev/ttyUSB1", "FAIL", 0, 0, 1, "下载失败：通讯命令执行超时！"},
    };
    for (int columns : {20, 40, 60, 79, 80, 132}) {
        size_t bar = nerio::kOwnBar;
        for (const nerio::PortRow& row : rows) {
            const std::string line = nerio::RenderRow(row, 16, columns);
            EXPECT_LT(nerio::DisplayWidth(line), static_cast<size_t>(columns))
                << columns << ": " << line;
            bar = std::min(bar, nerio::BarWidth(row, 16, columns));
        }
        // With the bar they share, the percentages stand in one column.
        std::vector<size_t> at;
        for (const nerio::PortRow& row : rows) {
            const std::string line = nerio::RenderRow(row, 16, columns, bar);
            EXPECT_LT(nerio::DisplayWidth(line), static_cast<size_t>(columns)) << line;
            if (columns >= 60) at.push_back(line.find('%'));
        }
        EXPECT_TRUE(at.empty() || std::count(at.begin(), at.end(), at[0]) == 3) << columns;
    }
    EXPECT_EQ(nerio::RenderRow(rows[0], 12, 132),
              "/dev/ttyUSB0 writing   [########............]  42% ok 3 fail 1 Download completed!");
    EXPECT_EQ(nerio::DisplayWidth("下载 ok"), 7u);
    EXPECT_EQ(nerio::Fit("下载失败", 5), "下载");
}

}  // namespace
