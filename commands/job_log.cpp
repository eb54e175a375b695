/*
 * Keeps an append-only CSV job log with one line per command run. Open either writes the header to
 * standard output, or to a new or empty file, or accepts an existing file only when its first line
 * is one of the two headers, after dropping a UTF-8 BOM; that first line also decides the line
 * ending and whether the job column is written. Write turns a JobRecord into one CSV line under
 * the mutex and, for files, under the file's lock. The unit number it gets is one past the last
 * unit found by ReadTail in the file, or a counter kept by this process on standard output. Open
 * must succeed first; on a file that is not open, Write does nothing and reports success.
 */
#include "commands/job_log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform/platform.h"

namespace nerio {

// 18 columns; the unit number is index 15, as kUnitColumn says.
const char kJobLogHeader[] =
    "time,station,operator,port,command,image,package_crc,profile,model,program_crc,verify,"
    "result,result_text,seconds,version,unit,serial,job\n";
// A file opened with this header gets lines without their last field, the job.
const char kJobLogHeaderWithoutJob[] =
    "time,station,operator,port,command,image,package_crc,profile,model,program_crc,verify,"
    "result,result_text,seconds,version,unit,serial\n";

namespace {

// The unit number's column in kJobLogHeader.
constexpr size_t kUnitColumn = 15;
// How much of the file's end is read to find its last line: many times the longest line.
constexpr int64_t kTailBytes = 16384;
// How much of the file's start is read for its header line: many times the header's length.
constexpr size_t kHeadBytes = 4096;

}  // namespace

// Quotes a field only when it holds a comma, a quote, CR or LF, doubling every quote inside: a"b
// becomes "a""b".
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Starts with one empty field, so an empty line gives one empty field. A quote opens quoting even
// mid-field; inside quotes a doubled quote gives one quote and a comma stays text. Example:
// 1,"a,""b" gives 1 and a,"b. An unclosed quote keeps the rest of the line in its field.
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
    std::tm local{};
    long offset = 0;
    platform::LocalTime(std::chrono::system_clock::to_time_t(t), local, offset);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // ISO 8601's extended format: "+02:00", as the offset is written in every zone.
    constexpr long kSecondsPerMinute = 60, kMinutesPerHour = 60;
    // The offset is in seconds: -12600 gives 210 minutes, written as "-03:30", and 7200 gives
    // "+02:00".
    const long minutes = (offset < 0 ? -offset : offset) / kSecondsPerMinute;
    std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                  minutes / kMinutesPerHour, minutes % kMinutesPerHour);
    return text;
}

std::string IsoTimeMillis(std::chrono::system_clock::time_point t) {
    const std::string whole = IsoTime(t);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms.count() % 1000));
    // The fraction goes between the seconds and the offset: "...T14:03:27" is 19 characters.
    constexpr size_t kSecondsEnd = 19;
    // 45 ms gives ".045", which goes between the seconds and the zone offset.
    return whole.substr(0, kSecondsEnd) + fraction + whole.substr(kSecondsEnd);
}

std::string NewJobId() {
    static std::atomic<unsigned> count{0};
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    long offset = 0;
    platform::LocalTime(now, local, offset);
    char stamp[24];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
    // A timestamp, the process id and a counter that is raised atomically, so two ids made in the
    // same second by one process still differ in their last part.
    return std::string(stamp) + "-" + std::to_string(platform::ProcessId()) + "-" +
           std::to_string(++count);
}

bool JobLogFile::Open(const std::string& path, std::string& reason) {
    int error = 0;
    // "-" means standard output: the header is always written there, and nothing can be read back
    // to check it.
    if (path == "-") {
        m_file.OpenStandardOutput();
        m_stdout = true;
        if (!m_file.Append(kJobLogHeader, error)) {
            reason = platform::ErrorText(error);
            m_file.Close();
            return false;
        }
        return true;
    }
    if (!m_file.Open(path, error)) {
        reason = platform::ErrorText(error);
        return false;
    }
    bool ok = true;
    {
        platform::AppendLog::Lock lock(m_file);
        // The emptiness test and the header append happen under the same lock.
        if (m_file.Size() == 0) {
            ok = m_file.Append(kJobLogHeader, error);
            if (!ok) reason = platform::ErrorText(error);
        } else {
            // Another header means other columns: a line of ours under it would be misread.
            std::string head = m_file.ReadAt(0, kHeadBytes);
            if (head.compare(0, std::strlen(kUtf8Bom), kUtf8Bom) == 0) {
                head.erase(0, std::strlen(kUtf8Bom));
            }
            const size_t end = head.find('\n');
            // With no newline in the first 4096 bytes, first becomes just "\n", which matches
            // neither header, so the file is refused.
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
            // A CRLF header makes every later line end in CRLF too, so the file keeps a single
            // line ending.
            m_lineEnd = crlf ? "\r\n" : "\n";
        }
    }
    if (!ok) m_file.Close();
    return ok;
}

JobLogFile::Tail JobLogFile::ReadTail() const {
    Tail t;
    const int64_t size = m_file.Size();
    if (size <= 0) return t;
    // Only the last 16384 bytes at most are read; a file that is shorter is read from its start.
    const int64_t from = std::max<int64_t>(0, size - kTailBytes);
    std::string tail = m_file.ReadAt(from, static_cast<size_t>(size - from));
    if (tail.empty()) return t;
    // A line cut short (a crash, a full disk) is no record: it is ended, and not counted.
    if (tail.back() != '\n') {
        t.cut = true;
        // A cut that ends in CR needs only "\n" to complete it.
        t.cutAfterCr = tail.back() == '\r';
        const size_t last = tail.rfind('\n');
        tail.resize(last == std::string::npos ? 0 : last + 1);
    }
    // From the last line backwards: the first line whose unit column is a number.
    size_t end = tail.size();
    while (end > 0) {
        if (tail[end - 1] == '\n') --end;
        // Each pass takes the text between the previous newline and end. With tail "a\nb\n", the
        // first pass takes "b" and the next takes "a".
        const size_t begin = tail.rfind('\n', end == 0 ? 0 : end - 1);
        const size_t start = begin == std::string::npos ? 0 : begin + 1;
        std::string text = tail.substr(start, end - start);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const std::vector<std::string> f = CsvFields(text);
        if (f.size() > kUnitColumn && !f[kUnitColumn].empty()) {
            char* rest = nullptr;
            const long unit = std::strtol(f[kUnitColumn].c_str(), &rest, 10);
            // The whole field must be digits: "12x" leaves rest on 'x' and the line is skipped.
            if (*rest == '\0') {
                t.unit = unit;
                return t;
            }
        }
        // The first line in the window has been tried; with no numbered line found, unit keeps
        // Tail's default.
        if (begin == std::string::npos) break;
        end = begin;
    }
    return t;
}

bool JobLogFile::Write(const JobRecord& r, std::string& reason, long* unit) {
    if (!m_file.IsOpen()) return true;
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
        // The last field, job, is dropped when the file's header has no job column.
        const size_t columns = std::size(fields) - (m_jobColumn ? 0 : 1);
        std::string text = CsvField(fields[0]);
        for (size_t i = 1; i < columns; ++i) {
            text += ',';
            text += CsvField(fields[i]);
        }
        return text + m_lineEnd;
    };
    bool ok;
    long number;
    // The mutex orders writers within this process; the file lock, taken below, covers the read of
    // the tail together with the append.
    std::lock_guard<std::mutex> writer(m_mutex);
    int error = 0;
    if (m_stdout) {
        // Nothing to read back: the count is this process's own.
        std::fflush(stdout);
        number = ++m_units;
        ok = m_file.Append(line(number), error);
    } else {
        platform::AppendLog::Lock lock(m_file);
        // Emptied since it was opened: it starts again with the current header.
        ok = true;
        // A file emptied since Open gets the full header again, with LF endings and the job
        // column.
        if (m_file.Size() == 0) {
            m_jobColumn = true;
            m_lineEnd.assign(1, '\n');
            ok = m_file.Append(kJobLogHeader, error);
        }
        const Tail tail = ReadTail();
        // Last unit 41 gives 42; the number is read again on every write, so other writers of the
        // same file are counted as well.
        number = tail.unit + 1;
        // The end of a cut line goes out with the record, in the same write.
        const std::string end = !tail.cut ? "" : tail.cutAfterCr ? "\n" : m_lineEnd;
        if (ok) ok = m_file.Append(end + line(number), error);
    }
    // unit is set only on success; on failure reason holds the error text.
    if (ok && unit != nullptr) *unit = number;
    if (!ok) reason = platform::ErrorText(error);
    return ok;
}

}  // namespace nerio
