/*
 * Tests the station-mode command line, the per-deliverable settings file, the default log path,
 * the package summary and the path helpers. A parameterised table sends each ParseCase through
 * ParseStationCommandLine, then checks the accept or refuse outcome and the exact error text.
 * Settings tests save into a TempDir base and load back; parsing first and loading second shows
 * which source wins for each field. Package tests seal the template and the sample program with
 * pack::Seal, then check SummarisePackage against what InspectPackage reads from the same bytes.
 */
#include "app/station_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "package/package.h"
#include "package/package_inspect.h"
#include "profiles/profile.h"
#include "tests/support/temp_dir.h"
#include "tools/nerio-pack/pack.h"

namespace {

using testsupport::TempDir;
using Args = std::vector<std::wstring>;

// One table row: error is compared in every row, while station, ports and start are only checked
// for an accepted line.
struct ParseCase {
    Args args;
    bool accepted;
    std::wstring error;  // English
    bool station;
    Args ports;
    bool start;
};

class StationCommandLine : public ::testing::TestWithParam<ParseCase> {};

// The error is empty, so an accepted line must also leave the parser's error string empty.
ParseCase Accepted(Args args, bool station, Args ports = {}, bool start = false) {
    return ParseCase{std::move(args), true, L"", station, std::move(ports), start};
}

// The trailing fields are placeholders, because the test returns before reading them for a refused
// line.
ParseCase Refused(Args args, std::wstring error) {
    return ParseCase{std::move(args), false, std::move(error), false, {}, false};
}

// The error is checked before the early return, so a refusal is judged by its exact wording and
// not just by the false result.
TEST_P(StationCommandLine, AcceptsOrRefusesWithTheReason) {
    const ParseCase& c = GetParam();
    StationOptions o;
    std::wstring error;
    EXPECT_EQ(ParseStationCommandLine(c.args, o, error), c.accepted);
    EXPECT_EQ(error, c.error);
    if (!c.accepted) return;
    EXPECT_EQ(o.station, c.station);
    EXPECT_EQ(o.ports, c.ports);
    EXPECT_EQ(o.start, c.start);
}

// Eight is the most ports the parser accepts; WithStation(kEightPorts, L"COM9") makes nine, which
// is refused.
const Args kEightPorts = {L"COM1", L"COM2", L"COM3", L"COM4", L"COM5", L"COM6", L"COM7", L"COM8"};

// Takes ports by value and puts /station first and the optional extra argument last, so the
// caller's vector is left unchanged.
Args WithStation(Args ports, const wchar_t* more = nullptr) {
    ports.insert(ports.begin(), L"/station");
    if (more != nullptr) ports.push_back(more);
    return ports;
}

// The rows show the rules: switches and port names ignore case, and ports come back as upper-case
// COM with no leading zeros, in the given order, wherever /station stands. Only COM1 to COM254
// count as ports. Duplicates are found after normalising, so COM005 repeats COM5. An empty value,
// or one that is itself a switch, counts as missing. A repeated switch is reported in its second
// spelling (/START).
INSTANTIATE_TEST_SUITE_P(
    Table, StationCommandLine,
    ::testing::Values(
        // Without /station the dialog runs as ever, whatever else the line holds.
        Accepted({}, false), Accepted({L"/start", L"COM5", L"/bogus"}, false),
        Accepted({L"/station"}, true),
        Accepted({L"/STATION", L"com5", L"COM6", L"Com7", L"COM8", L"/Start"}, true,
                 {L"COM5", L"COM6", L"COM7", L"COM8"}, true),
        Accepted({L"COM12", L"/station", L"COM05", L"COM254"}, true,
                 {L"COM12", L"COM5", L"COM254"}),
        Accepted(WithStation(kEightPorts), true, kEightPorts),
        Refused({L"/station", L"COM5", L"com5"}, L"COM5 is given twice"),
        Refused({L"/station", L"COM5", L"COM005"}, L"COM5 is given twice"),
        Refused(WithStation(kEightPorts, L"COM9"), L"at most 8 ports"),
        Refused({L"/station", L"COM0"}, L"unknown argument COM0"),
        Refused({L"/station", L"COM255"}, L"unknown argument COM255"),
        Refused({L"/station", L"COM"}, L"unknown argument COM"),
        Refused({L"/station", L"COM5x"}, L"unknown argument COM5x"),
        Refused({L"/station", L"LPT1"}, L"unknown argument LPT1"),
        Refused({L"/station", L"/verbose"}, L"unknown argument /verbose"),
        Refused({L"/station", L"/log"}, L"/log needs a value"),
        Refused({L"/station", L"/operator", L"/start"}, L"/operator needs a value"),
        Refused({L"/station", L"/serials", L""}, L"/serials needs a value"),
        Refused({L"/station", L"/start", L"/START"}, L"/START is given twice"),
        Refused({L"/station", L"/log", L"a.csv", L"/log", L"b.csv"}, L"/log is given twice"),
        Refused({L"/station", L"/station"}, L"/station is given twice")));

// Values are kept verbatim, spaces and non-ASCII included, and parsing leaves verify at true.
TEST(StationCommandLine, TakesTheValuesAsGiven) {
    StationOptions o;
    std::wstring error;
    ASSERT_TRUE(ParseStationCommandLine({L"/station", L"/log", L"C:\\Line 3\\日志.csv",
                                         L"/operator", L"王 芳", L"/serials", L"serials.txt"},
                                        o, error));
    EXPECT_EQ(o.logPath, L"C:\\Line 3\\日志.csv");
    EXPECT_EQ(o.operatorName, L"王 芳");
    EXPECT_EQ(o.serialsPath, L"serials.txt");
    EXPECT_TRUE(o.verify);
}

// With the extra argument 0 the same missing-value refusal is worded in Chinese.
TEST(StationCommandLine, SaysWhyInChinese) {
    StationOptions o;
    std::wstring error;
    EXPECT_FALSE(ParseStationCommandLine({L"/station", L"/log"}, o, error, 0));
    EXPECT_EQ(error, L"/log 后面缺少值");
}

// Every piece a settings file holds, with text that must survive UTF-8 and the line format.
StationOptions Remembered() {
    StationOptions o;
    // The ports are out of numeric order, so a load that sorted them would fail the comparison.
    o.ports = {L"COM7", L"COM5"};
    o.verify = false;
    o.operatorName = L"王 芳";
    // The '=' must read back as part of the value rather than splitting the line a second time.
    o.logPath = L"D:\\日志\\line=3.csv";
    o.serialsPath = L"C:\\serials.txt";
    return o;
}

TEST(StationSettings, RoundTripPerDeliverable) {
    TempDir dir;
    const std::wstring base = dir.path().wstring();
    ASSERT_TRUE(SaveStationSettings(L"Nerio2N", Remembered(), base));
    // Settings live at base/Nerio/<deliverable>/station.ini.
    EXPECT_EQ(StationSettingsPath(L"Nerio2N", base),
              (dir.path() / "Nerio" / "Nerio2N" / "station.ini").wstring());

    StationOptions loaded;
    LoadStationSettings(L"Nerio2N", loaded, base);
    const StationOptions want = Remembered();
    EXPECT_EQ(loaded.ports, want.ports);
    EXPECT_EQ(loaded.verify, want.verify);
    EXPECT_EQ(loaded.operatorName, want.operatorName);
    EXPECT_EQ(loaded.logPath, want.logPath);
    EXPECT_EQ(loaded.serialsPath, want.serialsPath);

    // Another deliverable on the same PC has settings of its own.
    StationOptions other;
    // Nothing was saved for Nerio1S, so loading it leaves the defaults: no ports, verify on, no
    // operator.
    LoadStationSettings(L"Nerio1S", other, base);
    EXPECT_TRUE(other.ports.empty());
    EXPECT_TRUE(other.verify);
    EXPECT_TRUE(other.operatorName.empty());
}

TEST(StationSettings, TheCommandLineWins) {
    TempDir dir;
    const std::wstring base = dir.path().wstring();
    ASSERT_TRUE(SaveStationSettings(L"Nerio2N", Remembered(), base));
    StationOptions o;
    std::wstring error;
    ASSERT_TRUE(ParseStationCommandLine({L"/station", L"COM9", L"/operator", L"Ann"}, o, error));
    // Loading after the parse keeps the parsed ports and operator. It fills logPath and
    // serialsPath from the file, and verify ends false, the saved value, although the parse had
    // left it true.
    LoadStationSettings(L"Nerio2N", o, base);
    EXPECT_EQ(o.ports, (Args{L"COM9"}));
    EXPECT_EQ(o.operatorName, L"Ann");
    EXPECT_EQ(o.logPath, Remembered().logPath);
    EXPECT_EQ(o.serialsPath, Remembered().serialsPath);
    EXPECT_FALSE(o.verify);
}

TEST(StationSettings, ASecondSaveReplacesTheFirstAndALineBreakStaysInItsValue) {
    TempDir dir;
    const std::wstring base = dir.path().wstring();
    ASSERT_TRUE(SaveStationSettings(L"Nerio2N", Remembered(), base));
    StationOptions second;
    second.ports = {L"COM3"};
    second.operatorName = L"Ann\nports=COM1 COM2";
    // The second save replaces the whole file, so the fields it leaves at their defaults (verify,
    // logPath) load as defaults, not as the first save's values.
    ASSERT_TRUE(SaveStationSettings(L"Nerio2N", second, base));

    StationOptions loaded;
    LoadStationSettings(L"Nerio2N", loaded, base);
    EXPECT_EQ(loaded.ports, (Args{L"COM3"}));
    // The line break is stored as a space, so the embedded "ports=COM1 COM2" stays text in the
    // operator name and never becomes a key.
    EXPECT_EQ(loaded.operatorName, L"Ann ports=COM1 COM2");
    EXPECT_TRUE(loaded.verify);
    EXPECT_TRUE(loaded.logPath.empty());
}

TEST(StationSettings, NoFileLeavesTheDefaults) {
    TempDir dir;
    StationOptions o;
    // A missing file is no error: the options keep their constructed defaults.
    LoadStationSettings(L"Nerio2N", o, dir.path().wstring());
    EXPECT_TRUE(o.ports.empty());
    EXPECT_TRUE(o.verify);
    EXPECT_TRUE(o.logPath.empty());
}

TEST(StationSettings, DefaultLogUnderDocuments) {
    TempDir dir;
    // With a base given, the log is base/Nerio/<deliverable>-station.csv.
    EXPECT_EQ(DefaultStationLogPath(L"Nerio2N", dir.path().wstring()),
              (dir.path() / "Nerio" / "Nerio2N-station.csv").wstring());
    // Without a base the folder depends on the machine, so only the backslash-separated tail is
    // compared.
    const std::wstring mine = DefaultStationLogPath(L"Nerio1N");
    const std::wstring tail = L"\\Nerio\\Nerio1N-station.csv";
    ASSERT_GT(mine.size(), tail.size());
    EXPECT_EQ(mine.substr(mine.size() - tail.size()), tail);
}

// The tree's paths are Unix paths; Wine shows the root as drive Z:.
std::wstring WinePath(const char* unixPath) {
    // Turns a Unix path into the Z: drive form by swapping each '/' for a backslash.
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c != '\0'; ++c) path += *c == '/' ? L'\\' : wchar_t(*c);
    return path;
}

std::vector<uint8_t> SealedSample() {
    const auto downloader = testsupport::ReadBytes(WinePath(NERIO_TEMPLATE));
    const auto program = testsupport::ReadBytes(WinePath(NERIO_SAMPLE));
    // These are EXPECT rather than ASSERT, so an unreadable file still reaches Seal and fails the
    // later checks as well.
    EXPECT_FALSE(downloader.empty());
    EXPECT_FALSE(program.empty());
    return pack::Seal(downloader, program, kProfileFX2N, "conveyor.bin");
}

TEST(PackageSummary, TheNumbersNerioPackChecks) {
    TempDir dir;
    const auto image = SealedSample();
    testsupport::WriteBytes(dir / "Nerio2N.exe", image);
    PackageSummary s;
    ASSERT_TRUE(SummarisePackage((dir / "Nerio2N.exe").wstring(), kProfileFX2N, s));
    EXPECT_EQ(s.family, L"FX2N");
    // conveyor.bin: size class 1, 2000 program bytes; the CRC nerio-pack --check prints.
    EXPECT_EQ(s.programBytes, 2000u);
    // Both 0x1210 here and "0x1210" below must match, so CrcDisplayText is checked against this
    // value in hex.
    EXPECT_EQ(s.programCrc, 0x1210);
    // The package CRC as nerio-pack reads it from the same image.
    const PackageInfo info = InspectPackage(image);
    ASSERT_TRUE(info.sealed);
    EXPECT_EQ(s.packageCrc, info.trailer.storedChecksum);
    EXPECT_EQ(CrcDisplayText(s.programCrc), L"0x1210");
}

TEST(PackageSummary, RefusesWhatCarriesNoSoundPackage) {
    TempDir dir;
    auto image = SealedSample();
    auto damaged = image;
    // Flips one bit in the middle of the sealed image.
    damaged[damaged.size() / 2] ^= 0x01;
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"as built", testsupport::ReadBytes(WinePath(NERIO_TEMPLATE))},
        {"damaged", damaged},
        {"cut short", std::vector<uint8_t>(image.begin(), image.end() - 40)},
        {"empty", {}},
    };
    // Every case is written to the same image.exe, and c.name labels which one failed.
    for (const auto& c : cases) {
        testsupport::WriteBytes(dir / "image.exe", c.bytes);
        PackageSummary s;
        EXPECT_FALSE(SummarisePackage((dir / "image.exe").wstring(), kProfileFX2N, s)) << c.name;
    }
    PackageSummary s;
    // A path with no file behind it is refused just like a bad image.
    EXPECT_FALSE(SummarisePackage((dir / "missing.exe").wstring(), kProfileFX2N, s));
}

}  // namespace

// The log's image column and the default paths come from these, Chinese names included.
TEST(StationPaths, JoinSplitAndMakeFolders) {
    // JoinPath adds a backslash only when the left part is non-empty and does not already end in
    // one.
    EXPECT_EQ(JoinPath(L"C:\\Users\\王芳\\Documents", L"Nerio"),
              L"C:\\Users\\王芳\\Documents\\Nerio");
    EXPECT_EQ(JoinPath(L"D:\\", L"log.csv"), L"D:\\log.csv");
    EXPECT_EQ(JoinPath(L"", L"log.csv"), L"log.csv");
    // Both '\' and '/' separate folders, and a drive prefix with no separator ("C:") is dropped
    // from the parent rather than kept.
    const std::pair<std::wstring, std::pair<std::wstring, std::wstring>> cases[] = {
        {L"C:\\产线\\Nerio2N.exe", {L"C:\\产线", L"Nerio2N.exe"}},
        {L"Z:/tmp/a/station.csv", {L"Z:/tmp/a", L"station.csv"}},
        {L"station.csv", {L"", L"station.csv"}},
        {L"C:Nerio2N.exe", {L"", L"Nerio2N.exe"}},
    };
    for (const auto& [path, want] : cases) {
        // The path's length is streamed to tell the cases apart when one fails.
        EXPECT_EQ(ParentFolder(path), want.first) << path.size();
        EXPECT_EQ(FileNameOf(path), want.second) << path.size();
    }

    TempDir dir;
    const std::wstring deep = JoinPath(JoinPath(dir.path().wstring(), L"日志"), L"二号线");
    ASSERT_TRUE(CreateFolders(deep));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(deep)));
    // Calling CreateFolders again on an existing tree still reports success.
    EXPECT_TRUE(CreateFolders(deep)) << "a folder that is there already";
}
