// nerio verify and read against the simulated PLC: only read frames on the wire, the first
// difference and the dumps of a failed compare, and a backup that downloads back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "tests/commands/nerio_cli.h"
#include "tests/commands/plc_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace clitest;
using namespace std::string_literals;
using cmdtest::Strings;
using cmdtest::operator+;

const cmdtest::Wire& WireOf(const tagProfileTraits& profile) {
    for (const cmdtest::Wire& w : cmdtest::kWires) {
        if (w.profile == &profile) return w;
    }
    return cmdtest::kWires[2];
}

// Everything verify and read send: ENQ, the model word, the block, the program; no stop, no
// write, no run.
Strings ReadOnlyWire(const tagProfileTraits& profile, uint32_t n) {
    const cmdtest::Wire& w = WireOf(profile);
    return Strings{"ENQ", cmdtest::kModelRead} + w.paramRead + cmdtest::Frames(w.programRead, n);
}

// A memory image of the given size class with n program bytes, none of them 0xFF.
std::vector<uint8_t> ImageOf(uint8_t sizeClass, size_t n) {
    std::vector<uint8_t> image(92 + n);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 % 251);
    image[0] = sizeClass;
    return image;
}

// The last n lines of the output, after the read-back's progress lines.
Strings Tail(const std::string& output, size_t n) {
    const std::vector<std::string> lines = Lines(output);
    return Strings(lines.end() - static_cast<long>(std::min(n, lines.size())), lines.end());
}

class NerioVerify : public ::testing::Test, public cmdtest::PlcFixture {
  protected:
    void TearDown() override { StopPlc(); }
    // The PLC holds image from 0x8000, running or not.
    void Start(const tagProfileTraits& profile, const std::vector<uint8_t>& image, bool running) {
        fxsim::Options o;
        o.load = image;
        o.running = running;
        StartPlc(profile, o);
        line.SelectPort(-1);  // the PLC belongs to the program under test
    }
    // The run state and the forced bits, without the request count.
    std::string State() {
        std::string s = sim->Control("state");
        const size_t from = s.find(" requests="), to = s.find(' ', from + 1);
        return s.erase(from, to - from);
    }
};

struct VerifyCase {
    const char* name;
    const tagProfileTraits* profile;
    bool running;
    std::vector<uint8_t> poke;  // written into the PLC at pokeAt before the verify; none: equal
    uint32_t pokeAt;
    int exit;
    const char* difference;  // the line naming the first difference; "" when equal
    bool programDumped;      // the two dumps differ: the program was changed
};

const VerifyCase kVerifyCases[] = {
    {"Equal", &kProfileFX2N, false, {}, 0, 0, "", false},
    {"EqualWhileRunning", &kProfileFX1N, true, {}, 0, 0, "", false},
    {"EqualClassicFrames", &kProfileFX1S, false, {}, 0, 0, "", false},
    {"ProgramDiffers",
     &kProfileFX2N,
     true,
     {0x00, 0x01, 0x02},
     0x805C + 100,
     6,
     "First difference at 0x80C0: 3 of 2092 bytes differ",
     true},
    {"ParameterBlockDiffers",
     &kProfileFX2N,
     false,
     {0xEE},
     0x8005,
     6,
     "First difference at 0x8005: 1 of 2092 bytes differ",
     false},
    {"LastByteDiffers",
     &kProfileFX1S,
     false,
     {0x00},
     0x8000 + 2091,
     6,
     "First difference at 0x882B: 1 of 2092 bytes differ",
     true},
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.name;
}

class NerioVerifyCases : public NerioVerify, public ::testing::WithParamInterface<VerifyCase> {};

// verify reads and compares: the wire shows reads only, the PLC keeps its state and memory,
// and a difference is named with its address, its count and the two dumps in --dump-dir.
TEST_P(NerioVerifyCases, ReadsOnlyAndNamesTheDifference) {
    const VerifyCase& c = GetParam();
    testsupport::TempDir dir;
    const std::vector<uint8_t> image = MemoryImage();
    Start(*c.profile, image, c.running);
    testsupport::WriteBytes(dir / "image.bin", image);
    if (!c.poke.empty()) sim->Poke(c.pokeAt, c.poke);
    const std::vector<uint8_t> before = sim->Peek(0x8000, image.size());
    const std::string state = State();
    std::filesystem::create_directory(dir / "dumps");

    Outcome out = RunNerio({"verify", "--profile", c.profile->key, "--port", server->SlavePath(),
                            "--dump-dir", (dir / "dumps").string(), (dir / "image.bin").string()},
                           "C");

    EXPECT_EQ(out.exit, c.exit) << out.output;
    EXPECT_EQ(Requests(), ReadOnlyWire(*c.profile, 2000));
    EXPECT_EQ(sim->Peek(0x8000, image.size()), before);
    EXPECT_EQ(State(), state);
    const std::string plcDump = (dir / "dumps" / "RamPlc.xbin").string();
    const std::string prjDump = (dir / "dumps" / "RamPrj.xbin").string();
    if (c.exit == 0) {
        EXPECT_EQ(Tail(out.output, 2),
                  (Strings{"The PLC holds the image: 2092 bytes from 0x8000 compared",
                           "This command completed execution!"}));
        EXPECT_FALSE(std::filesystem::exists(plcDump));
        return;
    }
    EXPECT_EQ(Tail(out.output, 4), (Strings{c.difference, "dump: " + plcDump, "dump: " + prjDump,
                                            "Compare file failed!"}));
    // The dumps: the program as the PLC holds it, and as the image has it.
    const std::vector<uint8_t> program(image.begin() + 92, image.end());
    EXPECT_EQ(testsupport::ReadBytes(prjDump), program);
    EXPECT_EQ(testsupport::ReadBytes(plcDump), sim->Peek(0x805C, 2000));
    EXPECT_EQ(testsupport::ReadBytes(plcDump) != program, c.programDumped);
}

INSTANTIATE_TEST_SUITE_P(Cases, NerioVerifyCases, ::testing::ValuesIn(kVerifyCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Without --dump-dir the dumps go to the folder nerio runs in, for download --verify as for
// verify; each run names the files it wrote before its result line.
TEST_F(NerioVerify, DumpsGoToTheCurrentFolder) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> image = MemoryImage();
    Start(kProfileFX2N, image, false);
    testsupport::WriteBytes(dir / "image.bin", image);
    sim->Poke(0x805C, {0x00});
    RunOptions o;
    o.cwd = dir.path().string();
    Outcome out = RunProgram({"verify", "--profile", "fx2n", "--port", server->SlavePath(),
                              (dir / "image.bin").string()},
                             o);
    EXPECT_EQ(out.exit, 6) << out.output;
    EXPECT_EQ(Tail(out.output, 3),
              (Strings{"dump: " + (dir / "RamPlc.xbin").string(),
                       "dump: " + (dir / "RamPrj.xbin").string(), "Compare file failed!"}));
    EXPECT_TRUE(std::filesystem::exists(dir / "RamPlc.xbin"));
    EXPECT_TRUE(std::filesystem::exists(dir / "RamPrj.xbin"));
}

// download --verify whose read-back differs (the PLC's copy changes after the closing 'B'):
// the download command writes the dumps into --dump-dir and nerio names them.
TEST_F(NerioVerify, DownloadVerifyNamesItsDumps) {
    testsupport::TempDir dir;
    Start(kProfileFX2N, {}, false);
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    std::filesystem::create_directory(dir / "dumps");
    // A cell that stores what is written inverted: only the read-back finds it.
    ASSERT_EQ(sim->Control("fault badcell 80C0"), "ok");
    Outcome out =
        RunNerio({"download", "--profile", "fx2n", "--port", server->SlavePath(), "--verify",
                  "--dump-dir", (dir / "dumps").string(), (dir / "image.bin").string()},
                 "C");
    EXPECT_EQ(out.exit, 6) << out.output;
    EXPECT_EQ(Tail(out.output, 3), (Strings{"dump: " + (dir / "dumps" / "RamPlc.xbin").string(),
                                            "dump: " + (dir / "dumps" / "RamPrj.xbin").string(),
                                            "Download failed: Compare file failed!"}));
}

TEST_F(NerioVerify, MissingDumpFolderIsRefused) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    Outcome out = RunNerio({"verify", "--profile", "fx2n", "--port", "/nonexistent/ttyNERIO",
                            "--dump-dir", (dir / "none").string(), (dir / "image.bin").string()},
                           "C");
    EXPECT_EQ(out.exit, 64);
    EXPECT_NE(out.output.find("--dump-dir " + (dir / "none").string() + ": not a folder"),
              std::string::npos)
        << out.output;
}

struct RoundTrip {
    const char* name;
    const tagProfileTraits* profile;
    uint8_t sizeClass;
    uint32_t length;  // the program bytes the size class gives in the profile
    bool running;
};

const RoundTrip kRoundTrips[] = {
    {"Fx2nTwoBlocks", &kProfileFX2N, 2, 4000, true},
    {"Fx1nOneBlock", &kProfileFX1N, 1, 2000, false},
    // Size class 3 asks 6000 bytes; the FX1S holds 4000.
    {"Fx1sLimited", &kProfileFX1S, 3, 4000, false},
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class NerioRoundTrip : public NerioVerify, public ::testing::WithParamInterface<RoundTrip> {};

// read saves the block and the program the size class names, on read frames only; the PLC
// overwritten, download takes the backup back and leaves every byte as it was.
TEST_P(NerioRoundTrip, ReadThenDownloadRestoresEveryByte) {
    const RoundTrip& c = GetParam();
    testsupport::TempDir dir;
    const std::vector<uint8_t> image = ImageOf(c.sizeClass, c.length);
    Start(*c.profile, image, c.running);
    const std::string port = server->SlavePath();
    const std::string backup = (dir / "backup.bin").string();

    Outcome read =
        RunNerio({"read", "--profile", c.profile->key, "--port", port, "--out", backup}, "C");
    ASSERT_EQ(read.exit, 0) << read.output;
    EXPECT_EQ(Requests(), ReadOnlyWire(*c.profile, c.length));
    EXPECT_EQ(testsupport::ReadBytes(backup), image);

    sim->Poke(0x8000, std::vector<uint8_t>(image.size(), 0x5A));
    sim->ClearTranscript();
    Outcome download =
        RunNerio({"download", "--profile", c.profile->key, "--port", port, backup}, "C");
    ASSERT_EQ(download.exit, 0) << download.output;
    EXPECT_EQ(sim->Peek(0x8000, image.size()), image);
}

// read without --profile takes the family from the PLC's model word, as info does, on the very
// frames a read with --profile sends; the log names that family, and the progress says "read".
TEST_P(NerioRoundTrip, ReadWithoutProfileTakesTheFamilyFromTheModelWord) {
    const RoundTrip& c = GetParam();
    testsupport::TempDir dir;
    const std::vector<uint8_t> image = ImageOf(c.sizeClass, c.length);
    Start(*c.profile, image, c.running);
    const std::string backup = (dir / "backup.bin").string();
    const std::string log = (dir / "log.csv").string();

    Outcome out =
        RunNerio({"read", "--port", server->SlavePath(), "--out", backup, "--log", log}, "C");
    ASSERT_EQ(out.exit, 0) << out.output;
    EXPECT_EQ(Requests(), ReadOnlyWire(*c.profile, c.length));
    EXPECT_EQ(testsupport::ReadBytes(backup), image);
    const std::vector<std::string> lines = Lines(out.output);
    ASSERT_GE(lines.size(), 3u) << out.output;
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("Current read progress ", 0), 0u) << lines[i];
    }
    EXPECT_EQ(lines[lines.size() - 3], "Current read progress 100%");
    const std::vector<uint8_t> bytes = testsupport::ReadBytes(log);
    const std::vector<std::string> logged = Lines(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[1].find(",read,,,"s + c.profile->key + ","), std::string::npos) << logged[1];
}

INSTANTIATE_TEST_SUITE_P(Cases, NerioRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& test) { return std::string(test.param.name); });

// A model word of no family nerio serves ends read after that one read, as it ends info; the
// progress text is Chinese under zh_CN, as the catalogue's texts are.
TEST_F(NerioVerify, ReadWithoutProfileRefusesAPlcOfNoFamilyAndSpeaksChinese) {
    testsupport::TempDir dir;
    Start(kProfileFX2N, ImageOf(1, 2000), false);
    const std::string backup = (dir / "backup.bin").string();
    Outcome zh = RunNerio({"read", "--port", server->SlavePath(), "--out", backup}, "zh_CN.UTF-8");
    EXPECT_EQ(zh.exit, 0) << zh.output;
    EXPECT_NE(zh.output.find("当前读取进度 100%\n"), std::string::npos) << zh.output;

    ASSERT_EQ(sim->Control("set model 30100"), "ok");
    sim->ClearTranscript();
    Outcome out = RunNerio({"read", "--port", server->SlavePath(), "--out", backup + "2"}, "C");
    EXPECT_EQ(out.exit, 10) << out.output;
    EXPECT_EQ(Requests(), (Strings{"ENQ", cmdtest::kModelRead}));
    EXPECT_FALSE(std::filesystem::exists(backup + "2"));
}

// Size class 0 names no program: nothing is saved that a download could not take back.
TEST_F(NerioVerify, ReadRefusesABlockWithoutProgram) {
    testsupport::TempDir dir;
    Start(kProfileFX2N, ImageOf(0, 0), false);
    const std::string backup = (dir / "backup.bin").string();
    Outcome out = RunNerio(
        {"read", "--profile", "fx2n", "--port", server->SlavePath(), "--out", backup}, "C");
    EXPECT_EQ(out.exit, 2);
    EXPECT_EQ(out.LastLine(), "nerio: the PLC's parameter block names no program (size class 0)");
    EXPECT_FALSE(std::filesystem::exists(backup));
}

}  // namespace
