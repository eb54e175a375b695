// nerio's line mode and its job log, against the simulated PLC: a job per PLC plugged in, the
// tally at the interrupt, one log line per job.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "package/package.h"
#include "res/version.h"
#include "tests/commands/nerio_cli.h"
#include "tests/commands/plc_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/nerio-pack/pack.h"

namespace {

using namespace clitest;
using cmdtest::Strings;
using cmdtest::operator+;

// ---- line mode and the log ----

struct LogLine {
    std::string time, port, profile, model, crc, result, seconds;
    std::map<std::string, std::string> all;  // every column by its name
};

// Splits a CSV line, quotes undone.
std::vector<std::string> CsvSplit(const std::string& line) {
    std::vector<std::string> f(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            f.back() += c;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            f.emplace_back();
        } else {
            f.back() += c;
        }
    }
    return f;
}

std::vector<LogLine> ReadLog(const std::filesystem::path& path, std::string& header) {
    std::vector<LogLine> out;
    std::ifstream in(path);
    std::getline(in, header);
    const std::vector<std::string> names = CsvSplit(header);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f = CsvSplit(line);
        EXPECT_EQ(f.size(), names.size()) << line;
        f.resize(names.size());
        LogLine l;
        for (size_t i = 0; i < names.size(); ++i) l.all[names[i]] = f[i];
        l.time = l.all["time"];
        l.port = l.all["port"];
        l.profile = l.all["profile"];
        l.model = l.all["model"];
        l.crc = l.all["program_crc"];
        l.result = l.all["result"];
        l.seconds = l.all["seconds"];
        out.push_back(l);
    }
    return out;
}

const char kLogHeader[] =
    "time,station,operator,port,command,image,package_crc,profile,model,program_crc,verify,"
    "result,result_text,seconds,version,unit,serial,job";

// The CRC-16 of the program bytes the memory image carries, as the log writes it.
std::string ProgramCrc() {
    std::vector<uint8_t> image = MemoryImage();
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", ImageChecksum(image.size() - 92, image.data() + 92));
    return text;
}

void ExpectStampAndDuration(const LogLine& l) {
    EXPECT_TRUE(
        std::regex_match(l.time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << l.time;
    EXPECT_TRUE(std::regex_match(l.seconds, std::regex(R"(\d+\.\d)"))) << l.seconds;
}

class NerioLineMode : public ::testing::Test, public cmdtest::PlcFixture {
  protected:
    void TearDown() override { StopPlc(); }
    void Control(const std::string& command) { ASSERT_EQ(sim->Control(command), "ok") << command; }
};

// Two PLCs one after the other: the second is of another family. Unplugging is the
// simulator falling silent; plugging the next one in is its fault cleared.
TEST_F(NerioLineMode, TwoPlcsThenInterruptGivesTallyLogAndWire) {
    testsupport::TempDir dir;
    StartPlcWithImage(*this, kProfileFX2N, fxsim::Options{}, dir.path());
    const std::string port = server->SlavePath();
    RunOptions o;
    o.separateStderr = true;
    Process nerio({"download", "--repeat", "--profile", "fx2n", "--port", port, "--log",
                   (dir / "log.csv").string(), (dir / "image.bin").string()},
                  o);
    const std::string waiting = "Waiting for a PLC on " + port + "...";
    const std::string unplug = "Waiting for the PLC to be disconnected...";

    ASSERT_TRUE(nerio.WaitForLine("Download completed!"));
    ASSERT_TRUE(nerio.WaitForLine(unplug));
    Control("fault silent-after 0");
    ASSERT_TRUE(nerio.WaitForLine(waiting, 2));
    Control("set model 26100");
    Control("fault clear");
    ASSERT_TRUE(nerio.WaitForLine(
        "Download failed: The current PLC model is inconsistent with the software!"));
    ASSERT_TRUE(nerio.WaitForLine(unplug, 2));
    nerio.Signal(SIGINT);
    Outcome out = nerio.Finish();

    EXPECT_EQ(out.exit, 10) << out.output << out.error;
    EXPECT_EQ(out.LastLine(), "1 downloaded, 1 failed");
    EXPECT_EQ(out.error, "");

    // ENQs while waiting, each download as a single one sends it, the monitor header at the end.
    const cmdtest::Wire& w = cmdtest::kWires[2];
    std::vector<std::string> rx = Requests();
    size_t at = 0;
    auto enquiries = [&](size_t least) {
        size_t n = 0;
        for (; at < rx.size() && rx[at] == "ENQ"; ++at) ++n;
        return n >= least;
    };
    auto then = [&](const Strings& part) {
        bool ok = at + part.size() <= rx.size() &&
                  std::equal(part.begin(), part.end(), rx.begin() + static_cast<long>(at));
        at += part.size();
        return ok;
    };
    bool matches = enquiries(1) && then(cmdtest::ExpectedDownload(w, false, false, 2000)) &&
                   enquiries(1) && then({w.runRead, "ENQ", w.runRead, cmdtest::kModelRead, "B"}) &&
                   enquiries(0) && then({"E10 1400 02"}) && at == rx.size();
    EXPECT_TRUE(matches) << ::testing::PrintToString(rx);

    std::string header;
    std::vector<LogLine> log = ReadLog(dir / "log.csv", header);
    EXPECT_EQ(header, kLogHeader);
    ASSERT_EQ(log.size(), 2u);
    const std::string crc = ProgramCrc();
    const std::vector<std::vector<std::string>> expected = {{port, "fx2n", "24100", crc, "1"},
                                                            {port, "fx2n", "26100", crc, "10"}};
    for (size_t i = 0; i < log.size(); ++i) {
        const LogLine& l = log[i];
        EXPECT_EQ((std::vector<std::string>{l.port, l.profile, l.model, l.crc, l.result}),
                  expected[i]);
        ExpectStampAndDuration(l);
    }
}

// The log takes the model word from what the job read: the wire is the same with and without
// it. One header, then one line per job, whatever the job.
TEST_F(NerioLineMode, LogAddsALinePerJobAndNotAFrame) {
    testsupport::TempDir dir;
    StartPlcWithImage(*this, kProfileFX2N, fxsim::Options{}, dir.path());
    const std::string port = server->SlavePath();
    const std::string log = (dir / "log.csv").string();
    const std::string image = (dir / "image.bin").string();

    ASSERT_EQ(RunNerio({"download", "--profile", "fx2n", "--port", port, image}, "C").exit, 0);
    std::vector<std::string> without = Requests();
    EXPECT_EQ(without, cmdtest::ExpectedDownload(cmdtest::kWires[2], false, false, 2000) +
                           Strings{"E10 1400 02"});
    Control("reset");
    ASSERT_EQ(
        RunNerio({"download", "--profile", "fx2n", "--port", port, "--log", log, image}, "C").exit,
        0);
    EXPECT_EQ(Requests(), without);

    EXPECT_EQ(RunNerio({"info", "--profile", "fx2n", "--port", port, "--log", log}, "C").exit, 0);
    EXPECT_EQ(RunNerio({"download", "--profile", "fx2n", "--port", "/nonexistent/ttyNERIO", "--log",
                        log, image},
                       "C")
                  .exit,
              4);

    std::string header;
    std::vector<LogLine> lines = ReadLog(log, header);
    EXPECT_EQ(header, kLogHeader);
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<std::vector<std::string>> expected = {
        {port, "fx2n", "24100", ProgramCrc(), "1"},
        {port, "fx2n", "24100", "", "1"},
        {"/nonexistent/ttyNERIO", "fx2n", "", ProgramCrc(), "4"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        const LogLine& l = lines[i];
        EXPECT_EQ((std::vector<std::string>{l.port, l.profile, l.model, l.crc, l.result}),
                  expected[i])
            << i;
        ExpectStampAndDuration(l);
    }
}

// ---- the traceability columns ----

// "checksum:     stored 0x1234, ..." as nerio-pack --check prints it: the stored one.
std::string PackCheckCrc(const std::string& path) {
    RunOptions o;
    o.program = NERIO_PACK_PROGRAM;
    Outcome out = RunProgram({"--check", path}, o);
    for (const std::string& line : Lines(out.output)) {
        if (line.rfind("checksum:", 0) == 0) return line.substr(line.find("0x"), 6);
    }
    return "?";
}

// Each command's line: what it was, on what, by whom, and its running unit number. The
// operator's comma survives the CSV quoting; a sealed image carries nerio-pack's checksum.
TEST_F(NerioLineMode, EachCommandLogsItsColumns) {
    testsupport::TempDir dir;
    StartPlcWithImage(*this, kProfileFX1S, fxsim::Options{}, dir.path());
    const std::string port = server->SlavePath();
    const std::string log = (dir / "log.csv").string();
    testsupport::WriteBytes(
        dir / "Nerio1S.exe",
        pack::Seal(FakeDownloader(kProfileFX1S), MemoryImage(), kProfileFX1S, "image.bin"));
    const Strings who = {"--log", log, "--operator", "Li, Wei \"2\"", "--serial", "SN-0042"};
    struct Job {
        Strings args;
        int exit;
    };
    const Job jobs[] = {
        {{"download", "--verify", "--port", port, (dir / "Nerio1S.exe").string()}, 0},
        {{"verify", "--profile", "fx1s", "--port", port, (dir / "image.bin").string()}, 0},
        {{"read", "--profile", "fx1s", "--port", port, "--out", (dir / "back.bin").string()}, 0},
        {{"clear", "--profile", "fx1s", "--port", port}, 0},
        {{"info", "--profile", "fx1s", "--port", "/nonexistent/ttyNERIO"}, 4},
    };
    for (const Job& j : jobs) {
        Outcome out = RunNerio(j.args + who, "zh_CN.UTF-8");
        EXPECT_EQ(out.exit, j.exit) << out.output;
    }

    std::string header;
    std::vector<LogLine> lines = ReadLog(log, header);
    EXPECT_EQ(header, kLogHeader);
    ASSERT_EQ(lines.size(), 5u);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string crc = ProgramCrc();
    const std::string done = "This command completed execution!";
    // command, image, package_crc, model, program_crc, verify, result, result_text, unit
    const std::vector<Strings> expected = {
        {"download", "Nerio1S.exe", PackCheckCrc((dir / "Nerio1S.exe").string()), "22100", crc,
         "yes", "1", done, "1"},
        {"verify", "image.bin", "", "22100", crc, "yes", "1", done, "2"},
        {"read", "", "", "22100", crc, "no", "1", done, "3"},
        {"clear", "", "", "", "", "no", "1", done, "4"},
        {"info", "", "", "", "", "no", "4", "Serial port not opened!", "5"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::map<std::string, std::string>& l = lines[i].all;
        EXPECT_EQ((Strings{l["command"], l["image"], l["package_crc"], l["model"], l["program_crc"],
                           l["verify"], l["result"], l["result_text"], l["unit"]}),
                  expected[i])
            << i;
        EXPECT_EQ((Strings{l["station"], l["operator"], l["profile"], l["version"], l["serial"]}),
                  (Strings{host, "Li, Wei \"2\"", "fx1s", NERIO_VERSION_TEXT, "SN-0042"}));
        ExpectStampAndDuration(lines[i]);
    }
    EXPECT_EQ(lines[0].all["package_crc"].size(), 6u);
}

// Many processes appending to one new log at once: the header once, every line whole, each
// unit number given once.
TEST(NerioLog, ConcurrentWritersKeepLinesWhole) {
    testsupport::TempDir dir;
    const std::string log = (dir / "log.csv").string();
    constexpr int kWriters = 6, kJobsEach = 5;
    std::vector<std::future<void>> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(std::async(std::launch::async, [w, &log] {
            for (int j = 0; j < kJobsEach; ++j) {
                const std::string serial = "W" + std::to_string(w) + "-" + std::to_string(j);
                Outcome out = RunNerio({"info", "--profile", "fx2n", "--port",
                                        "/nonexistent/ttyNERIO", "--log", log, "--serial", serial},
                                       "C");
                EXPECT_EQ(out.exit, 4) << out.output;
            }
        }));
    }
    for (std::future<void>& w : writers) w.get();

    std::string header;
    std::vector<LogLine> lines = ReadLog(log, header);
    EXPECT_EQ(header, kLogHeader);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kJobsEach));
    std::set<std::string> serials;
    std::set<int> units;
    for (LogLine& l : lines) {
        EXPECT_EQ(l.all["command"], "info");
        serials.insert(l.all["serial"]);
        units.insert(std::stoi(l.all["unit"]));
    }
    EXPECT_EQ(serials.size(), lines.size());
    EXPECT_EQ(units.size(), lines.size());
    EXPECT_EQ(*units.begin(), 1);
    EXPECT_EQ(*units.rbegin(), kWriters * kJobsEach);
}

// A log of another format is refused and left as it was; "-" writes the log to stdout.
TEST(NerioLog, ForeignHeaderIsRefusedAndDashIsStdout) {
    testsupport::TempDir dir;
    const std::string old =
        "time,port,profile,model,program_crc,result,seconds\n"
        "2024-05-06T14:03:27+02:00,/dev/ttyUSB0,fx2n,24100,0x1234,1,40.2\n";
    testsupport::WriteBytes(dir / "old.csv", std::vector<uint8_t>(old.begin(), old.end()));
    Outcome refused = RunNerio({"info", "--profile", "fx2n", "--port", "/nonexistent/ttyNERIO",
                                "--log", (dir / "old.csv").string()},
                               "C");
    EXPECT_EQ(refused.exit, 73);
    EXPECT_EQ(refused.LastLine(), "nerio: cannot open log " + (dir / "old.csv").string() +
                                      ": its header is not this nerio's; give a new file");
    std::vector<uint8_t> after = testsupport::ReadBytes(dir / "old.csv");
    EXPECT_EQ(std::string(after.begin(), after.end()), old);

    Outcome out = RunNerio(
        {"info", "--profile", "fx2n", "--port", "/nonexistent/ttyNERIO", "--log", "-"}, "C");
    EXPECT_EQ(out.exit, 4);
    const std::vector<std::string> lines = Lines(out.output);
    ASSERT_GE(lines.size(), 2u) << out.output;
    EXPECT_EQ(lines[0], kLogHeader);
    const std::vector<std::string> last = CsvSplit(lines.back());
    ASSERT_EQ(last.size(), CsvSplit(kLogHeader).size()) << lines.back();
    EXPECT_EQ(last[4], "info");
    EXPECT_EQ(last[15], "1");
}

// A downloader refused before any port is opened leaves its line too, so an auditor sees the
// refusal: its result says which one, in English whatever the locale; a station's refusal
// has a line for each of its ports.
TEST(NerioLog, RefusedDownloaderLeavesItsLine) {
    testsupport::TempDir dir;
    const std::string log = (dir / "log.csv").string();
    std::vector<uint8_t> damaged =
        pack::Seal(FakeDownloader(kProfileFX2N), MemoryImage(), kProfileFX2N, "image.bin");
    damaged[FakeDownloader(kProfileFX2N).size() - 100] ^= 0x01;
    testsupport::WriteBytes(dir / "Line3-Nerio2N.exe", damaged);
    testsupport::WriteBytes(dir / "Nerio2N.exe", FakeDownloader(kProfileFX2N));
    const std::string absent = "/nonexistent/ttyNERIO";
    const Strings who = {"--log", log, "--operator", "Li Wei"};
    // One serial number stamps one unit: the station's lines go without it.
    const Strings runs[] = {
        {"download", "--port", absent, "--serial", "SN-7", (dir / "Line3-Nerio2N.exe").string()},
        {"verify", "--port", absent, "--serial", "SN-7", (dir / "Nerio2N.exe").string()},
        {"download", "--port", "/nonexistent/ttyA", "--port", "/nonexistent/ttyB",
         (dir / "Line3-Nerio2N.exe").string()},
    };
    for (const Strings& run : runs) {
        Outcome out = RunNerio(run + who, "zh_CN.UTF-8");
        EXPECT_EQ(out.exit, 20) << out.output;
    }

    std::string header;
    std::vector<LogLine> lines = ReadLog(log, header);
    EXPECT_EQ(header, kLogHeader);
    ASSERT_EQ(lines.size(), 4u);
    const std::string damagedText =
        "The current file is damaged, please contact your software manufacturer!";
    // port, command, image, result, result_text, unit
    const std::vector<Strings> expected = {
        {absent, "download", "Line3-Nerio2N.exe", "damaged", damagedText, "1"},
        {absent, "verify", "Nerio2N.exe", "no-program", "The downloader carries no program", "2"},
        {"/nonexistent/ttyA", "download", "Line3-Nerio2N.exe", "damaged", damagedText, "3"},
        {"/nonexistent/ttyB", "download", "Line3-Nerio2N.exe", "damaged", damagedText, "4"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::map<std::string, std::string>& l = lines[i].all;
        EXPECT_EQ((Strings{l["port"], l["command"], l["image"], l["result"], l["result_text"],
                           l["unit"]}),
                  expected[i])
            << i;
        // Nothing was sent or read, and a broken seal is no package checksum to quote.
        EXPECT_EQ((Strings{l["package_crc"], l["model"], l["program_crc"], l["profile"],
                           l["operator"], l["serial"]}),
                  (Strings{"", "", "", "fx2n", "Li Wei", i < 2 ? "SN-7" : ""}))
            << i;
        ExpectStampAndDuration(lines[i]);
        EXPECT_FALSE(l["job"].empty()) << i;
    }
    EXPECT_NE(lines[2].all["job"], lines[3].all["job"]);
}

// A log as a crash, a full disk or a spreadsheet left it: a cut last line is ended before the
// next record and not counted; a BOM and CRLF line ends are taken, and the file keeps its line
// ends; a log begun before the job column goes on without it.
struct DamagedLogCase {
    const char* name;
    std::string before;    // the file as found
    std::string appended;  // what nerio adds before its line ("" nothing)
    std::string unit;      // the unit number of nerio's line
    std::string lineEnd;   // the line end of nerio's line
    size_t columns;
};

const std::string kLine7 =
    "2025-03-04T09:12:44+01:00,pc,,/dev/ttyUSB0,info,,,fx2n,,,no,4,Serial port not opened!,0.0,"
    "1.0.0,7,,";
const std::string kOldHeader =
    "time,station,operator,port,command,image,package_crc,profile,model,program_crc,verify,"
    "result,result_text,seconds,version,unit,serial";

const DamagedLogCase kDamagedLogs[] = {
    {"CutLastLine", std::string(kLogHeader) + "\n" + kLine7 + "\n" + kLine7.substr(0, 60), "\n",
     "8", "\n", 18},
    {"CutAfterItsUnit",
     std::string(kLogHeader) + "\n" + kLine7 + "\n" + Replace(kLine7, ",7,", ",8,").substr(0, 116),
     "\n", "8", "\n", 18},
    {"SpreadsheetCrlfAndBom", "\xEF\xBB\xBF" + std::string(kLogHeader) + "\r\n" + kLine7 + "\r\n",
     "", "8", "\r\n", 18},
    {"CrlfCutAfterCr", std::string(kLogHeader) + "\r\n" + kLine7 + "\r\n" + kLine7 + "\r", "\n",
     "8", "\r\n", 18},
    {"BeforeTheJobColumn", kOldHeader + "\n" + kLine7.substr(0, kLine7.size() - 1) + "\n", "", "8",
     "\n", 17},
};

class NerioDamagedLog : public ::testing::TestWithParam<DamagedLogCase> {};

TEST_P(NerioDamagedLog, IsContinuedWithItsLineEnds) {
    const DamagedLogCase& c = GetParam();
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "log.csv";
    testsupport::WriteBytes(path, std::vector<uint8_t>(c.before.begin(), c.before.end()));
    Outcome out = RunNerio({"info", "--profile", "fx2n", "--port", "/nonexistent/ttyNERIO", "--log",
                            path.string(), "--operator", "Ana"},
                           "C");
    EXPECT_EQ(out.exit, 4) << out.output;

    const std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
    const std::string after(bytes.begin(), bytes.end());
    ASSERT_EQ(after.compare(0, c.before.size(), c.before), 0) << after;
    const std::string rest = after.substr(c.before.size());
    ASSERT_EQ(rest.compare(0, c.appended.size(), c.appended), 0) << rest;
    const std::string line = rest.substr(c.appended.size());
    ASSERT_GE(line.size(), c.lineEnd.size());
    EXPECT_EQ(line.substr(line.size() - c.lineEnd.size()), c.lineEnd) << line;
    const std::string text = line.substr(0, line.size() - c.lineEnd.size());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    const std::vector<std::string> f = CsvSplit(text);
    ASSERT_EQ(f.size(), c.columns) << text;
    EXPECT_EQ((Strings{f[2], f[4], f[15]}), (Strings{"Ana", "info", c.unit}));
}

INSTANTIATE_TEST_SUITE_P(Files, NerioDamagedLog, ::testing::ValuesIn(kDamagedLogs),
                         [](const auto& test) { return std::string(test.param.name); });

// Line mode with --serials: each PLC's job takes the next number before its first frame, and
// the line ends by itself after the job that took the last one.
TEST_F(NerioLineMode, SerialsEndTheLineWhenUsedUp) {
    testsupport::TempDir dir;
    StartPlcWithImage(*this, kProfileFX2N, fxsim::Options{}, dir.path());
    const std::string port = server->SlavePath();
    testsupport::WriteBytes(dir / "serials.txt", {'A', '-', '1', '\n', 'A', '-', '2', '\n'});
    RunOptions o;
    o.separateStderr = true;
    Process nerio({"download", "--repeat", "--profile", "fx2n", "--port", port, "--serials",
                   (dir / "serials.txt").string(), "--log", (dir / "log.csv").string(),
                   (dir / "image.bin").string()},
                  o);
    ASSERT_TRUE(nerio.WaitForLine("Serial number A-1"));
    ASSERT_TRUE(nerio.WaitForLine("Waiting for the PLC to be disconnected..."));
    Control("fault silent-after 0");
    ASSERT_TRUE(nerio.WaitForLine("Waiting for a PLC on " + port + "...", 2));
    Control("fault clear");
    Outcome out = nerio.Finish();

    EXPECT_EQ(out.exit, 0) << out.output << out.error;
    const std::vector<std::string> lines = Lines(out.output);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (Strings{"Download completed!",
                       "No serial number left in " + (dir / "serials.txt").string() +
                           ": no further download",
                       "2 downloaded, 0 failed"}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Serial number A-2"), 1);
    std::string header;
    const std::vector<LogLine> log = ReadLog(dir / "log.csv", header);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ((Strings{log[0].all.at("serial"), log[1].all.at("serial")}), (Strings{"A-1", "A-2"}));
    EXPECT_NE(log[0].all.at("job"), log[1].all.at("job"));
    // After the last download, only the pool's closing monitor-header write.
    const std::vector<std::string> rx = Requests();
    const Strings download = cmdtest::ExpectedDownload(cmdtest::kWires[2], false, false, 2000);
    ASSERT_GT(rx.size(), download.size());
    EXPECT_EQ(Strings(rx.end() - static_cast<long>(download.size()) - 1, rx.end()),
              download + Strings{"E10 1400 02"});
}

// Counts the opens and closes of a device node: each open and close of a real adapter toggles
// DTR and RTS, which some programming cables draw their power from.
class OpenCounter {
  public:
    explicit OpenCounter(const std::string& path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_CLOSE), 0) << path;
    }
    ~OpenCounter() { close(m_fd); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;
    int Opens() { return Drain(), m_opens; }
    int Closes() { return Drain(), m_closes; }

  private:
    void Drain() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                inotify_event e;
                std::memcpy(&e, buffer + at, sizeof e);
                m_opens += (e.mask & IN_OPEN) != 0 ? 1 : 0;
                m_closes += (e.mask & IN_CLOSE) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof e + e.len);
            }
        }
    }
    int m_fd;
    int m_opens = 0;
    int m_closes = 0;
};

// A station's port is a stable name that exists only while its adapter is plugged in. Absent
// at the start, it is waited for; opened, it stays open while nerio waits for the PLC to go
// and for the next; pulled out with its PLC, it is waited for again.
TEST_F(NerioLineMode, PortAbsentOrPulledIsWaitedForAndStaysOpenWhileWaiting) {
    testsupport::TempDir dir;
    StartPlcWithImage(*this, kProfileFX2N, fxsim::Options{}, dir.path());
    const std::filesystem::path port = dir / "ttyUSB-by-path";
    RunOptions o;
    o.separateStderr = true;
    Process nerio({"download", "--repeat", "--profile", "fx2n", "--port", port.string(),
                   (dir / "image.bin").string()},
                  o);
    const std::string absent = "No device at " + port.string() + ": waiting for it...";
    const std::string waiting = "Waiting for a PLC on " + port.string() + "...";
    const std::string unplug = "Waiting for the PLC to be disconnected...";
    ASSERT_TRUE(nerio.WaitForLine(absent));

    OpenCounter device(server->SlavePath());
    std::filesystem::create_symlink(server->SlavePath(), port);
    ASSERT_TRUE(nerio.WaitForLine("Download completed!"));
    ASSERT_TRUE(nerio.WaitForLine(unplug));
    Control("fault silent-after 0");
    ASSERT_TRUE(nerio.WaitForLine(waiting, 3));  // at the start, when the port came, now
    // Two unanswered enquiries (three attempts each) while waiting for the next PLC.
    int enquiries = 0;
    for (const std::string& r : Requests()) enquiries += r == "ENQ" ? 1 : 0;
    ASSERT_TRUE(testsupport::WaitForRequest(*this, "ENQ", enquiries + 6));
    EXPECT_EQ(device.Opens(), 1);
    EXPECT_EQ(device.Closes(), 0);

    // The adapter pulled out: its device node goes with it. Then another one, with a PLC.
    server.reset();
    ASSERT_TRUE(nerio.WaitForLine(absent, 2));
    Control("fault clear");
    server = std::make_unique<fxsim::PtyServer>(*sim, "");
    ASSERT_TRUE(server->Ok()) << server->Error();
    std::filesystem::remove(port);
    std::filesystem::create_symlink(server->SlavePath(), port);
    ASSERT_TRUE(nerio.WaitForLine("Download completed!", 2));
    ASSERT_TRUE(nerio.WaitForLine(unplug, 2));
    nerio.Signal(SIGINT);
    Outcome out = nerio.Finish();

    EXPECT_EQ(out.exit, 0) << out.output << out.error;
    EXPECT_EQ(out.LastLine(), "2 downloaded, 0 failed");
    EXPECT_EQ(out.error, "");
    // Nothing but enquiries between the jobs; the monitor header at the end.
    const cmdtest::Wire& w = cmdtest::kWires[2];
    auto withoutEnquiries = [](const Strings& frames) {
        Strings kept;
        for (const std::string& f : frames)
            if (f != "ENQ") kept.push_back(f);
        return kept;
    };
    const Strings download = withoutEnquiries(cmdtest::ExpectedDownload(w, false, false, 2000));
    const std::vector<std::string> rx = Requests();
    EXPECT_EQ(withoutEnquiries(rx), download + download + Strings{"E10 1400 02"})
        << ::testing::PrintToString(rx);
    EXPECT_EQ(rx.front(), "ENQ");
}

}  // namespace
