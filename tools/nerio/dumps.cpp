/*
 * Locates the dump files a failed compare leaves and tells which of them a job wrote, by comparing
 * the files' last write times before and after it. DumpWatch serves a single job: it stamps the
 * line's default dump names when constructed and Report prints those written since. JobDumps
 * serves a run of many jobs: its constructor points the line at port-tagged working names, Begin
 * stamps them before each job, and Keep renames a pair the job wrote to the first free name
 * carrying the port and the unit. PortTag turns a port name into the tag used in those names.
 */
#include "tools/nerio/dumps.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "link/plc_line.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace nerio {

namespace {

// The file's last write time, in the file system's own ticks; false when it is not there.
bool Stamp(const std::string& path, long long& stamp) {
    // The error_code form makes a missing file return false rather than throw.
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(platform::Utf8Path(path), ec);
    if (ec) return false;
    stamp = static_cast<long long>(written.time_since_epoch().count());
    return true;
}

// A name taken already (an earlier run's unit of the same number) is never replaced: the
// pair gets the first free suffix instead.
constexpr int kSuffixesTried = 100;

bool Exists(const std::string& path) {
    std::error_code ec;
    // An error while checking counts as taken, so a name whose existence is unknown is never used.
    return std::filesystem::exists(platform::Utf8Path(path), ec) || ec;
}

}  // namespace

const char* const kDumpNames[2] = {"RamPlc.xbin", "RamPrj.xbin"};

std::string DumpPath(const CPlcLink& line, const char* name) {
    return platform::PathUtf8(platform::Utf8Path(platform::ToUtf8(line.DumpFolder())) / name);
}

bool FindDumpFolder(const std::string& dir, std::string& found, std::string& reason) {
    std::error_code ec;
    std::filesystem::path folder =
        dir.empty() ? std::filesystem::current_path(ec) : platform::Utf8Path(dir);
    if (ec) {
        reason = ec.message();
        return false;
    }
    // A missing path fails here too, reported as not a folder.
    if (!std::filesystem::is_directory(folder, ec)) {
        reason = "not a folder";
        return false;
    }
    found = platform::PathUtf8(std::filesystem::absolute(folder, ec));
    return true;
}

DumpWatch::DumpWatch(const CPlcLink& line) {
    for (size_t i = 0; i < 2; ++i) {
        m_files[i].path = DumpPath(line, kDumpNames[i]);
        m_files[i].existed = Stamp(m_files[i].path, m_files[i].stamp);
    }
}

void DumpWatch::Report() const {
    for (const Seen& f : m_files) {
        long long stamp = 0;
        if (!Stamp(f.path, stamp)) continue;
        // A file is reported when it is new or its stamp changed; one that has gone is skipped.
        if (!f.existed || stamp != f.stamp) std::printf("dump: %s\n", f.path.c_str());
    }
    std::fflush(stdout);
}

}  // namespace nerio

namespace nerio {

std::string PortTag(const std::string& port) {
    // "/dev/../x" gives "../x", then ".._x", then "x" once leading underscores and dots go; a name
    // with nothing else left becomes "port".
    std::string name = port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
    std::string tag;
    for (char c : name) {
        const bool keep =
            std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '+';
        tag += keep ? c : '_';
    }
    const size_t first = tag.find_first_not_of("_.");
    return first == std::string::npos ? "port" : tag.substr(first);
}

JobDumps::JobDumps(CPlcLink& line, const std::string& port) : m_tag(PortTag(port)) {
    const std::string names[2] = {"RamPlc-" + m_tag + ".xbin", "RamPrj-" + m_tag + ".xbin"};
    // The line writes its dumps under these names, so two ports never share a working file.
    line.SetDumpFileNames(platform::FromUtf8(names[0]), platform::FromUtf8(names[1]));
    for (size_t i = 0; i < 2; ++i) m_working[i] = DumpPath(line, names[i].c_str());
}

void JobDumps::Begin() {
    // The job count is the unit number Keep falls back on when the log gives none.
    ++m_jobs;
    for (size_t i = 0; i < 2; ++i) m_existed[i] = Stamp(m_working[i], m_stamps[i]);
}

std::vector<std::string> JobDumps::Keep(long unit) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < 2; ++i) {
        long long stamp = 0;
        // Nothing is kept unless both files are new or rewritten since Begin.
        if (!Stamp(m_working[i], stamp) || (m_existed[i] && stamp == m_stamps[i])) return kept;
    }
    const std::string number = std::to_string(unit > 0 ? unit : m_jobs);
    std::string final[2] = {m_working[0], m_working[1]};
    // Unit 17 on ttyUSB0 tries RamPlc-ttyUSB0-17.xbin first, then ...-17-2.xbin; a pair is taken
    // only when both names are free, and after 100 tries the working names stay.
    for (int n = 1; n <= kSuffixesTried; ++n) {
        const std::string suffix =
            "-" + m_tag + "-" + number + (n > 1 ? "-" + std::to_string(n) : "");
        const std::string names[2] = {
            platform::PathUtf8(platform::Utf8Path(m_working[0]).parent_path() /
                               platform::Utf8Path("RamPlc" + suffix + ".xbin")),
            platform::PathUtf8(platform::Utf8Path(m_working[1]).parent_path() /
                               platform::Utf8Path("RamPrj" + suffix + ".xbin"))};
        if (Exists(names[0]) || Exists(names[1])) continue;
        final[0] = names[0];
        final[1] = names[1];
        break;
    }
    for (size_t i = 0; i < 2; ++i) {
        // Not renamed (no free name, the folder turned read-only): it stays where it is.
        std::error_code ec;
        if (final[i] != m_working[i]) {
            std::filesystem::rename(platform::Utf8Path(m_working[i]), platform::Utf8Path(final[i]),
                                    ec);
        }
        // A failed rename leaves the working path in the list.
        const bool renamed = final[i] != m_working[i] && !ec;
        kept.push_back(renamed ? final[i] : m_working[i]);
    }
    return kept;
}

}  // namespace nerio
