/*
 * Turns the command line into station options, fills what it left open from a per-deliverable
 * settings file and writes that file back; it also builds the paths involved and summarises a
 * package. ParseStationCommandLine runs first, and reads the other switches and port names only
 * when /station is present. LoadStationSettings then adds ports only if none came from the command
 * line and sets the operator, log and serials paths only if they are empty, while a valid verify
 * line always applies. SaveStationSettings writes the same key=value format to a temporary file
 * and moves it over the old one.
 */
#include "app/station_options.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <utility>

#include "package/package.h"
#include "platform/platform.h"
#include "res/catalogue.h"

namespace {

// The highest port number the serial layer opens.
constexpr unsigned long kStationHighestPort = 254;
// A settings file larger than this is not ours: it is left unread.
constexpr uint32_t kSettingsMaxBytes = 64 * 1024;
// File name under <app data>\Nerio\<deliverable>, as StationSettingsPath builds it.
constexpr wchar_t kSettingsName[] = L"station.ini";

std::wstring Lower(std::wstring s) {
    // Lower-cases each character with towlower, so switches and the "com" prefix match in any
    // case.
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// Formats a catalogue text with one argument; the texts are short, a line at most.
template <typename T>
std::wstring Format(unsigned id, int languageOffset, T value) {
    // The text id is the base id plus the language offset.
    const std::wstring format = CatalogueText(id + static_cast<unsigned>(languageOffset));
    wchar_t text[512];
    // When formatting fails or the result does not fit the buffer, the unformatted text is
    // returned instead.
    if (std::swprintf(text, std::size(text), format.c_str(), value) < 0) return format;
    return text;
}

// "COM5", "com05": "COM5"; anything else, or a number the serial layer cannot open: "".
std::wstring PortName(const std::wstring& arg) {
    // Only 4 to 8 characters pass, so at most five digits follow the prefix and n cannot overflow;
    // "COM", "COM0" and "COM255" are all rejected.
    if (arg.size() < 4 || arg.size() > 8 || Lower(arg.substr(0, 3)) != L"com") return {};
    unsigned long n = 0;
    for (size_t i = 3; i < arg.size(); ++i) {
        // A sign, space or letter after the prefix rejects the whole argument.
        if (arg[i] < L'0' || arg[i] > L'9') return {};
        n = n * 10 + static_cast<unsigned long>(arg[i] - L'0');
    }
    if (n < 1 || n > kStationHighestPort) return {};
    // Leading zeros vanish here: "com007" and "COM7" both give "COM7", which lets duplicates be
    // found by plain comparison.
    return L"COM" + std::to_wstring(n);
}

// A settings line's value may not break the file into further lines.
std::string OneLine(const std::wstring& value) {
    // Converted to UTF-8 first; a value such as "x\nverify=0" is then written as "x verify=0" and
    // cannot add a key.
    std::string s = platform::ToUtf8(value);
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// Asks the shell for the folder and falls back to the named environment variable only when that
// fails or gives an empty path; with no fallback, or the variable unset, the result is empty.
std::wstring ShellFolder(int csidl, const wchar_t* environmentFallback) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) &&
        path[0] != L'\0')
        return path;
    if (environmentFallback == nullptr) return {};
    const wchar_t* value = ::_wgetenv(environmentFallback);
    return value != nullptr ? value : L"";
}

std::wstring AppDataFolder(const std::wstring& baseFolder) {
    // A caller-given base folder wins over the user's application data folder.
    return !baseFolder.empty() ? baseFolder : ShellFolder(CSIDL_APPDATA, L"APPDATA");
}

bool ReadWholeFile(const std::wstring& path, std::string& text) {
    platform::ReadOnlyFile f;
    if (!f.Open(path)) return false;
    const uint32_t size = f.Length();
    // Files over kSettingsMaxBytes count as unreadable.
    if (size > kSettingsMaxBytes) return false;
    text.assign(size, '\0');
    // Shrunk to the bytes actually read, so a short read leaves a shorter text rather than
    // trailing zeros.
    text.resize(f.Read(text.data(), size));
    return true;
}

}  // namespace

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    const wchar_t last = folder.back();
    // A backslash is added only when the folder lacks a trailing separator: "C:\a" and "C:\a\"
    // both join with "b" to "C:\a\b"; an empty folder gives the name alone.
    return last == L'\\' || last == L'/' ? folder + name : folder + L'\\' + name;
}

std::wstring ParentFolder(const std::wstring& path) {
    // "C:\x\y.ini" gives "C:\x"; a path without a separator gives an empty folder.
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring FileNameOf(const std::wstring& path) {
    // A colon also ends the folder part, so "C:file.bin" gives "file.bin"; a path with none of the
    // three gives itself.
    const size_t slash = path.find_last_of(L"\\/:");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool CreateFolders(const std::wstring& folder) {
    // An empty folder needs nothing made and counts as success.
    if (folder.empty()) return true;
    // SHCreateDirectoryExW makes every missing folder on the way, but only of a full path.
    wchar_t full[MAX_PATH];
    const DWORD n = ::GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr);
    // A full path that does not fit MAX_PATH is refused rather than cut.
    if (n == 0 || n >= MAX_PATH) return false;
    const int r = ::SHCreateDirectoryExW(nullptr, full, nullptr);
    // A folder that is already there counts as success, so this can run on every save.
    return r == ERROR_SUCCESS || r == ERROR_ALREADY_EXISTS || r == ERROR_FILE_EXISTS;
}

std::vector<std::wstring> CommandLineArguments() {
    std::vector<std::wstring> args;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) return args;
    // The first element from CommandLineToArgvW is the program itself and is skipped; a parse
    // failure gives no arguments, and the array is freed with LocalFree as that call requires.
    for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
    ::LocalFree(argv);
    return args;
}

bool ParseStationCommandLine(const std::vector<std::wstring>& args, StationOptions& o,
                             std::wstring& error, int languageOffset) {
    error.clear();
    // /station may appear anywhere; without it the function returns true at once and leaves every
    // other option untouched.
    o.station = std::any_of(args.begin(), args.end(),
                            [](const std::wstring& a) { return Lower(a) == L"/station"; });
    if (!o.station) return true;

    bool seenStation = false, seenStart = false, seenLog = false, seenOperator = false,
         seenSerials = false;
    // Five switches are recognised in any case, three of which take the next argument as their
    // value; everything else must be a port name. For "/station COM3 /log out.csv /start" the
    // result is ports {COM3}, logPath "out.csv" and start set.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        const std::wstring key = Lower(arg);
        bool* seen = nullptr;
        std::wstring* value = nullptr;
        if (key == L"/station") {
            seen = &seenStation;
        } else if (key == L"/start") {
            seen = &seenStart;
            o.start = true;
        } else if (key == L"/log") {
            seen = &seenLog;
            value = &o.logPath;
        } else if (key == L"/operator") {
            seen = &seenOperator;
            value = &o.operatorName;
        } else if (key == L"/serials") {
            seen = &seenSerials;
            value = &o.serialsPath;
        }
        if (seen != nullptr) {
            // Each switch is allowed once, /station and /start included.
            if (*seen) {
                error = Format(IDS_STATION_ARG_TWICE, languageOffset, arg.c_str());
                return false;
            }
            *seen = true;
            if (value == nullptr) continue;
            // A switch right after is a value forgotten, not a file named /start.
            if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1][0] == L'/') {
                error = Format(IDS_STATION_ARG_NO_VALUE, languageOffset, arg.c_str());
                return false;
            }
            *value = args[++i];
            continue;
        }
        const std::wstring port = PortName(arg);
        if (port.empty()) {
            error = Format(IDS_STATION_ARG_UNKNOWN, languageOffset, arg.c_str());
            return false;
        }
        // After normalising, "com05" and "COM5" are the same port, so the second is reported as
        // given twice.
        if (std::find(o.ports.begin(), o.ports.end(), port) != o.ports.end()) {
            error = Format(IDS_STATION_ARG_TWICE, languageOffset, port.c_str());
            return false;
        }
        // The limit is checked before adding, so exactly kStationMaxPorts ports are accepted and
        // one more fails.
        if (o.ports.size() == kStationMaxPorts) {
            error = Format(IDS_STATION_ARG_TOO_MANY, languageOffset,
                           static_cast<unsigned>(kStationMaxPorts));
            return false;
        }
        o.ports.push_back(port);
    }
    return true;
}

std::wstring StationSettingsPath(const wchar_t* deliverable, const std::wstring& baseFolder) {
    const std::wstring base = AppDataFolder(baseFolder);
    // With no application data folder the path is empty, which LoadStationSettings and
    // SaveStationSettings treat as nothing to read or write.
    if (base.empty()) return {};
    return JoinPath(JoinPath(JoinPath(base, L"Nerio"), deliverable), kSettingsName);
}

// The file is UTF-8, one "key=value" a line: ports (separated by spaces), verify (1 or 0),
// operator, log, serials. Unknown keys and broken lines are passed over.
void LoadStationSettings(const wchar_t* deliverable, StationOptions& o,
                         const std::wstring& baseFolder) {
    const std::wstring path = StationSettingsPath(deliverable, baseFolder);
    std::string text;
    // A missing, oversized or unreadable file leaves the options as they are.
    if (path.empty() || !ReadWholeFile(path, text)) return;
    // Fixed before the loop, so several ports lines in the file all add to the list when the
    // command line gave none.
    const bool portsGiven = !o.ports.empty();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Lines may end in CRLF or LF, and the last line needs no newline.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Keys are compared exactly, with no trimming and case kept, so "Ports=" or "ports =" is
        // passed over.
        const std::string key = line.substr(0, equals);
        const std::wstring value = platform::FromUtf8(line.substr(equals + 1));
        if (key == "ports" && !portsGiven) {
            size_t at = 0;
            while (at < value.size()) {
                size_t next = value.find(L' ', at);
                if (next == std::wstring::npos) next = value.size();
                const std::wstring port = PortName(value.substr(at, next - at));
                at = next + 1;
                // Bad names, duplicates and ports beyond kStationMaxPorts are skipped one by one
                // rather than failing the whole line.
                if (port.empty() || o.ports.size() == kStationMaxPorts ||
                    std::find(o.ports.begin(), o.ports.end(), port) != o.ports.end())
                    continue;
                o.ports.push_back(port);
            }
        } else if (key == "verify") {
            // Only "0" or "1" change verify; any other value keeps what the options held.
            if (value == L"0" || value == L"1") o.verify = value == L"1";
        } else if (key == "operator" && o.operatorName.empty()) {
            o.operatorName = value;
        } else if (key == "log" && o.logPath.empty()) {
            o.logPath = value;
        } else if (key == "serials" && o.serialsPath.empty()) {
            o.serialsPath = value;
        }
    }
}

bool SaveStationSettings(const wchar_t* deliverable, const StationOptions& o,
                         const std::wstring& baseFolder) {
    const std::wstring path = StationSettingsPath(deliverable, baseFolder);
    if (path.empty()) return false;
    if (!CreateFolders(ParentFolder(path))) return false;
    // Each key goes on its own line, ports separated by spaces, in the form LoadStationSettings
    // reads back.
    std::string text = "ports=";
    for (size_t i = 0; i < o.ports.size(); ++i) {
        if (i > 0) text += ' ';
        text += OneLine(o.ports[i]);
    }
    text += "\nverify=";
    text += o.verify ? "1" : "0";
    // Piecewise: GCC 12's -Wrestrict misreads a literal + string&& inlined at -O3.
    for (const auto& [key, value] :
         {std::pair<const char*, const std::wstring*>{"\noperator=", &o.operatorName},
          {"\nlog=", &o.logPath},
          {"\nserials=", &o.serialsPath}}) {
        text += key;
        text += OneLine(*value);
    }
    text += '\n';
    // Written beside it and moved over it, so a cut write never leaves half a file.
    const std::wstring temporary = path + L".new";
    if (!platform::WriteNewFile(temporary, text.data(), text.size())) return false;
    // If the move fails the temporary file is removed and the old settings stay as they were.
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

std::wstring DefaultStationLogPath(const wchar_t* deliverable, const std::wstring& baseFolder) {
    // Uses the user's Documents folder unless a base is given:
    // <base>\Nerio\<deliverable>-station.csv, or the bare file name, relative to the working
    // folder, when no folder is known.
    const std::wstring base =
        !baseFolder.empty() ? baseFolder : ShellFolder(CSIDL_PERSONAL, nullptr);
    if (base.empty()) return std::wstring(deliverable) + L"-station.csv";
    return JoinPath(JoinPath(base, L"Nerio"), std::wstring(deliverable) + L"-station.csv");
}

bool SummarisePackage(const std::wstring& exePath, const tagProfileTraits& profile,
                      PackageSummary& s) {
    // s is filled only after every step succeeds: the image check must return exactly 1, the
    // package must read with status Ok and its program must be found.
    if (CheckImageFileIntegrity(exePath) != 1) return false;
    CPackageReader reader;
    std::unique_ptr<uint8_t[]> body(reader.ReadFile(exePath, profile));
    if (!body || reader.status != PackageStatus::Ok) return false;
    // Unscrambled in place before BodyProgram looks into it.
    Unscramble(body.get(), reader.pmwsize);
    const uint8_t* program = nullptr;
    uint32_t length = 0;
    if (!BodyProgram(profile, body.get(), reader.pmwsize, program, length)) return false;

    platform::ReadOnlyFile file;
    constexpr uint32_t kCrcBytes = 2;
    uint8_t crc[kCrcBytes] = {};
    // The stored package checksum is the file's last two bytes; a file shorter than kTrailerLength
    // is refused.
    if (!file.Open(exePath) || file.Length() < kTrailerLength ||
        !file.Seek(file.Length() - kCrcBytes) || file.Read(crc, kCrcBytes) != kCrcBytes)
        return false;
    s.family = platform::FromUtf8(profile.identity.fileDescription);
    s.programBytes = length;
    // programCrc is computed over the program bytes, apart from the stored package checksum.
    s.programCrc = ImageChecksum(length, program);
    // Big-endian: bytes 0x12 then 0x34 give 0x1234.
    s.packageCrc = static_cast<uint16_t>(crc[0] << 8 | crc[1]);
    return true;
}

std::wstring CrcDisplayText(uint16_t crc) {
    wchar_t text[8];
    // Four upper-case hex digits every time: 0xAB shows as "0x00AB", and the six characters with
    // their terminator fit the buffer.
    std::swprintf(text, std::size(text), L"0x%04X", static_cast<unsigned>(crc));
    return text;
}
