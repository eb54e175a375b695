// The station: one job per port, all at once, against simulated PLCs on several ptys; and its
// screen rows on their own.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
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
