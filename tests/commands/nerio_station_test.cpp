// The station: one job per port, all at once, against simulated PLCs on several ptys; and its
// screen rows on their own.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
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
    const std::vector<std::string> lines = Lines(out.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), R"({"state":"end","ok":0,"failed":1})");
    const std::string cut =
        R"({"port":")" + busy.Port() +
        R"(","state":"FAIL","result":130,"text":"interrupted","reason":"interrupted",)"
        R"("model":24100,)";
    EXPECT_EQ(LinesStarting(out.output, cut).size(), 1u) << out.output;
    for (const std::string& port : {busy.Port(), waiting.Port()}) {
        EXPECT_EQ(LinesStarting(out.output, R"({"port":")" + port + R"(","state":"end")").size(),
                  1u)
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
    const std::vector<std::string> lines = Lines(out.output);
    ASSERT_GT(lines.size(), writes + 2) << out.output;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(writes)),
              expected);
    EXPECT_EQ(lines[writes], head + R"("verifying","progress":3})");
    EXPECT_TRUE(std::regex_match(
        lines[lines.size() - 2],
        std::regex(R"(\{"port":")" + plc.Port() +
                   R"(","state":"PASS","result":1,"text":"Download completed!","reason":"[^"]+",)"
                   R"("model":24100,)"
                   R"("bytes":2092,"crc":"0x[0-9A-F]{4}","verified":true,"seconds":\d+\.\d,)"
                   R"("ok":1,"failed":0\})")))
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), R"({"state":"end","ok":1,"failed":0})");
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
