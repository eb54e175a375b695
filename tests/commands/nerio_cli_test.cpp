// The nerio program as a shell runs it, against the simulated PLC: exit status and the
// result text for each kind of outcome, the command line, the port list, line mode and the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "package/package.h"
#include "res/version.h"
#include "tests/commands/plc_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/nerio-pack/pack.h"

extern char** environ;

namespace {

using cmdtest::Strings;
using cmdtest::operator+;

struct Outcome {
    int exit = -1;
    std::string output;  // stdout, with stderr unless they were kept apart
    std::string error;   // stderr when kept apart
    std::string LastLine() const {
        std::string s = output;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        size_t cut = s.rfind('\n');
        return cut == std::string::npos ? s : s.substr(cut + 1);
    }
};

struct RunOptions {
    std::string lang = "C";
    std::vector<std::string> env;  // NAME=value besides LANG and PATH
    bool separateStderr = false;
    bool stderrTerminal = false;  // stderr on a pseudo-terminal, as at an operator's screen
    std::string program = NERIO_PROGRAM;
};

// One run of the program, its output read as it comes so a test can wait for a line.
class Process {
  public:
    Process(std::vector<std::string> args, const RunOptions& o) {
        args.insert(args.begin(), o.program);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"LANG=" + o.lang, "PATH=/usr/bin:/bin"};
        env.insert(env.end(), o.env.begin(), o.env.end());
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0) env.push_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2], err[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (o.stderrTerminal) {
            err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) return;
            err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (err[1] < 0) return;
        } else if (o.separateStderr && pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1] >= 0 ? err[1] : out[1], 2);
        int failed = posix_spawn(&m_pid, o.program.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (err[1] >= 0) close(err[1]);
        if (failed != 0) {
            m_pid = -1;
            close(out[0]);
            if (err[0] >= 0) close(err[0]);
            return;
        }
        m_reader = std::thread([this, o0 = out[0], e0 = err[0]] { Read(o0, e0); });
    }
    ~Process() {
        if (m_pid > 0 && !m_finished) {
            kill(m_pid, SIGKILL);
            Finish();
        }
    }

    // Waits until stdout holds count lines equal to line; false when the program ended first.
    bool WaitForLine(const std::string& line, int count = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, cmdtest::kResultWait,
                      [&] { return Count(m_out, line) >= count || m_eof; });
        return Count(m_out, line) >= count;
    }
    void Signal(int sig) { kill(m_pid, sig); }
    bool Running() const { return m_pid > 0 && !m_finished; }

    Outcome Finish() {
        Outcome o;
        if (m_pid <= 0) return o;
        if (m_reader.joinable()) m_reader.join();
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_finished = true;
        o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.output = m_out;
        o.error = m_err;
        return o;
    }

  private:
    static int Count(const std::string& text, const std::string& line) {
        int n = 0;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            if (text.compare(start, end - start, line) == 0) ++n;
        }
        return n;
    }

    void Read(int out, int err) {
        struct pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        int open = err >= 0 ? 2 : 1;
        char buf[4096];
        while (open > 0) {
            if (poll(p, 2, -1) < 0) break;
            for (int i = 0; i < 2; ++i) {
                if (p[i].fd < 0 || p[i].revents == 0) continue;
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0) {  // end of a pipe; EIO on a terminal whose child side closed
                    close(p[i].fd);
                    p[i].fd = -1;
                    --open;
                    continue;
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                (i == 0 ? m_out : m_err).append(buf, static_cast<size_t>(n));
                m_cv.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_eof = true;
        m_cv.notify_all();
    }

    pid_t m_pid = -1;
    bool m_finished = false;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_out, m_err;
    bool m_eof = false;
};

Outcome RunProgram(std::vector<std::string> args, const RunOptions& o) {
    return Process(std::move(args), o).Finish();
}

Outcome RunNerio(std::vector<std::string> args, const std::string& lang) {
    RunOptions o;
    o.lang = lang;
    return RunProgram(std::move(args), o);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A memory image from 0x8000: size class 1, so 2000 program bytes follow the block.
std::vector<uint8_t> MemoryImage() {
    std::vector<uint8_t> image(92 + 2000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 11 + 1);
    image[0] = 1;
    return image;
}

struct CliCase {
    const char* name;
    const char* verb;
    const tagProfileTraits* profile;
    int model;          // -1: the profile's own
    int d8003;          //
    const char* fault;  // "" for none
    const char* port;   // "" for the simulated PLC
    const char* lang;
    int exit;
    const char* lastLine;
};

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
    SelectedPort = -1;  // the PLC belongs to the program under test
    if (*c.fault) Fault(c.fault);
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());

    std::vector<std::string> args = {c.verb, "--profile", c.profile->key, "--port",
                                     *c.port ? c.port : server->SlavePath()};
    if (std::string(c.verb) == "download") args.push_back((dir / "image.bin").string());
    Outcome out = RunNerio(args, c.lang);

    EXPECT_EQ(out.exit, c.exit) << out.output;
    EXPECT_EQ(out.LastLine(), c.lastLine) << out.output;
    if (std::string(c.verb) == "info") {
        EXPECT_NE(out.output.find("model word D8001: 22100 (model 22"), std::string::npos)
            << out.output;
        EXPECT_NE(out.output.find("run state: STOP"), std::string::npos) << out.output;
        EXPECT_NE(out.output.find("D8003: 10 (write-protected)"), std::string::npos) << out.output;
    }
    if (c.exit == 0 && std::string(c.verb) == "download") {
        std::vector<uint8_t> image = MemoryImage();
        EXPECT_EQ(sim->Peek(0x8000, image.size()), image);
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, NerioCli, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class NerioCliImage : public ::testing::Test, public cmdtest::PlcFixture {
  protected:
    void TearDown() override { StopPlc(); }
};

// The read-back differs because the PLC's copy changes while the command waits before it.
TEST_F(NerioCliImage, CompareFailureExits6) {
    StartPlc(kProfileFX2N, fxsim::Options{});
    SelectedPort = -1;
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    auto run = std::async(std::launch::async, [&] {
        return RunNerio({"download", "--profile", "fx2n", "--port", server->SlavePath(), "--verify",
                         (dir / "image.bin").string()},
                        "C");
    });
    // The closing 'B' is followed by ENQ, the model read, the parameter read and a 200 ms
    // wait before the first program frame is read back.
    bool seen = false;
    while (!seen && run.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        std::vector<std::string> rx = Requests();
        seen = std::find(rx.begin(), rx.end(), "B") != rx.end();
    }
    ASSERT_TRUE(seen);
    sim->Poke(0x805C + 100, {0x00});
    Outcome out = run.get();
    EXPECT_EQ(out.exit, 6) << out.output;
    EXPECT_EQ(out.LastLine(), "Download failed: Compare file failed!");
}

TEST_F(NerioCliImage, SealedDownloaderIsReadThroughItsPackage) {
    StartPlc(kProfileFX1S, fxsim::Options{});
    SelectedPort = -1;
    testsupport::TempDir dir;
    std::vector<uint8_t> downloader = {'M', 'Z'};
    downloader.resize(4096, 0x90);
    testsupport::WriteBytes(dir / "Nerio1S.exe",
                            pack::Seal(downloader, MemoryImage(), kProfileFX1S, "image.bin"));
    Outcome out = RunNerio({"download", "--profile", "fx1s", "--port", server->SlavePath(),
                            (dir / "Nerio1S.exe").string()},
                           "C");
    EXPECT_EQ(out.exit, 0) << out.output;
    std::vector<uint8_t> image = MemoryImage();
    EXPECT_EQ(sim->Peek(0x8000, image.size()), image);
}

TEST_F(NerioCliImage, DamagedPackageIsRefusedBeforeAnyTraffic) {
    StartPlc(kProfileFX2N, fxsim::Options{});
    SelectedPort = -1;
    testsupport::TempDir dir;
    // Sealed, but its trailer claims a body larger than the whole file.
    std::vector<uint8_t> image = {'M', 'Z'};
    image.resize(600, 0x90);
    image.insert(image.end(), {0x00, 0x10, 0x00, 0x00, 'N', 'R', 'P', 1, 0});
    uint16_t crc = ImageChecksum(image.size(), image.data());
    image.push_back(static_cast<uint8_t>(crc >> 8));
    image.push_back(static_cast<uint8_t>(crc & 0xFF));
    testsupport::WriteBytes(dir / "Nerio2N.exe", image);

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
    EXPECT_TRUE(Requests().empty());
}

// A downloader as the resource compiler leaves it, as far as nerio-pack looks: the profile's
// OriginalFilename in UTF-16 somewhere in the image.
std::vector<uint8_t> FakeDownloader(const tagProfileTraits& profile) {
    std::vector<uint8_t> exe = {'M', 'Z'};
    exe.resize(4096, 0x90);
    for (const char* c = profile.identity.internalName; *c; ++c) {
        exe.push_back(static_cast<uint8_t>(*c));
        exe.push_back(0);
    }
    exe.resize(exe.size() + 64, 0);
    return exe;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at; (at = text.find(what)) != std::string::npos;)
        text.replace(at, what.size(), with);
    return text;
}

// ---- the command line ----

struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // {memory} and {fx1s.exe} stand for files made by the test
    int exit;
    const char* out;  // what stdout starts with
    const char* err;  // all of stderr
};

const char kHint[] = "Try 'nerio --help'.\n";

const UsageCase kUsageCases[] = {
    {"Help", {"--help"}, 0, "usage: nerio download [--profile P] --port PORT", ""},
    {"HelpShort", {"-h"}, 0, "usage: nerio download", ""},
    {"HelpAfterCommand", {"download", "--port", "/dev/null", "--help"}, 0, "usage: nerio", ""},
    {"Version", {"--version"}, 0, "nerio " NERIO_VERSION_TEXT "\n", ""},
    {"NoCommand", {}, 64, "", "nerio: missing command (download, clear, info, ports)\n"},
    {"UnknownCommand",
     {"flash"},
     64,
     "",
     "nerio: unknown command flash (download, clear, info, ports)\n"},
    {"UnknownFlag", {"download", "--frob"}, 64, "", "nerio: unknown flag --frob\n"},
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
    {"ExtraArgument",
     {"info", "--profile", "fx2n", "--port", "/dev/null", "{memory}", "more"},
     64,
     "",
     "nerio: unexpected argument more\n"},
};

class NerioUsage : public ::testing::TestWithParam<UsageCase> {};

// Help and version on stdout with 0; a usage error names itself in one line and one hint on
// stderr, nothing on stdout, 64, before any port is touched.
TEST_P(NerioUsage, ExitStatusAndTexts) {
    const UsageCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string memory = (dir / "image.bin").string();
    const std::string downloader = (dir / "Nerio1S.exe").string();
    testsupport::WriteBytes(memory, MemoryImage());
    testsupport::WriteBytes(downloader, pack::Seal(FakeDownloader(kProfileFX1S), MemoryImage(),
                                                   kProfileFX1S, "image.bin"));
    auto fill = [&](const std::string& s) {
        return Replace(Replace(s, "{memory}", memory), "{fx1s.exe}", downloader);
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(fill(a));
    RunOptions o;
    o.separateStderr = true;
    Outcome out = RunProgram(args, o);

    EXPECT_EQ(out.exit, c.exit);
    EXPECT_EQ(out.output.substr(0, std::strlen(c.out)), c.out) << out.output;
    if (c.exit != 0) {
        EXPECT_EQ(out.output, "");
        EXPECT_EQ(out.error, fill(c.err) + kHint);
    } else {
        EXPECT_EQ(out.error, "");
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, NerioUsage, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NerioPackVersion, SameVersionAsNerio) {
    RunOptions o;
    o.program = NERIO_PACK_PROGRAM;
    o.separateStderr = true;
    Outcome out = RunProgram({"--version"}, o);
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.output, "nerio-pack " NERIO_VERSION_TEXT "\n");
}

// ---- nerio-pack: what nerio refuses, the packaging tool refuses too ----

struct PackCase {
    const char* name;
    std::vector<std::string> args;  // {dir} stands for the folder of files the test makes
    int exit;
    const char* out;  // what stdout starts with
    const char* err;  // all of stderr, without the hint a usage error adds
};

const char kPackHint[] = "Try 'nerio-pack --help'.\n";

const PackCase kPackCases[] = {
    {"Help", {"--help"}, 0, "usage: nerio-pack DOWNLOADER.exe PROGRAM.bin -o OUT.exe", ""},
    {"HelpShort", {"-h"}, 0, "usage: nerio-pack", ""},
    {"Packs",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "-o", "{dir}/out.exe"},
     0,
     "nerio-pack: {dir}/out.exe: Nerio1S with 2092 program bytes",
     ""},
    {"FlagsAmongFiles",
     {"-o", "{dir}/out.exe", "{dir}/Nerio1S.exe", "--profile=fx1s", "{dir}/image.bin"},
     0,
     "nerio-pack: {dir}/out.exe: Nerio1S with",
     ""},
    {"ForcedProfileAgainstDownloader",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "-o", "{dir}/out.exe", "--profile", "fx2n",
      "--force"},
     0,
     "nerio-pack: {dir}/out.exe: Nerio2N with",
     ""},
    {"ForcedProfileOnAnyExe",
     {"{dir}/plain.exe", "{dir}/image.bin", "-o", "{dir}/out.exe", "--force", "--profile", "fx1n"},
     0,
     "nerio-pack: {dir}/out.exe: Nerio1N with",
     ""},
    {"NoArguments",
     {},
     64,
     "",
     "nerio-pack: missing DOWNLOADER PROGRAM -o OUT, or --check IMAGE\n"},
    {"UnknownFlag", {"{dir}/Nerio1S.exe", "--frob"}, 64, "", "nerio-pack: unknown flag --frob\n"},
    {"UnknownShortFlag", {"-x", "{dir}/Nerio1S.exe"}, 64, "", "nerio-pack: unknown flag -x\n"},
    {"FlagWithoutValue",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "-o"},
     64,
     "",
     "nerio-pack: -o needs a value\n"},
    {"NextFlagIsNoValue",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "-o", "{dir}/out.exe", "--profile", "--force"},
     64,
     "",
     "nerio-pack: --profile needs a value\n"},
    {"EmptyValue", {"--check="}, 64, "", "nerio-pack: --check needs a value\n"},
    {"ValueOnASwitch",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "-o", "{dir}/out.exe", "--force=yes"},
     64,
     "",
     "nerio-pack: --force takes no value\n"},
    {"UnknownProfile",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "-o", "{dir}/out.exe", "--profile", "fx3u"},
     64,
     "",
     "nerio-pack: unknown profile fx3u (fx1s, fx1n, fx2n)\n"},
    {"CheckWithFiles",
     {"--check", "{dir}/Sealed1S.exe", "{dir}/image.bin"},
     64,
     "",
     "nerio-pack: unexpected argument {dir}/image.bin (--check takes one IMAGE)\n"},
    {"CheckWithOutput",
     {"--check", "{dir}/Sealed1S.exe", "-o", "{dir}/out.exe"},
     64,
     "",
     "nerio-pack: -o does not apply to --check\n"},
    {"NoProgram",
     {"{dir}/Nerio1S.exe", "-o", "{dir}/out.exe"},
     64,
     "",
     "nerio-pack: missing PROGRAM after {dir}/Nerio1S.exe\n"},
    {"NoFiles", {"-o", "{dir}/out.exe"}, 64, "", "nerio-pack: missing DOWNLOADER and PROGRAM\n"},
    {"ThreeFiles",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "{dir}/more.bin", "-o", "{dir}/out.exe"},
     64,
     "",
     "nerio-pack: unexpected argument {dir}/more.bin\n"},
    {"NoOutput", {"{dir}/Nerio1S.exe", "{dir}/image.bin"}, 64, "", "nerio-pack: missing -o OUT\n"},
    {"OutputIsTheDownloader",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "-o", "{dir}/Nerio1S.exe"},
     64,
     "",
     "nerio-pack: -o {dir}/Nerio1S.exe is the downloader {dir}/Nerio1S.exe: packing would "
     "overwrite the clean template\n"},
    {"OutputIsTheDownloaderByAnotherPath",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "-o", "{dir}/./Nerio1S.exe"},
     64,
     "",
     "nerio-pack: -o {dir}/./Nerio1S.exe is the downloader {dir}/Nerio1S.exe: packing would "
     "overwrite the clean template\n"},
    {"OutputIsAHardLinkToTheDownloader",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "-o", "{dir}/link.exe", "--replace"},
     64,
     "",
     "nerio-pack: -o {dir}/link.exe is the downloader {dir}/Nerio1S.exe: packing would "
     "overwrite the clean template\n"},
    {"ProfileAgainstDownloader",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "-o", "{dir}/out.exe", "--profile", "fx2n"},
     64,
     "",
     "nerio-pack: --profile fx2n, but {dir}/Nerio1S.exe is a downloader for fx1s (--force packs "
     "it anyway)\n"},
    {"ForceWithoutProfileOnAnyExe",
     {"{dir}/plain.exe", "{dir}/image.bin", "-o", "{dir}/out.exe", "--force"},
     64,
     "",
     "nerio-pack: --force needs --profile: {dir}/plain.exe does not name its profile\n"},
    {"NotADownloader",
     {"{dir}/plain.exe", "{dir}/image.bin", "-o", "{dir}/out.exe"},
     1,
     "",
     "nerio-pack: {dir}/plain.exe: is none of the downloaders (no version block naming Nerio1S, "
     "Nerio1N or Nerio2N); --force with --profile packs it anyway\n"},
    {"NotADownloaderWithProfileOnly",
     {"{dir}/plain.exe", "{dir}/image.bin", "-o", "{dir}/out.exe", "--profile", "fx1s"},
     1,
     "",
     "nerio-pack: {dir}/plain.exe: is none of the downloaders (no version block naming Nerio1S, "
     "Nerio1N or Nerio2N); --force with --profile packs it anyway\n"},
    {"MissingProgram",
     {"{dir}/Nerio1S.exe", "{dir}/none.bin", "-o", "{dir}/out.exe"},
     1,
     "",
     "nerio-pack: cannot open {dir}/none.bin: No such file or directory\n"},
    {"ProgramIsAFolder",
     {"{dir}/Nerio1S.exe", "{dir}", "-o", "{dir}/out.exe"},
     1,
     "",
     "nerio-pack: cannot read {dir}: Is a directory\n"},
    {"OutputInAMissingFolder",
     {"{dir}/Nerio1S.exe", "{dir}/image.bin", "-o", "{dir}/no/out.exe"},
     1,
     "",
     "nerio-pack: cannot create {dir}/no/out.exe: No such file or directory\n"},
    {"CheckMissingImage",
     {"--check", "{dir}/none.exe"},
     1,
     "",
     "nerio-pack: cannot open {dir}/none.exe: No such file or directory\n"},
    {"CheckProfileAgainstImage",
     {"--check", "{dir}/Sealed1S.exe", "--profile", "fx2n"},
     1,
     "image:        {dir}/Sealed1S.exe",
     "nerio-pack: {dir}/Sealed1S.exe: --profile fx2n, but it is a downloader for fx1s\n"},
    {"CheckAgreeingProfile",
     {"--check", "{dir}/Sealed1S.exe", "--profile", "fx1s"},
     0,
     "image:        {dir}/Sealed1S.exe",
     ""},
};

class NerioPack : public ::testing::TestWithParam<PackCase> {};

// Exit status and texts; whatever is refused leaves no output and the template as it was.
TEST_P(NerioPack, ExitStatusAndTexts) {
    const PackCase& c = GetParam();
    testsupport::TempDir dir;
    const std::filesystem::path template1s = dir / "Nerio1S.exe";
    testsupport::WriteBytes(template1s, FakeDownloader(kProfileFX1S));
    std::filesystem::create_hard_link(template1s, dir / "link.exe");
    testsupport::WriteBytes(dir / "plain.exe", {'M', 'Z', 0x90, 0x00, 0x03});
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    testsupport::WriteBytes(dir / "more.bin", MemoryImage());
    testsupport::WriteBytes(dir / "Sealed1S.exe", pack::Seal(FakeDownloader(kProfileFX1S),
                                                             MemoryImage(), kProfileFX1S, "a.bin"));
    auto fill = [&](const std::string& s) { return Replace(s, "{dir}", dir.path().string()); };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(fill(a));
    RunOptions o;
    o.program = NERIO_PACK_PROGRAM;
    o.separateStderr = true;
    Outcome out = RunProgram(args, o);

    EXPECT_EQ(out.exit, c.exit);
    EXPECT_EQ(out.output.substr(0, fill(c.out).size()), fill(c.out)) << out.output;
    EXPECT_EQ(out.error, fill(c.err) + (c.exit == 64 ? kPackHint : "")) << out.output;
    if (c.exit == 64) {
        EXPECT_EQ(out.output, "");
    }
    if (c.exit != 0) {
        EXPECT_FALSE(std::filesystem::exists(dir / "out.exe"));
    }
    EXPECT_EQ(testsupport::ReadBytes(template1s), FakeDownloader(kProfileFX1S));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, NerioPack, ::testing::ValuesIn(kPackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The packed downloader runs as its template does: a fresh output and one that was there before
// both take the template's permissions, not the umask's or the old file's.
TEST(NerioPackOutput, KeepsTheTemplatesPermissions) {
    testsupport::TempDir dir;
    const std::filesystem::path exe = dir / "Nerio2N.exe", image = dir / "image.bin";
    testsupport::WriteBytes(exe, FakeDownloader(kProfileFX2N));
    testsupport::WriteBytes(image, MemoryImage());
    testsupport::WriteBytes(dir / "old.exe", {1, 2, 3});
    for (auto [mode, output] : {std::pair<mode_t, const char*>{0750, "new.exe"},
                                std::pair<mode_t, const char*>{0755, "old.exe"},
                                std::pair<mode_t, const char*>{0640, "old.exe"}}) {
        ASSERT_EQ(chmod(exe.c_str(), mode), 0);
        RunOptions o;
        o.program = NERIO_PACK_PROGRAM;
        Outcome out = RunProgram({exe.string(), image.string(), "-o", (dir / output).string()}, o);
        ASSERT_EQ(out.exit, 0) << out.output;
        struct stat st;
        ASSERT_EQ(stat((dir / output).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << output;
    }
}

struct CrcCase {
    const char* name;
    const tagProfileTraits* named;  // the profile the downloader names; null for none
    const char* given;              // --profile, "" for none
    std::vector<const char*> crcs;  // the profiles a program crc line is printed for
};

const CrcCase kCrcCases[] = {
    {"Named", &kProfileFX1S, "", {"fx1s"}},
    {"NamedAndGiven", &kProfileFX2N, "fx2n", {"fx2n"}},
    {"Given", nullptr, "fx1n", {"fx1n"}},
    {"Unknown", nullptr, "", {"fx1s", "fx1n", "fx2n"}},
};

class NerioPackCheck : public ::testing::TestWithParam<CrcCase> {};

// --check prints the program_crc nerio's job log writes for the program bytes it would send:
// CRC-16 over the program of the profile's length, beside the image's own stored CRC.
TEST_P(NerioPackCheck, PrintsTheProgramCrcOfTheJobLog) {
    const CrcCase& c = GetParam();
    // Size class 4: 4000 program bytes for FX1S, 8000 for the others.
    std::vector<uint8_t> program(92 + 8000);
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 7 + i / 256);
    program[0] = 4;
    std::vector<uint8_t> exe = c.named ? FakeDownloader(*c.named) : std::vector<uint8_t>{'M', 'Z'};
    std::vector<uint8_t> sealed = pack::Seal(exe, program, kProfileFX2N, "p.bin");
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.exe", sealed);
    std::vector<std::string> args = {"--check", (dir / "image.exe").string()};
    if (*c.given) args.insert(args.end(), {"--profile", c.given});
    RunOptions o;
    o.program = NERIO_PACK_PROGRAM;
    o.separateStderr = true;
    Outcome out = RunProgram(args, o);
    ASSERT_EQ(out.exit, 0) << out.output << out.error;

    std::vector<std::string> expected;
    for (const char* key : c.crcs) {
        const tagProfileTraits& p = *FindProfile(key);
        char line[64];
        std::snprintf(line, sizeof line, "program crc:  0x%04X%s%s",
                      ImageChecksum(ProgramLengthForSizeClass(p, 4), program.data() + 92),
                      c.crcs.size() > 1 ? " for " : "",
                      c.crcs.size() > 1 ? p.identity.deliverable : "");
        expected.push_back(line);
    }
    std::vector<std::string> printed;
    for (const std::string& line : Lines(out.output)) {
        if (line.rfind("program crc:", 0) == 0) printed.push_back(line);
    }
    EXPECT_EQ(printed, expected) << out.output;
    char stored[64];
    std::snprintf(stored, sizeof stored, "checksum:     stored 0x%04X, computed 0x%04X (sealed)",
                  sealed[sealed.size() - 2] << 8 | sealed.back(),
                  ImageChecksum(sealed.size() - 2, sealed.data()));
    EXPECT_NE(out.output.find(stored), std::string::npos) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Profiles, NerioPackCheck, ::testing::ValuesIn(kCrcCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a port that does not open ----

struct OpenFailureCase {
    const char* name;
    std::vector<std::string> args;  // {dir}: the test's folder, {memory}: an image in it
    const char* err;
    const char* lastLine;
};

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
    {"LineModeFirstEnquiry",
     {"download", "--repeat", "--profile", "fx2n", "--port", "/nonexistent/ttyNERIO", "{memory}"},
     "nerio: cannot open /nonexistent/ttyNERIO: No such file or directory\n",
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
    o.env = {"NERIO_COM_DIR=" + dir.path().string()};
    Outcome out = RunProgram(args, o);
    EXPECT_EQ(out.exit, 4);
    EXPECT_EQ(out.error, fill(c.err));
    EXPECT_EQ(out.LastLine(), c.lastLine) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Ports, NerioOpenFailure, ::testing::ValuesIn(kOpenFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the profile from a sealed downloader ----

class NerioCliDownloader : public ::testing::Test, public cmdtest::PlcFixture {
  protected:
    void TearDown() override {
        SetComDevice(7, "");
        StopPlc();
    }
};

// No --profile: the FX1S downloader's version block names it, so the FX1S PLC gets the
// FX1S profile's frames (an FX2N guess would be refused with NAK).
TEST_F(NerioCliDownloader, ProfileComesFromTheDownloader) {
    StartPlc(kProfileFX1S, fxsim::Options{});
    SelectedPort = -1;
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
    EXPECT_NE(out.output.find("model word D8001: 22100 (model 22, fx1s expects 22)"),
              std::string::npos)
        << out.output;
}

// A port another program holds: the serial layer's own open must refuse it for nerio to say
// so; where it does not (yet), there is nothing to show.
TEST_F(NerioCliDownloader, PortHeldElsewhereIsNamedBusy) {
    StartPlc(kProfileFX2N, fxsim::Options{});
    SelectedPort = -1;
    SetComDevice(7, server->SlavePath());
    CSerialPort holder;
    ASSERT_EQ(holder.Open(7, 9600), 1);
    RunOptions o;
    o.separateStderr = true;
    Outcome out = RunProgram({"info", "--profile", "fx2n", "--port", server->SlavePath()}, o);
    EXPECT_EQ(out.exit, 4);
    EXPECT_EQ(out.error,
              "nerio: cannot open " + server->SlavePath() + ": " + std::strerror(EBUSY) + "\n");
}

// ---- nerio ports ----

// A pseudo-terminal whose slave stands in for a serial device.
class Pty {
  public:
    Pty() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) {
            m_slave = ptsname(m_master);
        }
    }
    ~Pty() {
        if (m_held >= 0) close(m_held);
        if (m_master >= 0) close(m_master);
    }
    const std::string& Slave() const { return m_slave; }
    // Opens the slave as another program would and keeps it: exclusively, or under flock.
    bool HoldExclusive() { return Hold() && ioctl(m_held, TIOCEXCL) == 0; }
    bool HoldLocked() { return Hold() && flock(m_held, LOCK_EX | LOCK_NB) == 0; }

  private:
    bool Hold() {
        m_held = open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return m_held >= 0;
    }
    int m_master = -1;
    int m_held = -1;
    std::string m_slave;
};

// Runs of blanks that pad the name column become two, so the lines read the same however wide.
std::string Columns(const std::string& text) {
    return std::regex_replace(text, std::regex("  +"), "  ");
}

TEST(NerioPorts, ListsDevicesInOrderWithByIdNamesAndWhetherEachOpens) {
    testsupport::TempDir dir;
    namespace fs = std::filesystem;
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
    EXPECT_EQ(out.exit, 1);
    EXPECT_EQ(Columns(out.output), (dir / "ttyUSB0").string() + "  no device\n");
    EXPECT_EQ(out.error, "There is no serial port available for the current computer!\n");
}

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
    StartPlc(kProfileFX2N, fxsim::Options{});
    SelectedPort = -1;
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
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
    StartPlc(kProfileFX2N, fxsim::Options{});
    SelectedPort = -1;
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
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

// ---- never hang, never write what is not a program ----

// Polls the transcript until a request starting with prefix has been received count times.
bool WaitForRequest(cmdtest::PlcFixture& plc, const std::string& prefix, int count = 1) {
    const auto end = std::chrono::steady_clock::now() + cmdtest::kResultWait;
    while (std::chrono::steady_clock::now() < end) {
        int n = 0;
        for (const std::string& r : plc.Requests()) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
        if (n >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

int CountOf(const std::vector<std::string>& v, const std::string& what) {
    return static_cast<int>(std::count(v.begin(), v.end(), what));
}

struct InterruptCase {
    const char* name;
    const tagProfileTraits* profile;
    bool pace;          // real line timing, so the job is caught in the middle of its frames
    bool verify;        //
    const char* fault;  // "" for none; {all} stands for the number of requests of the download
    const char* until;  // the request after which the signal goes
    int signal;
    int exit;
    bool completed;  // the download itself was done before the signal
};

const InterruptCase kInterrupts[] = {
    {"SilentPlc", &kProfileFX1N, false, false, "silent-after 0", "E00 01C0 04", SIGINT, 130, false},
    {"ProgramFrames", &kProfileFX2N, true, true, "", "E11 805C 40", SIGTERM, 143, false},
    {"Verify", &kProfileFX2N, true, true, "", "E01 805C 40", SIGINT, 130, false},
    {"ClosingHeaderWrite", &kProfileFX1N, false, false, "silent-after {all}", "E10 1400 02",
     SIGTERM, 143, true},
};

class NerioInterrupt : public ::testing::TestWithParam<InterruptCase>, public cmdtest::PlcFixture {
  protected:
    void TearDown() override {
        if (sim) sim->Control("fault clear");
        StopPlc();
    }
};

// Whatever nerio waits for, a signal ends it at once: the worker sends nothing more, the
// monitor header goes to the PLC once at most, and the exit status names the signal.
TEST_P(NerioInterrupt, EndsPromptlyWithOneHeaderWriteAtMost) {
    const InterruptCase& c = GetParam();
    fxsim::Options o;
    o.pace = c.pace;
    StartPlc(*c.profile, o);
    SelectedPort = -1;
    const cmdtest::Wire& w = cmdtest::kWires[static_cast<int>(c.profile->id)];
    const size_t all = cmdtest::ExpectedDownload(w, false, c.verify, 2000).size();
    if (*c.fault) Fault(Replace(c.fault, "{all}", std::to_string(all)));
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    std::vector<std::string> args = {"download", "--profile",         c.profile->key,
                                     "--port",   server->SlavePath(), (dir / "image.bin").string()};
    if (c.verify) args.push_back("--verify");
    RunOptions ro;
    ro.separateStderr = true;
    Process nerio(args, ro);
    ASSERT_TRUE(WaitForRequest(*this, c.until));
    const size_t before = Requests().size();
    const auto sent = std::chrono::steady_clock::now();
    nerio.Signal(c.signal);
    Outcome out = nerio.Finish();
    const auto took = std::chrono::steady_clock::now() - sent;

    EXPECT_EQ(out.exit, c.exit) << out.output << out.error;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(out.output.find("Download completed!") != std::string::npos, c.completed)
        << out.output;
    // What reached the PLC after the signal: the frame in flight, then the header once. A
    // paced PLC may still be taking in what nerio wrote before it ended.
    const std::string header = "E10 1400 02";
    EXPECT_TRUE(WaitForRequest(*this, header));
    std::vector<std::string> rx = Requests();
    for (size_t seen = 0; seen != rx.size();) {
        seen = rx.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rx = Requests();
    }
    EXPECT_EQ(CountOf(rx, header), 1) << ::testing::PrintToString(rx);
    EXPECT_LE(rx.size(), before + 2) << ::testing::PrintToString(rx);
    EXPECT_EQ(rx.back(), header) << ::testing::PrintToString(rx);
}

INSTANTIATE_TEST_SUITE_P(Phases, NerioInterrupt, ::testing::ValuesIn(kInterrupts),
                         [](const auto& info) { return std::string(info.param.name); });

class NerioRobust : public ::testing::Test, public cmdtest::PlcFixture {
  protected:
    void TearDown() override { StopPlc(); }
};

// At a terminal the operator learns what the PLC may hold now.
TEST_F(NerioRobust, InterruptAtATerminalSaysWhatThePlcMayHold) {
    fxsim::Options o;
    o.pace = true;
    StartPlc(kProfileFX2N, o);
    SelectedPort = -1;
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    RunOptions ro;
    ro.stderrTerminal = true;
    Process nerio({"download", "--profile", "fx2n", "--port", server->SlavePath(),
                   (dir / "image.bin").string()},
                  ro);
    ASSERT_TRUE(WaitForRequest(*this, "E11 805C 40"));
    nerio.Signal(SIGINT);
    Outcome out = nerio.Finish();
    EXPECT_EQ(out.exit, 130);
    EXPECT_EQ(Replace(out.error, "\r", ""),
              "nerio: interrupted: the PLC may be stopped with part of the program; download "
              "again\n");
}

// The adapter pulled out mid-job: the read fails at once, the job ends with the port named
// and never as completed.
TEST_F(NerioRobust, UnpluggedAdapterEndsTheJobNamingThePort) {
    fxsim::Options o;
    o.pace = true;
    StartPlc(kProfileFX2N, o);
    SelectedPort = -1;
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    const std::string port = server->SlavePath();
    RunOptions ro;
    ro.separateStderr = true;
    Process nerio(
        {"download", "--profile", "fx2n", "--port", port, "--verify", (dir / "image.bin").string()},
        ro);
    ASSERT_TRUE(WaitForRequest(*this, "E11 805C 40"));
    server.reset();  // master and the simulator's hold on the slave closed: the line hangs up
    Outcome out = nerio.Finish();

    EXPECT_NE(out.exit, 0);
    EXPECT_NE(out.exit, 130);
    EXPECT_EQ(out.error, "nerio: lost " + port + ": " + std::strerror(EIO) + "\n");
    EXPECT_EQ(out.LastLine(), "Download failed: Communication command execution timeout!");
}

TEST_F(NerioRobust, WriteProtectedPlcIsSaidSoNotATimeout) {
    fxsim::Options o;
    o.d8003 = 10;
    StartPlc(kProfileFX2N, o);
    SelectedPort = -1;
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    Outcome out = RunNerio({"download", "--profile", "fx2n", "--port", server->SlavePath(),
                            (dir / "image.bin").string()},
                           "C");
    EXPECT_EQ(out.exit, 11) << out.output;
    EXPECT_EQ(out.LastLine(),
              "Download failed: Current PLC has write protection, operation failed!");
}

struct InfoCase {
    const char* name;
    const tagProfileTraits* plc;
    int model;            // -1: the PLC's own
    const char* profile;  // --profile, or "" to leave it out
    int exit;
    const char* modelLine;
    std::vector<std::string> wire;
};

const InfoCase kInfoCases[] = {
    {"FamilyFromThePlc",
     &kProfileFX2N,
     -1,
     "",
     0,
     "model word D8001: 24100 (model 24, fx2n)",
     {"0 0E02 02", "E00 01C0 04", "E00 0E06 02", "E10 1400 02"}},
    {"FamilyFromAnFx1sPlc",
     &kProfileFX1S,
     -1,
     "",
     0,
     "model word D8001: 22100 (model 22, fx1s)",
     {"0 0E02 02", "0 01E0 01", "0 0E06 02", "1 1800 02"}},
    {"ProfileTheFx2nPlcContradicts",
     &kProfileFX2N,
     -1,
     "fx1s",
     10,
     "model word D8001: 24100 (model 24, fx1s expects 22)",
     {"0 0E02 02", "E10 1400 02"}},
    {"ModelOfNoFamily",
     &kProfileFX2N,
     25000,
     "",
     10,
     "model word D8001: 25000 (model 25, of no family nerio serves)",
     {"0 0E02 02", "E10 1400 02"}},
};

class NerioInfo : public ::testing::TestWithParam<InfoCase>, public cmdtest::PlcFixture {
  protected:
    void TearDown() override { StopPlc(); }
};

// The model word is read first and alike in every profile; the run state is read where the
// PLC's own family keeps it, or not at all when the PLC contradicts --profile.
TEST_P(NerioInfo, ReadsTheModelWordFirst) {
    const InfoCase& c = GetParam();
    fxsim::Options o;
    o.model = c.model;
    StartPlc(*c.plc, o);
    SelectedPort = -1;
    std::vector<std::string> args = {"info", "--port", server->SlavePath()};
    if (*c.profile) args = args + std::vector<std::string>{"--profile", c.profile};
    Outcome out = RunNerio(args, "C");
    EXPECT_EQ(out.exit, c.exit) << out.output;
    EXPECT_NE(out.output.find(std::string(c.modelLine) + "\n"), std::string::npos) << out.output;
    EXPECT_EQ(Requests(), c.wire);
}

INSTANTIATE_TEST_SUITE_P(Families, NerioInfo, ::testing::ValuesIn(kInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A downloader-sized image (more than PLC memory from 0x8000 holds) with its seal broken.
std::vector<uint8_t> BrokenDownloader() {
    std::vector<uint8_t> exe = FakeDownloader(kProfileFX2N);
    exe.resize(40000, 0x90);
    std::vector<uint8_t> sealed = pack::Seal(exe, MemoryImage(), kProfileFX2N, "image.bin");
    sealed[0] ^= 0x01;  // the M of MZ
    return sealed;
}

struct ImageCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    const char* profile;  // --profile, or ""
    int exit;
    const char* err;  // {file}: the image's path
};

const ImageCase kImageCases[] = {
    {"DamagedDownloaderWithItsMzBroken", BrokenDownloader, "", 20,
     "The current file is damaged, please contact your software manufacturer!\n"},
    {"DamagedDownloaderWithAProfile", BrokenDownloader, "fx2n", 20,
     "The current file is damaged, please contact your software manufacturer!\n"},
    {"LargeFileOfNoKnownKind", [] { return std::vector<uint8_t>(40000, 0x01); }, "fx2n", 20,
     "The current file is damaged, please contact your software manufacturer!\n"},
    {"TemplateAsBuilt", [] { return FakeDownloader(kProfileFX2N); }, "", 20,
     "nerio: {file} is a downloader that carries no program\n"
     "Pack one into it first: nerio-pack {file} PROGRAM.bin -o OUT.exe\n"},
};

class NerioImage : public ::testing::TestWithParam<ImageCase>, public cmdtest::PlcFixture {
  protected:
    void TearDown() override { StopPlc(); }
};

// Only a file that fits PLC memory from 0x8000 may be taken as a copy of it; anything else is
// a downloader, refused unless sound, before a single frame.
TEST_P(NerioImage, IsRefusedBeforeAnyTraffic) {
    const ImageCase& c = GetParam();
    StartPlc(kProfileFX2N, fxsim::Options{});
    SelectedPort = -1;
    testsupport::TempDir dir;
    const std::string file = (dir / "Nerio2N.exe").string();
    testsupport::WriteBytes(file, c.make());
    std::vector<std::string> args = {"download", "--port", server->SlavePath(), file};
    if (*c.profile) args = args + std::vector<std::string>{"--profile", c.profile};
    RunOptions o;
    o.separateStderr = true;
    Outcome out = RunProgram(args, o);
    EXPECT_EQ(out.exit, c.exit);
    EXPECT_EQ(out.error, Replace(c.err, "{file}", file));
    EXPECT_EQ(out.output, "");
    EXPECT_TRUE(Requests().empty()) << ::testing::PrintToString(Requests());
}

INSTANTIATE_TEST_SUITE_P(Files, NerioImage, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the engineering tool keeps after the program is not written, and the user is told.
TEST_F(NerioRobust, LongMemoryImageIsWrittenForItsSizeClassWithAWarning) {
    StartPlc(kProfileFX2N, fxsim::Options{});
    SelectedPort = -1;
    testsupport::TempDir dir;
    std::vector<uint8_t> image = MemoryImage();
    std::vector<uint8_t> longer = image;
    longer.resize(92 + 5000, 0x77);
    testsupport::WriteBytes(dir / "image.bin", longer);
    RunOptions o;
    o.separateStderr = true;
    Outcome out = RunProgram({"download", "--profile", "fx2n", "--port", server->SlavePath(),
                              (dir / "image.bin").string()},
                             o);
    EXPECT_EQ(out.exit, 0) << out.error;
    EXPECT_EQ(out.error, "nerio: warning: " + (dir / "image.bin").string() +
                             ": 5000 program bytes, size class 1 takes 2000; the rest is not "
                             "written\n");
    EXPECT_EQ(Requests(), cmdtest::ExpectedDownload(cmdtest::kWires[2], false, false, 2000) +
                              Strings{"E10 1400 02"});
    EXPECT_EQ(sim->Peek(0x8000, image.size()), image);
}

}  // namespace
