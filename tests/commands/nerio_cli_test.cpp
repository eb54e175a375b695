// The nerio program as a shell runs it, against the simulated PLC: exit status and the result
// text for each kind of outcome, the command line, a port that does not open and the port list.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "package/package.h"
#include "res/version.h"
#include "tests/commands/nerio_cli.h"
#include "tests/commands/plc_fixture.h"
#include "tests/support/fake_ports.h"
#include "tests/support/temp_dir.h"
#include "tools/nerio-pack/pack.h"

namespace {

using namespace clitest;
using cmdtest::Strings;
using cmdtest::operator+;
using testsupport::Pty;

// One run of nerio against the simulated PLC: the verb, the profile named on the command line,
// what the PLC is set up to report, and the exit status and last output line expected.
struct CliCase {
    const char* name;
    const char* verb;
    const tagProfileTraits* profile;
    int model;          // -1: the profile's own
    // The D8003 word the PLC reports; the info case shows 10 as write-protected.
    int d8003;          //
    const char* fault;  // "" for none
    const char* port;   // "" for the simulated PLC
    const char* lang;
    int exit;
    const char* lastLine;
};

// The exit status is the command's result code: 3 when ENQ is refused, 4 when the port does not
// open, 10 for an FX1N profile against model word 24100, and 11 for a protected PLC. Info still
// exits 0 with D8003 at 10, and the text follows the locale, with C and en_US giving English.
const CliCase kCases[] = {
    {"Completed", "download", &kProfileFX2N, -1, 0, "", "", "C", 0, "Download completed!"},
    {"CompletedChinese", "download", &kProfileFX1S, -1, 0, "", "", "zh_CN.UTF-8", 0, "下载完毕！"},
    {"Timeout", "download", &kProfileFX2N, -1, 0, "nak-kind ENQ", "", "C", 3,
     "Download failed: Communication command execution timeout!"},
    {"PortMissing", "download", &kProfileFX2N, -1, 0, "", "/nonexistent/ttyNERIO", "C", 4,
     "Download failed: Serial port not opened!"},
    {"WrongModel", "download", &kProfileFX1N, 24100, 0, "", "", "en_US.UTF-8", 10,
     "Download failed: The current PLC model is inconsistent with the software!"},
    {"ClearCompleted", "clear", &kProfileFX1N, -1, 0, "", "", "C", 0,
     "This command completed execution!"},
    {"ClearProtected", "clear", &kProfileFX2N, -1, 10, "", "", "C", 11,
     "Current PLC has write protection, operation failed!"},
    {"Info", "info", &kProfileFX1S, 22100, 10, "", "", "C", 0, "This command completed execution!"},
};

class NerioCli : public ::testing::TestWithParam<CliCase>, public cmdtest::PlcFixture {
  protected:
    void TearDown() override { StopPlc(); }
};

TEST_P(NerioCli, ExitStatusAndResultText) {
    const CliCase& c = GetParam();
    fxsim::Options o;
    o.model = c.model;
    o.d8003 = c.d8003;
    StartPlc(*c.profile, o);
    line.SelectPort(-1);  // the PLC belongs to the program under test
    if (*c.fault) Fault(c.fault);
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());

    // An empty port means the simulator's pty; PortMissing names a path that does not exist.
    std::vector<std::string> args = {c.verb, "--profile", c.profile->key, "--port",
                                     *c.port ? c.port : server->SlavePath()};
    // Only download takes an image; clear and info run with the port and profile alone.
    if (std::string(c.verb) == "download") args.push_back((dir / "image.bin").string());
    Outcome out = RunNerio(args, c.lang);

    EXPECT_EQ(out.exit, c.exit) << out.output;
    EXPECT_EQ(out.LastLine(), c.lastLine) << out.output;
    if (std::string(c.verb) == "info") {
        // The info case's PLC reports model word 22100 on an FX1S profile, is not running and has
        // D8003 at 10; each must show in the output.
        EXPECT_NE(out.output.find("model word D8001: 22100 (model 22"), std::string::npos)
            << out.output;
        EXPECT_NE(out.output.find("run state: STOP"), std::string::npos) << out.output;
        EXPECT_NE(out.output.find("D8003: 10 (write-protected)"), std::string::npos) << out.output;
    }
    if (c.exit == 0 && std::string(c.verb) == "download") {
        // A successful download must leave the whole image at 0x8000: the 92-byte block and the
        // 2000 program bytes.
        std::vector<uint8_t> image = MemoryImage();
        EXPECT_EQ(sim->Peek(0x8000, image.size()), image);
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, NerioCli, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

class NerioCliImage : public ::testing::Test, public cmdtest::PlcFixture {
  protected:
    void TearDown() override { StopPlc(); }
};

// The read-back differs because the PLC's copy changes while the command waits before it.
TEST_F(NerioCliImage, CompareFailureExits6) {
    testsupport::TempDir dir;
    // StartPlcWithImage leaves the PLC's port to nerio and writes image.bin into dir.
    StartPlcWithImage(*this, kProfileFX2N, fxsim::Options{}, dir.path());
    // A cell that stores what is written inverted: only the read-back finds it.
    ASSERT_EQ(sim->Control("fault badcell 80C0"), "ok");
    Outcome out = RunNerio({"download", "--profile", "fx2n", "--port", server->SlavePath(),
                            "--verify", (dir / "image.bin").string()},
                           "C");
    // --verify asked for the read-back, and its mismatch gives result 6, the compare failure.
    EXPECT_EQ(out.exit, 6) << out.output;
    EXPECT_EQ(out.LastLine(), "Download failed: Compare file failed!");
}

TEST_F(NerioCliImage, SealedDownloaderIsReadThroughItsPackage) {
    StartPlc(kProfileFX1S, fxsim::Options{});
    line.SelectPort(-1);
    testsupport::TempDir dir;
    // A bare MZ stub padded to 4096 bytes, with the profile named by --profile on the command
    // line.
    std::vector<uint8_t> downloader = {'M', 'Z'};
    downloader.resize(4096, 0x90);
    testsupport::WriteBytes(dir / "Nerio1S.exe",
                            pack::Seal(downloader, MemoryImage(), kProfileFX1S, "image.bin"));
    Outcome out = RunNerio({"download", "--profile", "fx1s", "--port", server->SlavePath(),
                            (dir / "Nerio1S.exe").string()},
                           "C");
    EXPECT_EQ(out.exit, 0) << out.output;
    std::vector<uint8_t> image = MemoryImage();
    // The image came out of the package and reached the PLC whole.
    EXPECT_EQ(sim->Peek(0x8000, image.size()), image);
}

TEST_F(NerioCliImage, DamagedPackageIsRefusedBeforeAnyTraffic) {
    StartPlc(kProfileFX2N, fxsim::Options{});
    line.SelectPort(-1);
    testsupport::TempDir dir;
    // Sealed, but its trailer claims a body larger than the whole file.
    std::vector<uint8_t> image = {'M', 'Z'};
    image.resize(600, 0x90);
    image.insert(image.end(), {0x00, 0x10, 0x00, 0x00, 'N', 'R', 'P', 1, 0});
    // The checksum covers every byte before it and is appended high byte first, so only the
    // trailer's size claim is wrong.
    uint16_t crc = ImageChecksum(image.size(), image.data());
    image.push_back(static_cast<uint8_t>(crc >> 8));
    image.push_back(static_cast<uint8_t>(crc & 0xFF));
    testsupport::WriteBytes(dir / "Nerio2N.exe", image);

    // Both locales must give exit 20 and the same refusal, each in its own language.
    for (const char* lang : {"C", "zh_CN.UTF-8"}) {
        Outcome out = RunNerio({"download", "--profile", "fx2n", "--port", server->SlavePath(),
                                (dir / "Nerio2N.exe").string()},
                               lang);
        EXPECT_EQ(out.exit, 20) << out.output;
        EXPECT_EQ(out.LastLine(), std::string(lang) == "C"
                                      ? "The current file is damaged, please contact your "
                                        "software manufacturer!"
                                      : "文件损坏，请联系软件制作商！");
    }
    // Neither run sent a single request to the PLC.
    EXPECT_TRUE(Requests().empty());
}

// ---- the command line ----

struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // {memory} and {fx1s.exe} stand for files made by the test
    int exit;
    const char* out;  // what stdout starts with
    const char* err;  // all of stderr
};

// Usage errors exit 64, and the cases show the parser's rules. --name=value and --name value both
// work, a switch takes no value, and a following flag is not a value. A prefix that fits one flag
// stands for it (--prof reaches the profile check), while --p is an unknown flag. A flag that does
// not apply to a verb is named.
const UsageCase kUsageCases[] = {
    {"Help", {"--help"}, 0, "usage: nerio download [--profile P] --port PORT", ""},
    {"HelpShort", {"-h"}, 0, "usage: nerio download", ""},
    {"HelpAfterCommand", {"download", "--port", "/dev/null", "--help"}, 0, "usage: nerio", ""},
    {"Version", {"--version"}, 0, "nerio " NERIO_VERSION_TEXT "\n", ""},
    {"NoCommand",
     {},
     64,
     "",
     "nerio: missing command (download, verify, read, clear, info, ports)\n"},
    {"UnknownCommand",
     {"flash"},
     64,
     "",
     "nerio: unknown command flash (download, verify, read, clear, info, ports)\n"},
    {"UnknownFlag", {"download", "--frob"}, 64, "", "nerio: unknown flag --frob\n"},
    {"UnknownShortFlag", {"-x", "info"}, 64, "", "nerio: unknown flag -x\n"},
    {"ValueOnASwitch", {"download", "--verify=yes"}, 64, "", "nerio: unknown flag --verify=yes\n"},
    {"FlagWithoutValue",
     {"info", "--profile", "fx2n", "--port"},
     64,
     "",
     "nerio: --port needs a value\n"},
    {"NextFlagIsNoValue",
     {"info", "--port", "--profile", "fx2n"},
     64,
     "",
     "nerio: --port needs a value\n"},
    {"EmptyValue",
     {"info", "--profile=", "--port", "/dev/null"},
     64,
     "",
     "nerio: --profile needs a value\n"},
    {"ShortenedFlag",
     {"info", "--prof", "fx3u", "--port", "/dev/null"},
     64,
     "",
     "nerio: unknown profile fx3u (fx1s, fx1n, fx2n)\n"},
    {"AmbiguousFlag", {"info", "--p", "fx2n"}, 64, "", "nerio: unknown flag --p\n"},
    {"UnknownProfile",
     {"info", "--profile", "fx3u", "--port", "/dev/null"},
     64,
     "",
     "nerio: unknown profile fx3u (fx1s, fx1n, fx2n)\n"},
    {"NoProfile", {"clear", "--port", "/dev/null"}, 64, "", "nerio: missing --profile\n"},
    {"MemoryImageNamesNoProfile",
     {"download", "--port", "/dev/null", "{memory}"},
     64,
     "",
     "nerio: missing --profile: {memory} is not a downloader that names its profile\n"},
    {"ProfileAgainstDownloader",
     {"download", "--profile=fx2n", "--port", "/dev/null", "{fx1s.exe}"},
     64,
     "",
     "nerio: --profile fx2n, but {fx1s.exe} is a downloader for fx1s\n"},
    {"VerifyOnClear",
     {"clear", "--profile", "fx2n", "--port", "/dev/null", "--verify"},
     64,
     "",
     "nerio: --verify does not apply to clear\n"},
    {"RepeatOnInfo",
     {"info", "--repeat", "--profile", "fx2n", "--port", "/dev/null"},
     64,
     "",
     "nerio: --repeat does not apply to info\n"},
    {"PortOnPorts",
     {"ports", "--port", "/dev/null"},
     64,
     "",
     "nerio: --port does not apply to ports\n"},
    {"NoPort", {"info", "--profile", "fx2n"}, 64, "", "nerio: missing --port PORT\n"},
    {"NoImage",
     {"download", "--profile", "fx2n", "--port", "/dev/null"},
     64,
     "",
     "nerio: download needs an IMAGE\n"},
    {"VerifyNoImage",
     {"verify", "--profile", "fx2n", "--port", "/dev/null"},
     64,
     "",
     "nerio: verify needs an IMAGE\n"},
    {"ReadNoOut",
     {"read", "--profile", "fx2n", "--port", "/dev/null"},
     64,
     "",
     "nerio: missing --out FILE\n"},
    {"ReadTakesNoImage",
     {"read", "--profile", "fx2n", "--port", "/dev/null", "--out", "b.bin", "{memory}"},
     64,
     "",
     "nerio: unexpected argument {memory}\n"},
    {"OutOnDownload",
     {"download", "--profile", "fx2n", "--port", "/dev/null", "--out", "b.bin", "{memory}"},
     64,
     "",
     "nerio: --out does not apply to download\n"},
    {"DumpDirOnClear",
     {"clear", "--profile", "fx2n", "--port", "/dev/null", "--dump-dir", "/tmp"},
     64,
     "",
     "nerio: --dump-dir does not apply to clear\n"},
    {"OperatorNeedsValue",
     {"info", "--profile", "fx2n", "--port", "/dev/null", "--operator", "--serial", "x"},
     64,
     "",
     "nerio: --operator needs a value\n"},
    {"ExtraArgument",
     {"info", "--profile", "fx2n", "--port", "/dev/null", "{memory}", "more"},
     64,
     "",
     "nerio: unexpected argument more\n"},
    // One serial number on many units, two jobs on one cable, CSV inside the JSON stream.
    {"SerialOnAStation",
     {"download", "--profile", "fx2n", "--port", "/dev/null", "--port", "/dev/zero", "--serial",
      "SN-1", "{memory}"},
     64,
     "",
     "nerio: --serial names one unit; with several --port or --repeat give --serials FILE\n"},
    {"SerialInLineMode",
     {"download", "--repeat", "--profile", "fx2n", "--port", "/dev/null", "--serial", "SN-1",
      "{memory}"},
     64,
     "",
     "nerio: --serial names one unit; with several --port or --repeat give --serials FILE\n"},
    {"SerialAndSerials",
     {"download", "--profile", "fx2n", "--port", "/dev/null", "--serial", "SN-1", "--serials",
      "{memory}", "{memory}"},
     64,
     "",
     "nerio: --serial and --serials exclude each other\n"},
    {"SerialsOnInfo",
     {"info", "--profile", "fx2n", "--port", "/dev/null", "--serials", "{memory}"},
     64,
     "",
     "nerio: --serials does not apply to info\n"},
    {"JsonWithLogOnStdout",
     {"download", "--json", "--log", "-", "--profile", "fx2n", "--port", "/dev/null", "{memory}"},
     64,
     "",
     "nerio: --json and --log - both write to stdout; give --log a file\n"},
    {"SamePortTwice",
     {"download", "--profile", "fx2n", "--port", "/dev/null", "--port", "/dev/zero", "--port",
      "/dev/null", "{memory}"},
     64,
     "",
     "nerio: --port /dev/null given twice\n"},
    {"AutoTwice",
     {"download", "--profile", "fx2n", "--port", "auto", "--port", "auto", "{memory}"},
     64,
     "",
     "nerio: --port auto given twice\n"},
    {"OneDeviceByTwoNames",
     {"download", "--profile", "fx2n", "--port", "/dev/null", "--port", "/dev/../dev/null",
      "{memory}"},
     64,
     "",
     "nerio: --port /dev/null and --port /dev/../dev/null are one device, /dev/null\n"},
};

class NerioUsage : public ::testing::TestWithParam<UsageCase> {};

// Help and version on stdout with 0; a usage error names itself in one line and one hint on
// stderr, nothing on stdout, 64, before any port is touched.
TEST_P(NerioUsage, ExitStatusAndTexts) {
    const UsageCase& c = GetParam();
    testsupport::TempDir dir;
    // Both placeholder files exist for every case, so an argument naming them reaches the check
    // under test rather than a missing file.
    const std::string memory = (dir / "image.bin").string();
    const std::string downloader = (dir / "Nerio1S.exe").string();
    testsupport::WriteBytes(memory, MemoryImage());
    // A sealed FX1S downloader whose resources name its profile, for the case that contradicts it
    // with --profile=fx2n.
    testsupport::WriteBytes(downloader, pack::Seal(FakeDownloader(kProfileFX1S), MemoryImage(),
                                                   kProfileFX1S, "image.bin"));
    auto fill = [&](const std::string& s) {
        // The placeholders are filled in the expected stderr as well, since the messages quote the
        // paths.
        return Replace(Replace(s, "{memory}", memory), "{fx1s.exe}", downloader);
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(fill(a));
    RunOptions o;
    o.separateStderr = true;
    Outcome out = RunProgram(args, o);

    // ExpectCommandLine checks the exit status, that stdout starts with c.out, and that stderr
    // equals the filled c.err in full.
    testsupport::ExpectCommandLine(out, "nerio", c.exit, c.out, fill(c.err));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, NerioUsage, ::testing::ValuesIn(kUsageCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- a port that does not open ----

struct OpenFailureCase {
    const char* name;
    std::vector<std::string> args;  // {dir}: the test's folder, {memory}: an image in it
    const char* err;
    const char* lastLine;
};

// Every case exits 4. stderr names the port and the reason, and the last stdout line is the result
// text, with Download failed: in front for download.
const OpenFailureCase kOpenFailures[] = {
    {"MissingDevice",
     {"download", "--profile", "fx2n", "--port", "/nonexistent/ttyNERIO", "{memory}"},
     "nerio: cannot open /nonexistent/ttyNERIO: No such file or directory\n",
     "Download failed: Serial port not opened!"},
    {"NotADevice",
     {"info", "--profile", "fx1n", "--port", "{dir}"},
     "nerio: cannot open {dir}: not a serial device\n",
     "Serial port not opened!"},
    // Both read end-of-file for ever: taken as a port, they used to spin without end.
    {"DevNull",
     {"download", "--profile", "fx2n", "--port", "/dev/null", "{memory}"},
     "nerio: cannot open /dev/null: not a serial device\n",
     "Download failed: Serial port not opened!"},
    {"RegularFile",
     {"download", "--repeat", "--profile", "fx1s", "--port", "{memory}", "{memory}"},
     "nerio: cannot open {memory}: not a serial device\n",
     "Download failed: Serial port not opened!"},
    {"ComPortWithoutDevice",
     {"clear", "--profile", "fx1s", "--port", "COM7"},
     "nerio: cannot open COM7 ({dir}/com7): No such file or directory\n",
     "Serial port not opened!"},
    // Line mode waits for a port that is not there yet, but not for one that is no line.
    {"LineModeNotADevice",
     {"download", "--repeat", "--profile", "fx2n", "--port", "{dir}", "{memory}"},
     "nerio: cannot open {dir}: not a serial device\n",
     "Download failed: Serial port not opened!"},
};

class NerioOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(NerioOpenFailure, NamesThePortAndTheReasonBesideTheResult) {
    const OpenFailureCase& c = GetParam();
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    auto fill = [&](const std::string& s) {
        return Replace(Replace(s, "{memory}", (dir / "image.bin").string()), "{dir}",
                       dir.path().string());
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(fill(a));
    RunOptions o;
    o.separateStderr = true;
    // NERIO_COM_DIR points COM names at the test folder, so COM7 becomes {dir}/com7, which does
    // not exist.
    o.env = {"NERIO_COM_DIR=" + dir.path().string()};
    Outcome out = RunProgram(args, o);
    // Exit 4 whatever the verb or port: the port-not-opened result.
    EXPECT_EQ(out.exit, 4);
    EXPECT_EQ(out.error, fill(c.err));
    EXPECT_EQ(out.LastLine(), c.lastLine) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Ports, NerioOpenFailure, ::testing::ValuesIn(kOpenFailures),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- the profile from a sealed downloader ----

class NerioCliDownloader : public ::testing::Test, public cmdtest::PlcFixture {
  protected:
    void TearDown() override {
        // Undoes the COM7 mapping that PortHeldElsewhereIsNamedBusy sets, before the PLC and its
        // pty go away.
        SetComDevice(7, "");
        StopPlc();
    }
};

// No --profile: the FX1S downloader's version block names it, so the FX1S PLC gets the
// FX1S profile's frames (an FX2N guess would be refused with NAK).
TEST_F(NerioCliDownloader, ProfileComesFromTheDownloader) {
    StartPlc(kProfileFX1S, fxsim::Options{});
    line.SelectPort(-1);
    testsupport::TempDir dir;
    const std::string exe = (dir / "Nerio1S.exe").string();
    testsupport::WriteBytes(
        exe, pack::Seal(FakeDownloader(kProfileFX1S), MemoryImage(), kProfileFX1S, "image.bin"));

    Outcome out = RunNerio({"download", "--port", server->SlavePath(), exe}, "C");
    EXPECT_EQ(out.exit, 0) << out.output;
    EXPECT_EQ(out.LastLine(), "Download completed!");
    const cmdtest::Wire& fx1s = cmdtest::kWires[0];
    EXPECT_EQ(Requests(),
              cmdtest::ExpectedDownload(fx1s, false, false, 2000) + Strings{"1 1800 02"});
    std::vector<uint8_t> image = MemoryImage();
    EXPECT_EQ(sim->Peek(0x8000, image.size()), image);

    out = RunNerio({"info", "--port", server->SlavePath(), exe}, "C");
    EXPECT_EQ(out.exit, 0) << out.output;
    // info with the same downloader also takes its profile from it and checks the model word
    // against fx1s.
    EXPECT_NE(out.output.find("model word D8001: 22100 (model 22, fx1s expects 22)"),
              std::string::npos)
        << out.output;
}

// A port another program holds: the serial layer's own open must refuse it for nerio to say
// so; where it does not (yet), there is nothing to show.
TEST_F(NerioCliDownloader, PortHeldElsewhereIsNamedBusy) {
    StartPlc(kProfileFX2N, fxsim::Options{});
    line.SelectPort(-1);
    // COM port 7 is mapped to the PLC's pty so the serial layer's own Open can hold it; nerio then
    // opens the same pty by path and must get EBUSY and exit 4.
    SetComDevice(7, server->SlavePath());
    CSerialPort holder;
    // The assert takes 1 as a successful open and stops the test if the pty cannot be held.
    ASSERT_EQ(holder.Open(7, 9600), 1);
    RunOptions o;
    o.separateStderr = true;
    Outcome out = RunProgram({"info", "--profile", "fx2n", "--port", server->SlavePath()}, o);
    EXPECT_EQ(out.exit, 4);
    EXPECT_EQ(out.error,
              "nerio: cannot open " + server->SlavePath() + ": " + std::strerror(EBUSY) + "\n");
}

// ---- nerio ports ----

// Runs of blanks that pad the name column become two, so the lines read the same however wide.
std::string Columns(const std::string& text) {
    // Only runs of two or more blanks shrink, so single spaces inside a cell such as no device
    // stay as they are.
    return std::regex_replace(text, std::regex("  +"), "  ");
}

TEST(NerioPorts, ListsDevicesInOrderWithByIdNamesAndWhetherEachOpens) {
    testsupport::TempDir dir;
    namespace fs = std::filesystem;
    // free is the only pty nobody holds; locked and exclusive are held in two different ways, and
    // both must list as busy.
    Pty free, locked, exclusive, uart;
    ASSERT_FALSE(free.Slave().empty());
    ASSERT_TRUE(locked.HoldLocked());
    ASSERT_TRUE(exclusive.HoldExclusive());
    fs::create_symlink(free.Slave(), dir / "ttyUSB0");
    fs::create_symlink(locked.Slave(), dir / "ttyUSB1");
    fs::create_symlink("/nonexistent/ttyUSB10", dir / "ttyUSB10");
    fs::create_symlink(exclusive.Slave(), dir / "ttyACM0");
    fs::create_symlink("/nonexistent/ttyS0", dir / "ttyS0");  // a UART slot without a UART
    fs::create_symlink(uart.Slave(), dir / "ttyS1");
    // These names are not a known family followed by digits, and none of them may appear in the
    // list.
    for (const char* other : {"console", "ttyUSBx", "ttyprintk", "ttyS"}) {
        fs::create_symlink(free.Slave(), dir / other);
    }
    fs::create_directories(dir / "serial" / "by-id");
    fs::create_symlink("../../ttyUSB0",
                       dir / "serial" / "by-id" / "usb-Tavolin_Adapter-if00-port0");

    const std::string d = dir.path().string();
    const std::string byId =
        d + "/serial/by-id/usb-Tavolin_Adapter-if00-port0 -> " + d + "/ttyUSB0";
    for (bool all : {false, true}) {
        // The order is ttyUSB by number, then ttyACM, then ttyS, then the by-id aliases with their
        // targets. The missing ttyUSB10 is listed as no device even without --all, while the
        // missing ttyS0 is listed only with --all.
        std::vector<std::string> expected = {d + "/ttyUSB0  available", d + "/ttyUSB1  busy",
                                             d + "/ttyUSB10  no device", d + "/ttyACM0  busy"};
        if (all) expected.push_back(d + "/ttyS0  no device");
        expected.push_back(d + "/ttyS1  available");
        expected.push_back(byId + "  available");

        RunOptions o;
        o.separateStderr = true;
        o.env = {"NERIO_DEV_DIR=" + d};
        std::vector<std::string> args = {"ports"};
        if (all) args.push_back("--all");
        Outcome out = RunProgram(args, o);
        EXPECT_EQ(out.exit, 0) << out.error;
        EXPECT_EQ(Lines(Columns(out.output)), expected) << out.output;
        EXPECT_EQ(out.error, "");
    }
}

TEST(NerioPorts, NoPortThatOpensSaysSoAsTheDialogDoes) {
    testsupport::TempDir dir;
    std::filesystem::create_symlink("/nonexistent/ttyUSB0", dir / "ttyUSB0");
    RunOptions o;
    o.separateStderr = true;
    o.env = {"NERIO_DEV_DIR=" + dir.path().string()};
    Outcome out = RunProgram({"ports"}, o);
    // With no device that opens, the list still goes to stdout, the dialog's message goes to
    // stderr, and the exit status is 1.
    EXPECT_EQ(out.exit, 1);
    EXPECT_EQ(Columns(out.output), (dir / "ttyUSB0").string() + "  no device\n");
    EXPECT_EQ(out.error, "There is no serial port available for the current computer!\n");
}

TEST(NerioPorts, ShowsUsbIdentitySerialAndByPathWhereKnown) {
    testsupport::TempDir dir;
    namespace fs = std::filesystem;
    Pty adapter, board, plain;
    const fs::path dev = dir / "dev", sys = dir / "sys";
    fs::create_directories(dev / "serial" / "by-path");
    fs::create_symlink(adapter.Slave(), dev / "ttyUSB0");
    fs::create_symlink(plain.Slave(), dev / "ttyUSB1");
    fs::create_symlink(board.Slave(), dev / "ttyACM0");
    const std::string socket = "pci-0000:00:14.0-usb-0:2:1.0-port0";
    fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-path" / socket);
    // Fake sysfs entries give ttyUSB0 a vendor, product and serial and give ttyACM0 no serial;
    // ttyUSB1 has none, so each line shows just what is known.
    testsupport::FakeUsbTty(sys, "ttyUSB0", "1-2", "0403", "6001", "A5XK3RJH");
    testsupport::FakeUsbTty(sys, "ttyACM0", "1-3", "2341", "0043", "");

    RunOptions o;
    o.separateStderr = true;
    o.env = {"NERIO_DEV_DIR=" + dev.string(), "NERIO_SYS_DIR=" + sys.string()};
    Outcome out = RunProgram({"ports"}, o);
    EXPECT_EQ(out.exit, 0) << out.error;
    const std::string d = dev.string();
    EXPECT_EQ(Lines(Columns(out.output)),
              (std::vector<std::string>{d +
                                            "/ttyUSB0  available  usb 0403:6001  serial A5XK3RJH  "
                                            "by-path " +
                                            d + "/serial/by-path/" + socket,
                                        d + "/ttyUSB1  available",
                                        d + "/ttyACM0  available  usb 2341:0043"}))
        << out.output;
}

// A simulated PLC on its own pty, for the ports --port auto chooses among.
struct SimPort {
    // Each SimPort has its own simulator and pty server; Requests reduces every transcript line
    // with cmdtest::Reduce and drops the empty results.
    SimPort() : sim(fxsim::Options{}), server(sim, "") {}
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        for (const std::string& l : sim.Transcript()) {
            if (std::string r = cmdtest::Reduce(l); !r.empty()) out.push_back(r);
        }
        return out;
    }
    fxsim::Simulator sim;
    fxsim::PtyServer server;
};

struct AutoCase {
    const char* name;
    int plcs;  // simulated PLCs, as ttyUSB0, ttyUSB1, ...
    int exit;
    const char* error;  // stderr, with {d} for the device folder
};

// The silent ttyS1 is named when nobody answers; the missing ttyUSB9 is never named.
const AutoCase kAutoCases[] = {
    {"OneAnswers", 1, 0, ""},
    {"NoneAnswers", 0, 4, "nerio: --port auto: no PLC answers on {d}/ttyS1\n"},
    {"SeveralAnswer", 2, 4,
     "nerio: --port auto: PLCs answer on {d}/ttyUSB0, {d}/ttyUSB1; name one with --port\n"},
};

class NerioAutoPort : public ::testing::TestWithParam<AutoCase> {};

// Each available device gets one ENQ; a silent one (ttyS1) and a missing one (ttyUSB9) do not
// count. The only PLC that answers gets the job; with several, none gets more than its ENQ.
TEST_P(NerioAutoPort, TakesTheOnlyPortThatAnswers) {
    const AutoCase& c = GetParam();
    testsupport::TempDir dir;
    namespace fs = std::filesystem;
    std::vector<std::unique_ptr<SimPort>> plcs;
    for (int i = 0; i < c.plcs; ++i) {
        plcs.push_back(std::make_unique<SimPort>());
        ASSERT_TRUE(plcs.back()->server.Ok());
        // The PLCs become ttyUSB0, ttyUSB1 and so on in the device folder nerio is pointed at.
        fs::create_symlink(plcs.back()->server.SlavePath(), dir / ("ttyUSB" + std::to_string(i)));
    }
    Pty silent;
    fs::create_symlink(silent.Slave(), dir / "ttyS1");
    fs::create_symlink("/nonexistent/ttyUSB9", dir / "ttyUSB9");

    RunOptions o;
    o.separateStderr = true;
    o.env = {"NERIO_DEV_DIR=" + dir.path().string()};
    Outcome out = RunProgram({"info", "--profile", "fx2n", "--port", "auto"}, o);
    EXPECT_EQ(out.exit, c.exit) << out.output << out.error;
    EXPECT_EQ(out.error, Replace(c.error, "{d}", dir.path().string()));
    if (c.exit == 0) {
        const std::vector<std::string> lines = Lines(out.output);
        ASSERT_FALSE(lines.empty());
        // The first output line names the chosen port and why it was chosen.
        EXPECT_EQ(lines[0],
                  "Port: " + (dir / "ttyUSB0").string() + " (the only one where a PLC answers)");
        EXPECT_EQ(out.LastLine(), "This command completed execution!");
        const std::vector<std::string> rx = plcs[0]->Requests();
        ASSERT_GE(rx.size(), 2u);
        // Its first two requests are the probe's ENQ and the model-word read that starts info.
        EXPECT_EQ((std::vector<std::string>(rx.begin(), rx.begin() + 2)),
                  (std::vector<std::string>{"ENQ", cmdtest::kModelRead}));
    } else {
        // With none or several answering, every PLC gets the probe's ENQ and nothing else.
        for (const auto& p : plcs) EXPECT_EQ(p->Requests(), std::vector<std::string>{"ENQ"});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NerioAutoPort, ::testing::ValuesIn(kAutoCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
