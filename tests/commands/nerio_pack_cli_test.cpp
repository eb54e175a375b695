// The nerio-pack program as a shell runs it: what nerio refuses, the packaging tool refuses
// too; the packed file's permissions and the program CRC that --check prints.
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

// Runs nerio-pack with only --version and stderr kept apart; stdout must be exactly one line built
// from NERIO_VERSION_TEXT, the version macro nerio is built with.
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
    // Used by the INSTANTIATE_TEST_SUITE_P lambda as the test's name, so each row needs a distinct
    // name that is a valid identifier.
    const char* name;
    std::vector<std::string> args;  // {dir} stands for the folder of files the test makes
    // In the table, 0 is success, 64 is a wrong command line and 1 is a file that cannot be
    // opened, read or created, or whose contents are refused.
    int exit;
    const char* out;  // what stdout starts with
    const char* err;  // all of stderr, without the hint a usage error adds
};

// Each row runs once in a new temporary folder holding the files the test writes; {dir} is filled
// in args, out and err alike. Rows with exit 64 and exit 1 both print nothing on stdout, except
// CheckProfileAgainstImage, which prints the image report before its error.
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

// No fixture state: each test makes its own folder and files.
class NerioPack : public ::testing::TestWithParam<PackCase> {};

// Exit status and texts; whatever is refused leaves no output and the template as it was.
TEST_P(NerioPack, ExitStatusAndTexts) {
    const PackCase& c = GetParam();
    testsupport::TempDir dir;
    // The Nerio1S.exe template is rewritten in each run's fresh folder; the last check compares it
    // byte for byte after the run, so every row, whether accepted or refused, must leave it
    // untouched.
    const std::filesystem::path template1s = dir / "Nerio1S.exe";
    testsupport::WriteBytes(template1s, FakeDownloader(kProfileFX1S));
    // link.exe shares the template's file, so OutputIsAHardLinkToTheDownloader can only be refused
    // if the tool compares files rather than path strings, as OutputIsTheDownloaderByAnotherPath
    // does for a dotted path.
    std::filesystem::create_hard_link(template1s, dir / "link.exe");
    // Starts like an executable with the MZ bytes but holds no version block, so the tool cannot
    // tell its profile; only --force with --profile packs it.
    testsupport::WriteBytes(dir / "plain.exe", {'M', 'Z', 0x90, 0x00, 0x03});
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
    // more.bin exists only so that ThreeFiles names a real third file, and the refusal comes from
    // the argument count rather than a missing file.
    testsupport::WriteBytes(dir / "more.bin", MemoryImage());
    // An image packed in-process, so the --check rows read a real packed file without running a
    // pack first.
    testsupport::WriteBytes(dir / "Sealed1S.exe", pack::Seal(FakeDownloader(kProfileFX1S),
                                                             MemoryImage(), kProfileFX1S, "a.bin"));
    // Puts the real folder path in place of every {dir}; it fills the expected texts too, so
    // messages that quote paths compare equal.
    auto fill = [&](const std::string& s) { return Replace(s, "{dir}", dir.path().string()); };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(fill(a));
    RunOptions o;
    o.program = NERIO_PACK_PROGRAM;
    o.separateStderr = true;
    Outcome out = RunProgram(args, o);

    // Compares the exit status, the start of stdout and all of stderr, as the PackCase field
    // comments give them.
    testsupport::ExpectCommandLine(out, "nerio-pack", c.exit, fill(c.out), fill(c.err));
    // A refused run must leave no out.exe behind, not even a partial one; successful rows are
    // expected to create it.
    if (c.exit != 0) {
        EXPECT_FALSE(std::filesystem::exists(dir / "out.exe"));
    }
    EXPECT_EQ(testsupport::ReadBytes(template1s), FakeDownloader(kProfileFX1S));
}

// Names each test after its row, for example CommandLine/NerioPack.Packs.
INSTANTIATE_TEST_SUITE_P(CommandLine, NerioPack, ::testing::ValuesIn(kPackCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The packed downloader runs as its template does: a fresh output and one that was there before
// both take the template's permissions, not the umask's or the old file's.
TEST(NerioPackOutput, KeepsTheTemplatesPermissions) {
    // The same template is reused with a different mode each round.
    testsupport::TempDir dir;
    const std::filesystem::path exe = dir / "Nerio2N.exe", image = dir / "image.bin";
    testsupport::WriteBytes(exe, FakeDownloader(kProfileFX2N));
    testsupport::WriteBytes(image, MemoryImage());
    testsupport::WriteBytes(dir / "old.exe", {1, 2, 3});
    // Order matters: the second and third rounds both write old.exe, so the third finds the 0755
    // file the second left and must lower it to 0640; the first checks a file that did not exist.
    for (auto [mode, output] : {std::pair<mode_t, const char*>{0750, "new.exe"},
                                std::pair<mode_t, const char*>{0755, "old.exe"},
                                std::pair<mode_t, const char*>{0640, "old.exe"}}) {
        // The mode is set on the template before the run, since the output must copy it from
        // there.
        ASSERT_EQ(chmod(exe.c_str(), mode), 0);
        RunOptions o;
        o.program = NERIO_PACK_PROGRAM;
        Outcome out = RunProgram({exe.string(), image.string(), "-o", (dir / output).string()}, o);
        ASSERT_EQ(out.exit, 0) << out.output;
        struct stat st;
        ASSERT_EQ(stat((dir / output).c_str(), &st), 0);
        // 07777 keeps the permission bits plus setuid, setgid and sticky and drops the file-type
        // bits that st_mode also holds.
        EXPECT_EQ(st.st_mode & 07777, mode) << output;
    }
}

struct CrcCase {
    const char* name;
    // When null, the test uses a bare two-byte MZ executable that names no profile.
    const tagProfileTraits* named;  // the profile the downloader names; null for none
    const char* given;              // --profile, "" for none
    // With two or more entries each printed line ends in " for " and the profile's deliverable
    // name; with one it has no suffix.
    std::vector<const char*> crcs;  // the profiles a program crc line is printed for
};

// Named relies on the downloader alone, NamedAndGiven on an agreeing --profile, Given on --profile
// over an unnamed exe, and Unknown on nothing, so a line is expected for every profile, in the
// order fx1s, fx1n, fx2n.
const CrcCase kCrcCases[] = {
    {"Named", &kProfileFX1S, "", {"fx1s"}},
    {"NamedAndGiven", &kProfileFX2N, "fx2n", {"fx2n"}},
    {"Given", nullptr, "fx1n", {"fx1n"}},
    {"Unknown", nullptr, "", {"fx1s", "fx1n", "fx2n"}},
};

// No fixture state; each case seals its own image.
class NerioPackCheck : public ::testing::TestWithParam<CrcCase> {};

// --check prints the program_crc nerio's job log writes for the program bytes it would send:
// CRC-16 over the program of the profile's length, beside the image's own stored CRC.
TEST_P(NerioPackCheck, PrintsTheProgramCrcOfTheJobLog) {
    const CrcCase& c = GetParam();
    // Size class 4: 4000 program bytes for FX1S, 8000 for the others.
    std::vector<uint8_t> program(92 + 8000);
    // Bytes vary with position, for example i = 300 gives 2100 + 1 = 2101, which is 53 as a byte,
    // so CRCs over 4000 and 8000 bytes differ.
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 7 + i / 256);
    // The first byte holds 4, the size class the comment above names.
    program[0] = 4;
    std::vector<uint8_t> exe = c.named ? FakeDownloader(*c.named) : std::vector<uint8_t>{'M', 'Z'};
    // Every case seals with kProfileFX2N and the name p.bin; the cases differ only in the
    // downloader bytes and --profile.
    std::vector<uint8_t> sealed = pack::Seal(exe, program, kProfileFX2N, "p.bin");
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "image.exe", sealed);
    std::vector<std::string> args = {"--check", (dir / "image.exe").string()};
    // The first character tells an empty given apart, so "" adds no flag.
    if (*c.given) args.insert(args.end(), {"--profile", c.given});
    RunOptions o;
    o.program = NERIO_PACK_PROGRAM;
    o.separateStderr = true;
    Outcome out = RunProgram(args, o);
    // All four cases must be accepted; the output and stderr are printed on failure.
    ASSERT_EQ(out.exit, 0) << out.output << out.error;

    std::vector<std::string> expected;
    for (const char* key : c.crcs) {
        // Dereferenced unchecked, so each key in crcs must be a known profile.
        const tagProfileTraits& p = *FindProfile(key);
        char line[64];
        // Expected CRC: ImageChecksum over the profile's size-class-4 length, starting 92 bytes
        // into the program, past what precedes the program bytes.
        std::snprintf(line, sizeof line, "program crc:  0x%04X%s%s",
                      ImageChecksum(ProgramLengthForSizeClass(p, 4), program.data() + 92),
                      c.crcs.size() > 1 ? " for " : "",
                      c.crcs.size() > 1 ? p.identity.deliverable : "");
        expected.push_back(line);
    }
    std::vector<std::string> printed;
    // Only lines starting with "program crc:" are kept, in order, so both their number and their
    // order must match expected.
    for (const std::string& line : Lines(out.output)) {
        if (line.rfind("program crc:", 0) == 0) printed.push_back(line);
    }
    EXPECT_EQ(printed, expected) << out.output;
    char stored[64];
    // The stored value is read from the last two bytes, high byte first (0x12, 0x34 gives 0x1234),
    // and the computed value comes from ImageChecksum over all bytes before them; the line may sit
    // anywhere in stdout.
    std::snprintf(stored, sizeof stored, "checksum:     stored 0x%04X, computed 0x%04X (sealed)",
                  sealed[sealed.size() - 2] << 8 | sealed.back(),
                  ImageChecksum(sealed.size() - 2, sealed.data()));
    EXPECT_NE(out.output.find(stored), std::string::npos) << out.output;
}

// Names each test after its case, for example Profiles/NerioPackCheck.Unknown.
INSTANTIATE_TEST_SUITE_P(Profiles, NerioPackCheck, ::testing::ValuesIn(kCrcCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
