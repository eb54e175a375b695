#include "commands/serials.h"

#include <cstring>
#include <unordered_map>

#include "commands/job_log.h"
#include "platform/platform.h"

namespace nerio {

namespace {

// Read in blocks of this size.
constexpr uint32_t kReadBlock = 4096;

// The whole file, read through its wide name; false with the OS reason. (No streams: they
// would bring the C++ locale machinery, a megabyte, into every downloader.)
bool ReadWhole(const std::string& path, std::string& text, std::string& reason) {
    platform::ReadOnlyFile file;
    if (!file.Open(platform::FromUtf8(path))) {
        reason = platform::ErrorText(platform::LastErrorCode());
        return false;
    }
    char block[kReadBlock];
    for (uint32_t n; (n = file.Read(block, kReadBlock)) > 0;) text.append(block, n);
    return true;
}

// The file's lines, without their LF; a last line without one is a line too.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

std::string Trimmed(std::string s) {
    if (s.compare(0, std::strlen(kUtf8Bom), kUtf8Bom) == 0) s.erase(0, std::strlen(kUtf8Bom));
    const size_t begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    return s.substr(begin, s.find_last_not_of(" \t\r") + 1 - begin);
}

// Every value of the log's serial column, found by its name in the header.
std::vector<std::string> LoggedSerials(const std::string& logPath) {
    std::vector<std::string> found;
    std::string text, reason;
    if (!ReadWhole(logPath, text, reason)) return found;
    const std::vector<std::string> lines = Lines(text);
    if (lines.empty()) return found;
    const std::vector<std::string> names = CsvFields(Trimmed(lines[0]));
    size_t column = names.size();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "serial") column = i;
    if (column == names.size()) return found;
    for (size_t n = 1; n < lines.size(); ++n) {
        std::string line = lines[n];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> f = CsvFields(line);
        if (f.size() > column && !f[column].empty()) found.push_back(f[column]);
    }
    return found;
}

}  // namespace

bool SerialList::Load(const std::string& path, const std::string& logPath, std::string& reason) {
    std::string text;
    if (!ReadWhole(path, text, reason)) return false;
    std::unordered_map<std::string, size_t> lineOf, indexOf;
    size_t lineNumber = 0;
    for (const std::string& line : Lines(text)) {
        ++lineNumber;
        const std::string number = Trimmed(line);
        if (number.empty()) continue;
        // A number twice in the list would go to two units.
        if (auto seen = lineOf.find(number); seen != lineOf.end()) {
            reason = number + " is on lines " + std::to_string(seen->second) + " and " +
                     std::to_string(lineNumber);
            return false;
        }
        lineOf[number] = lineNumber;
        indexOf[number] = m_numbers.size();
        m_numbers.push_back(number);
    }
    if (m_numbers.empty()) {
        reason = "no serial number in it";
        return false;
    }
    // The log's lines come as jobs end, not as they started: the furthest number counts.
    if (!logPath.empty() && logPath != "-") {
        for (const std::string& s : LoggedSerials(logPath)) {
            auto at = indexOf.find(s);
            if (at != indexOf.end() && at->second + 1 > m_next) {
                m_next = at->second + 1;
                m_resumed = s;
            }
        }
    }
    return true;
}

bool SerialList::Take(std::string& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_next >= m_numbers.size()) return false;
    serial = m_numbers[m_next++];
    return true;
}

bool SerialList::UsedUp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_next >= m_numbers.size();
}

size_t SerialList::Left() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_numbers.size() - m_next;
}

std::string SerialList::Next() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_next < m_numbers.size() ? m_numbers[m_next] : std::string();
}

}  // namespace nerio
