#include "tools/nerio/job_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

namespace nerio {

const char kJobLogHeader[] =
    "time,station,operator,port,command,image,package_crc,profile,model,program_crc,verify,"
    "result,result_text,seconds,version,unit,serial,job\n";
const char kJobLogHeaderWithoutJob[] =
    "time,station,operator,port,command,image,package_crc,profile,model,program_crc,verify,"
    "result,result_text,seconds,version,unit,serial\n";

namespace {

// The unit number's column in kJobLogHeader.
constexpr size_t kUnitColumn = 15;
// How much of the file's end is read to find its last line: many times the longest line.
constexpr off_t kTailBytes = 16384;
// How much of the file's start is read for its header line: many times the header's length.
constexpr size_t kHeadBytes = 4096;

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

std::string IsoTimeMillis(std::chrono::system_clock::time_point t) {
    const std::string whole = IsoTime(t);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms.count() % 1000));
    // The fraction goes between the seconds and the offset: "...T14:03:27" is 19 characters.
    constexpr size_t kSecondsEnd = 19;
    return whole.substr(0, kSecondsEnd) + fraction + whole.substr(kSecondsEnd);
}

std::string NewJobId() {
    static std::atomic<unsigned> count{0};
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[24];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
    return std::string(stamp) + "-" + std::to_string(getpid()) + "-" + std::to_string(++count);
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
        if (size == 0) {
            ok = WriteAll(fd, kJobLogHeader);
            if (!ok) reason = std::strerror(errno);
        } else {
            // Another header means other columns: a line of ours under it would be misread.
            std::string head(kHeadBytes, '\0');
            const ssize_t n = pread(fd, head.data(), head.size(), 0);
            head.resize(n > 0 ? static_cast<size_t>(n) : 0);
            if (head.compare(0, std::strlen(kUtf8Bom), kUtf8Bom) == 0) {
                head.erase(0, std::strlen(kUtf8Bom));
            }
            const size_t end = head.find('\n');
            std::string first = head.substr(0, end == std::string::npos ? 0 : end);
            const bool crlf = !first.empty() && first.back() == '\r';
            if (crlf) first.pop_back();
            first += '\n';
            if (end != std::string::npos && first == kJobLogHeader) {
                m_jobColumn = true;
            } else if (end != std::string::npos && first == kJobLogHeaderWithoutJob) {
                m_jobColumn = false;
            } else {
                reason = "its header is not this nerio's; give a new file";
                ok = false;
            }
            m_lineEnd = crlf ? "\r\n" : "\n";
        }
    }
    if (!ok) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

JobLog::Tail JobLog::ReadTail() const {
    Tail t;
    const off_t size = FileSize(m_fd);
    if (size <= 0) return t;
    const off_t from = std::max<off_t>(0, size - kTailBytes);
    std::string tail(static_cast<size_t>(size - from), '\0');
    const ssize_t n = pread(m_fd, tail.data(), tail.size(), from);
    if (n <= 0) return t;
    tail.resize(static_cast<size_t>(n));
    // A line cut short (a crash, a full disk) is no record: it is ended, and not counted.
    if (tail.back() != '\n') {
        t.cut = true;
        t.cutAfterCr = tail.back() == '\r';
        const size_t last = tail.rfind('\n');
        tail.resize(last == std::string::npos ? 0 : last + 1);
    }
    // From the last line backwards: the first line whose unit column is a number.
    size_t end = tail.size();
    while (end > 0) {
        if (tail[end - 1] == '\n') --end;
        const size_t begin = tail.rfind('\n', end == 0 ? 0 : end - 1);
        const size_t start = begin == std::string::npos ? 0 : begin + 1;
        std::string text = tail.substr(start, end - start);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const std::vector<std::string> f = CsvFields(text);
        if (f.size() > kUnitColumn && !f[kUnitColumn].empty()) {
            char* rest = nullptr;
            const long unit = std::strtol(f[kUnitColumn].c_str(), &rest, 10);
            if (*rest == '\0') {
                t.unit = unit;
                return t;
            }
        }
        if (begin == std::string::npos) break;
        end = begin;
    }
    return t;
}

bool JobLog::Write(const JobRecord& r, std::string& reason, long* unit) {
    if (m_fd < 0) return true;
    auto line = [&r, this](long number) {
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
                                      std::to_string(number),
                                      r.serial,
                                      r.job};
        const size_t columns = std::size(fields) - (m_jobColumn ? 0 : 1);
        std::string text = CsvField(fields[0]);
        for (size_t i = 1; i < columns; ++i) text += "," + CsvField(fields[i]);
        return text + m_lineEnd;
    };
    bool ok;
    long number;
    std::lock_guard<std::mutex> writer(m_mutex);
    if (m_stdout) {
        std::fflush(stdout);
        number = ++m_units;
        ok = WriteAll(m_fd, line(number));
    } else {
        FileLock lock(m_fd);
        // Emptied since it was opened: it starts again with the current header.
        ok = true;
        if (FileSize(m_fd) == 0) {
            m_jobColumn = true;
            m_lineEnd = "\n";
            ok = WriteAll(m_fd, kJobLogHeader);
        }
        const Tail tail = ReadTail();
        number = tail.unit + 1;
        // The end of a cut line goes out with the record, in the same write.
        const std::string end = !tail.cut ? "" : tail.cutAfterCr ? "\n" : m_lineEnd;
        if (ok) ok = WriteAll(m_fd, end + line(number));
    }
    if (ok && unit != nullptr) *unit = number;
    if (!ok) reason = std::strerror(errno);
    return ok;
}

}  // namespace nerio
