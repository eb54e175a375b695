#include "tools/nerio/job_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

namespace nerio {

const char kJobLogHeader[] =
    "time,station,operator,port,command,image,package_crc,profile,model,program_crc,verify,"
    "result,result_text,seconds,version,unit,serial\n";

namespace {

// The unit number's column in kJobLogHeader.
constexpr size_t kUnitColumn = 15;
// How much of the file's end is read to find its last line: many times the longest line.
constexpr off_t kTailBytes = 16384;

// Holds the file's lock while a process reads and appends: lines from several processes stay
// whole, and each takes the unit number after the last one written.
class FileLock {
  public:
    explicit FileLock(int fd) : m_fd(fd) {
        while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { flock(m_fd, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int m_fd;
};

// The whole text in one write; false with errno set when it did not all go out.
bool WriteAll(int fd, const std::string& text) {
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(text.size())) return true;
    if (n >= 0) errno = EIO;
    return false;
}

off_t FileSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

}  // namespace

std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                fields.back() += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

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
    if (m_fd >= 0 && !m_stdout) ::close(m_fd);
}

bool JobLog::Open(const std::string& path, std::string& reason) {
    if (path == "-") {
        m_fd = STDOUT_FILENO;
        m_stdout = true;
        if (!WriteAll(m_fd, kJobLogHeader)) {
            reason = std::strerror(errno);
            m_fd = -1;
            return false;
        }
        return true;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    bool ok = true;
    {
        FileLock lock(fd);
        const off_t size = FileSize(fd);
        const size_t headerLength = std::strlen(kJobLogHeader);
        if (size == 0) {
            ok = WriteAll(fd, kJobLogHeader);
            if (!ok) reason = std::strerror(errno);
        } else {
            // Another header means other columns: a line of ours under it would be misread.
            std::string head(headerLength, '\0');
            const ssize_t n = pread(fd, head.data(), headerLength, 0);
            if (n != static_cast<ssize_t>(headerLength) || head != kJobLogHeader) {
                reason = "its header is not this nerio's; give a new file";
                ok = false;
            }
        }
    }
    if (!ok) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

long JobLog::LastUnit() const {
    const off_t size = FileSize(m_fd);
    if (size <= 0) return 0;
    const off_t from = std::max<off_t>(0, size - kTailBytes);
    std::string tail(static_cast<size_t>(size - from), '\0');
    const ssize_t n = pread(m_fd, tail.data(), tail.size(), from);
    if (n <= 0) return 0;
    tail.resize(static_cast<size_t>(n));
    // From the last line backwards: the first line whose unit column is a number.
    size_t end = tail.size();
    while (end > 0) {
        if (tail[end - 1] == '\n') --end;
        const size_t begin = tail.rfind('\n', end == 0 ? 0 : end - 1);
        const size_t start = begin == std::string::npos ? 0 : begin + 1;
        const std::vector<std::string> f = CsvFields(tail.substr(start, end - start));
        if (f.size() > kUnitColumn && !f[kUnitColumn].empty()) {
            char* rest = nullptr;
            const long unit = std::strtol(f[kUnitColumn].c_str(), &rest, 10);
            if (*rest == '\0') return unit;
        }
        if (begin == std::string::npos) break;
        end = begin;
    }
    return 0;
}

bool JobLog::Write(const JobRecord& r, std::string& reason) {
    if (m_fd < 0) return true;
    auto line = [&r](long unit) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
        const std::string fields[] = {IsoTime(r.start),
                                      r.station,
                                      r.operatorName,
                                      r.port,
                                      r.command,
                                      r.image,
                                      r.packageCrc,
                                      r.profile,
                                      r.model,
                                      r.crc,
                                      r.verify ? "yes" : "no",
                                      r.result,
                                      r.resultText,
                                      seconds,
                                      r.version,
                                      std::to_string(unit),
                                      r.serial};
        std::string text = CsvField(fields[0]);
        for (size_t i = 1; i < std::size(fields); ++i) text += "," + CsvField(fields[i]);
        return text + "\n";
    };
    bool ok;
    if (m_stdout) {
        std::fflush(stdout);
        m_written = ++m_units;
        ok = WriteAll(m_fd, line(m_written));
    } else {
        FileLock lock(m_fd);
        // Emptied since it was opened: it starts again with its header.
        ok = FileSize(m_fd) != 0 || WriteAll(m_fd, kJobLogHeader);
        if (ok) {
            m_written = LastUnit() + 1;
            ok = WriteAll(m_fd, line(m_written));
        }
    }
    if (!ok) reason = std::strerror(errno);
    return ok;
}

}  // namespace nerio
