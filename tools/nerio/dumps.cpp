#include "tools/nerio/dumps.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "link/plc_ram.h"

namespace nerio {

namespace {

constexpr long long kNanosecondsPerSecond = 1000000000LL;

bool Stamp(const std::string& path, long long& stamp) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    stamp = st.st_mtim.tv_sec * kNanosecondsPerSecond + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

const char* const kDumpNames[2] = {"RamPlc.xbin", "RamPrj.xbin"};

std::string DumpPath(const char* name) {
    return (std::filesystem::path(DumpFolder()) / name).string();
}

bool UseDumpFolder(const std::string& dir, std::string& reason) {
    std::error_code ec;
    std::filesystem::path folder =
        dir.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(dir);
    if (ec) {
        reason = ec.message();
        return false;
    }
    if (!std::filesystem::is_directory(folder, ec)) {
        reason = "not a folder";
        return false;
    }
    SetDumpFolder(std::filesystem::absolute(folder, ec).wstring());
    return true;
}

DumpWatch::DumpWatch() {
    for (size_t i = 0; i < 2; ++i) {
        m_files[i].path = DumpPath(kDumpNames[i]);
        m_files[i].existed = Stamp(m_files[i].path, m_files[i].stamp);
    }
}

void DumpWatch::Report() const {
    for (const Seen& f : m_files) {
        long long stamp = 0;
        if (!Stamp(f.path, stamp)) continue;
        if (!f.existed || stamp != f.stamp) std::printf("dump: %s\n", f.path.c_str());
    }
    std::fflush(stdout);
}

}  // namespace nerio
