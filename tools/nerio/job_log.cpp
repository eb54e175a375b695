#include "tools/nerio/job_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace nerio {
namespace {

const char kHeader[] = "time,port,profile,model,program_crc,result,seconds\n";

// A field with a comma, a quote or a line break is quoted, its quotes doubled.
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point t) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    size_t n = std::strftime(text, sizeof text - 1, "%Y-%m-%dT%H:%M:%S%z", &local);
    // strftime gives +0200; ISO 8601 extended format wants +02:00. The colon goes in here, in
    // the buffer: std::string::insert draws a false -Wrestrict from GCC 12 at -O3.
    if (n >= 5) {
        std::memmove(text + n - 1, text + n - 2, 2);
        text[n - 2] = ':';
        ++n;
    }
    return std::string(text, n);
}

JobLog::~JobLog() {
    if (m_file != nullptr) std::fclose(m_file);
}

bool JobLog::Open(const std::string& path, std::string& reason) {
    m_file = std::fopen(path.c_str(), "ae");
    if (m_file == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fileno(m_file), &st) == 0 && st.st_size == 0) {
        if (std::fputs(kHeader, m_file) < 0 || std::fflush(m_file) != 0) {
            reason = std::strerror(errno);
            std::fclose(m_file);
            m_file = nullptr;
            return false;
        }
    }
    return true;
}

bool JobLog::Write(const JobRecord& r, std::string& reason) {
    if (m_file == nullptr) return true;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
    std::string line = IsoTime(r.start) + "," + CsvField(r.port) + "," + CsvField(r.profile) + "," +
                       r.model + "," + r.crc + "," + r.result + "," + seconds + "\n";
    if (std::fputs(line.c_str(), m_file) < 0 || std::fflush(m_file) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace nerio
