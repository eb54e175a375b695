// nerio never hangs and never writes what is not a program: interrupts in every phase, an
// unplugged adapter, a write-protected PLC, info's family from the PLC, refused images.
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

// How long no further request must arrive before the PLC's side counts as quiet.
constexpr auto kQuiet = std::chrono::milliseconds(100);

// ---- never hang, never write what is not a program ----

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
    line.SelectPort(-1);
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
    // Nothing more may follow, and "nothing more" has no event: each wait ends at once when a
    // request arrives and after kQuiet with none.
    std::vector<std::string> rx = Requests();
    while (WaitForRequests(
        [&](const std::vector<std::string>& now) { return now.size() > rx.size(); }, kQuiet)) {
        rx = Requests();
    }
    EXPECT_EQ(CountOf(rx, header), 1) << ::testing::PrintToString(rx);
    EXPECT_LE(rx.size(), before + 2) << ::testing::PrintToString(rx);
    EXPECT_EQ(rx.back(), header) << ::testing::PrintToString(rx);
}

INSTANTIATE_TEST_SUITE_P(Phases, NerioInterrupt, ::testing::ValuesIn(kInterrupts),
                         [](const auto& test) { return std::string(test.param.name); });

class NerioRobust : public ::testing::Test, public cmdtest::PlcFixture {
  protected:
    void TearDown() override { StopPlc(); }
};

// At a terminal the operator learns what the PLC may hold now.
TEST_F(NerioRobust, InterruptAtATerminalSaysWhatThePlcMayHold) {
    fxsim::Options o;
    o.pace = true;
    testsupport::TempDir dir;
    StartPlcWithImage(*this, kProfileFX2N, o, dir.path());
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

struct ClosingCase {
    const char* name;
    bool running;  // the download stops a running PLC first, and is cut before it runs it again
    const char* lang;
    const char* last;  // stdout's closing line
};

const ClosingCase kClosings[] = {
    {"StoppedPlc", false, "C", "Download failed: interrupted"},
    {"RunningPlc", true, "C", "Download failed: interrupted; PLC left in STOP"},
    {"RunningPlcChinese", true, "zh_CN.UTF-8", "下载失败：已中断；PLC 停在停止状态"},
};

class NerioClosingLine : public ::testing::TestWithParam<ClosingCase>, public cmdtest::PlcFixture {
  protected:
    void TearDown() override { StopPlc(); }
};

// Ctrl-C in the middle of the program frames: the job still ends with its result line, which
// says whether the PLC was left stopped.
TEST_P(NerioClosingLine, InterruptedDownloadEndsWithItsResultLine) {
    const ClosingCase& c = GetParam();
    fxsim::Options o;
    o.pace = true;
    o.running = c.running;
    testsupport::TempDir dir;
    StartPlcWithImage(*this, kProfileFX2N, o, dir.path());
    RunOptions ro;
    ro.stderrTerminal = true;
    ro.lang = c.lang;
    Process nerio({"download", "--profile", "fx2n", "--port", server->SlavePath(),
                   (dir / "image.bin").string()},
                  ro);
    ASSERT_TRUE(WaitForRequest(*this, "E11 805C 40"));
    nerio.Signal(SIGINT);
    Outcome out = nerio.Finish();
    EXPECT_EQ(out.exit, 130);
    EXPECT_EQ(out.LastLine(), c.last) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, NerioClosingLine, ::testing::ValuesIn(kClosings),
                         [](const auto& test) { return std::string(test.param.name); });

// The adapter pulled out mid-job: the read fails at once, the job ends with the port named
// and never as completed.
TEST_F(NerioRobust, UnpluggedAdapterEndsTheJobNamingThePort) {
    fxsim::Options o;
    o.pace = true;
    testsupport::TempDir dir;
    StartPlcWithImage(*this, kProfileFX2N, o, dir.path());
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
    testsupport::TempDir dir;
    StartPlcWithImage(*this, kProfileFX2N, o, dir.path());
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
    line.SelectPort(-1);
    std::vector<std::string> args = {"info", "--port", server->SlavePath()};
    if (*c.profile) args = args + std::vector<std::string>{"--profile", c.profile};
    Outcome out = RunNerio(args, "C");
    EXPECT_EQ(out.exit, c.exit) << out.output;
    EXPECT_NE(out.output.find(std::string(c.modelLine) + "\n"), std::string::npos) << out.output;
    EXPECT_EQ(Requests(), c.wire);
}

INSTANTIATE_TEST_SUITE_P(Families, NerioInfo, ::testing::ValuesIn(kInfoCases),
                         [](const auto& test) { return std::string(test.param.name); });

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

// nerio download of a file saved as Nerio2N.exe in a folder of the test's own, against an
// FX2N PLC; file is the path the messages name, and stays for the test's further checks.
class DownloadOfAFile : public cmdtest::PlcFixture {
  protected:
    Outcome DownloadFile(const std::vector<uint8_t>& bytes,
                         const std::vector<std::string>& extra = {}) {
        StartPlc(kProfileFX2N, fxsim::Options{});
        line.SelectPort(-1);
        file = (dir / "Nerio2N.exe").string();
        testsupport::WriteBytes(file, bytes);
        RunOptions o;
        o.separateStderr = true;
        return RunProgram(
            std::vector<std::string>{"download", "--port", server->SlavePath(), file} + extra, o);
    }
    testsupport::TempDir dir;
    std::string file;
};

class NerioImage : public ::testing::TestWithParam<ImageCase>, public DownloadOfAFile {
  protected:
    void TearDown() override { StopPlc(); }
};

// Only a file that fits PLC memory from 0x8000 may be taken as a copy of it; anything else is
// a downloader, refused unless sound, before a single frame.
TEST_P(NerioImage, IsRefusedBeforeAnyTraffic) {
    const ImageCase& c = GetParam();
    Outcome out =
        DownloadFile(c.make(), *c.profile ? std::vector<std::string>{"--profile", c.profile}
                                          : std::vector<std::string>{});
    EXPECT_EQ(out.exit, c.exit);
    EXPECT_EQ(out.error, Replace(c.err, "{file}", file));
    EXPECT_EQ(out.output, "");
    EXPECT_TRUE(Requests().empty()) << ::testing::PrintToString(Requests());
}

INSTANTIATE_TEST_SUITE_P(Files, NerioImage, ::testing::ValuesIn(kImageCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Another packer seals the same way (scrambled body, pmwsize, five free bytes, CRC) but writes
// its own free bytes, not nerio-pack's tag.
std::vector<uint8_t> SealedByAnotherPacker() {
    std::vector<uint8_t> image = FakeDownloader(kProfileFX2N);
    std::vector<uint8_t> body(256, 0x5A);
    const std::vector<uint8_t> program = MemoryImage();
    body.insert(body.end(), program.begin(), program.end());
    for (uint8_t& b : body) image.push_back(b ^ 0xA7);
    const auto pmwsize = static_cast<uint32_t>(body.size());
    for (int shift : {24, 16, 8, 0}) image.push_back(static_cast<uint8_t>(pmwsize >> shift));
    image.insert(image.end(), {'Z', 'Q', 0x07, 0x00, 0xFE});
    const uint16_t crc = ImageChecksum(image.size(), image.data());
    image.push_back(static_cast<uint8_t>(crc >> 8));
    image.push_back(static_cast<uint8_t>(crc));
    return image;
}

// One byte of the executable part changed after sealing, as a bad copy changes it.
std::vector<uint8_t> ForeignSealWithAFlippedByte() {
    std::vector<uint8_t> image = SealedByAnotherPacker();
    image[FakeDownloader(kProfileFX2N).size() - 100] ^= 0x04;
    return image;
}

struct ForeignCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    int nerioExit;
    const char* nerioErr;  // {file}: the image's path
    const char* packErr;   // nerio-pack --check, which exits 1 on any refusal
};

const ForeignCase kForeignCases[] = {
    {"SealedWithoutTheTag", SealedByAnotherPacker, 0, "", ""},
    {"SealedWithoutTheTagAndAByteFlipped", ForeignSealWithAFlippedByte, 20,
     "The current file is damaged, please contact your software manufacturer!\n",
     "nerio-pack: {file}: damaged: the last two bytes are not the image checksum\n"},
    {"TemplateAsBuilt", [] { return FakeDownloader(kProfileFX2N); }, 20,
     "nerio: {file} is a downloader that carries no program\n"
     "Pack one into it first: nerio-pack {file} PROGRAM.bin -o OUT.exe\n",
     "nerio-pack: {file} is a downloader that carries no program\n"},
};

class NerioForeignPacker : public ::testing::TestWithParam<ForeignCase>, public DownloadOfAFile {
  protected:
    void TearDown() override { StopPlc(); }
};

// Whichever packer sealed it, the executable's own headers tell a template from a changed
// package, and nerio and nerio-pack --check tell the three apart alike.
TEST_P(NerioForeignPacker, IsJudgedByTheExecutableNotTheTag) {
    const ForeignCase& c = GetParam();
    Outcome out = DownloadFile(c.make());
    EXPECT_EQ(out.exit, c.nerioExit) << out.output;
    EXPECT_EQ(out.error, Replace(c.nerioErr, "{file}", file));
    if (c.nerioExit == 0) {
        EXPECT_EQ(sim->Peek(0x8000, MemoryImage().size()), MemoryImage());
    } else {
        EXPECT_EQ(out.output, "");
        EXPECT_TRUE(Requests().empty()) << ::testing::PrintToString(Requests());
    }

    RunOptions o;
    o.separateStderr = true;
    o.program = NERIO_PACK_PROGRAM;
    Outcome check = RunProgram({"--check", file}, o);
    EXPECT_EQ(check.exit, c.nerioExit == 0 ? 0 : 1) << check.output;
    EXPECT_EQ(check.error, Replace(c.packErr, "{file}", file));
    EXPECT_NE(check.output.find(c.nerioExit == 0 ? "result:       OK\n" : "NOT sealed"),
              std::string::npos)
        << check.output;
}

INSTANTIATE_TEST_SUITE_P(Files, NerioForeignPacker, ::testing::ValuesIn(kForeignCases),
                         [](const auto& test) { return std::string(test.param.name); });

// What the engineering tool keeps after the program is not written, and the user is told.
TEST_F(NerioRobust, LongMemoryImageIsWrittenForItsSizeClassWithAWarning) {
    StartPlc(kProfileFX2N, fxsim::Options{});
    line.SelectPort(-1);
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
