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
};

std::vector<LogLine> ReadLog(const std::filesystem::path& path, std::string& header) {
    std::vector<LogLine> out;
    std::ifstream in(path);
    std::getline(in, header);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
        if (line.back() == ',') f.push_back("");
        f.resize(7);
        out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
    }
    return out;
}

const char kLogHeader[] = "time,port,profile,model,program_crc,result,seconds";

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
