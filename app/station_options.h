// The station window's options: its command line, the settings remembered from the last run
// and what the sealed downloader carries, for the top band.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profiles/profile.h"
#include "res/string_ids.h"

// The most slots one window drives.
constexpr size_t kStationMaxPorts = 8;

struct StationOptions {
    bool station = false;             // /station was given: the window instead of the dialog
    std::vector<std::wstring> ports;  // "COM5", upper case, as the slots show them
    bool start = false;               // /start: the slots start at once
    std::wstring logPath, operatorName, serialsPath;
    bool verify = true;
};

// Paths as the station keeps them, wide, without std::filesystem (whose conversions would bring
// the C++ locale machinery into every downloader): folder and name joined with a backslash,
// the folder a path is in ("" for a bare name), a path's last part, every missing folder made.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
std::wstring ParentFolder(const std::wstring& path);
std::wstring FileNameOf(const std::wstring& path);
bool CreateFolders(const std::wstring& folder);

// The program's arguments without its name, split as CommandLineToArgvW splits them.
std::vector<std::wstring> CommandLineArguments();

// /station [COM5 COM6 ...] [/start] [/log FILE] [/operator NAME] [/serials FILE], switches and
// ports in any case, ports COM1 to COM254 (normalised to "COM5"). Without /station nothing else
// is looked at and the result is true with o.station false. On false, error holds the reason in the
// language of languageOffset (0 Chinese, IDS_ENGLISH English), for IDS_STATION_BAD_ARGS.
bool ParseStationCommandLine(const std::vector<std::wstring>& args, StationOptions& o,
                             std::wstring& error, int languageOffset = IDS_ENGLISH);

// Fills what the command line left empty (ports, operator, log, serials) and the verify tick
// from %APPDATA%\Nerio\<deliverable>\station.ini. A base folder other than empty stands for
// %APPDATA% (tests).
void LoadStationSettings(const wchar_t* deliverable, StationOptions& o,
                         const std::wstring& baseFolder = std::wstring());
// Writes the settings, creating the folders; false when the file could not be written.
bool SaveStationSettings(const wchar_t* deliverable, const StationOptions& o,
                         const std::wstring& baseFolder = std::wstring());
// The settings file's path (for messages and tests).
std::wstring StationSettingsPath(const wchar_t* deliverable,
                                 const std::wstring& baseFolder = std::wstring());

// Documents\Nerio\<deliverable>-station.csv; the base folder stands for Documents (tests).
std::wstring DefaultStationLogPath(const wchar_t* deliverable,
                                   const std::wstring& baseFolder = std::wstring());

// What the sealed downloader carries, the numbers nerio-pack --check prints.
struct PackageSummary {
    std::wstring family;        // "FX2N"
    uint32_t programBytes = 0;  // program bytes the download sends for the profile
    uint16_t programCrc = 0;    // the job log's program_crc
    uint16_t packageCrc = 0;    // the image checksum in the file's last two bytes
};

// False for a downloader without a package, or whose checksum or package does not hold.
bool SummarisePackage(const std::wstring& exePath, const tagProfileTraits& profile,
                      PackageSummary& s);

// A CRC as the top band and the log show it: "0x1A2B".
std::wstring CrcDisplayText(uint16_t crc);
