/*
 * Hands out serial numbers to jobs. SerialList loads the file into an ordered vector, refusing any
 * number that appears twice, and resumes after the furthest listed number already in the job log's
 * serial column. Its Take, UsedUp, Left and Next all read or advance one index under a mutex, so
 * lines on several threads draw from one list. ParentSerials is a child's source: it writes a JSON
 * ask line to stdout and reads the parent's answer line from stdin, polling so an interrupt can
 * end the wait. IsSerialRequest and SerialAnswer are the parent's half of that exchange.
 */
#include "tools/nerio/serials.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "tools/nerio/events.h"
#include "tools/nerio/interrupt.h"
#include "tools/nerio/job_log.h"

namespace nerio {

namespace {

// How often a child waiting for its parent's answer looks for an interrupt.
constexpr int kAnswerPollMs = 50;
constexpr size_t kReadChunk = 256;

// Drops a leading UTF-8 BOM, then blanks, tabs and CRs at both ends; a line of only these becomes
// "".
std::string Trimmed(std::string s) {
    if (s.compare(0, std::strlen(kUtf8Bom), kUtf8Bom) == 0) s.erase(0, std::strlen(kUtf8Bom));
    const size_t begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    return s.substr(begin, s.find_last_not_of(" \t\r") + 1 - begin);
}

// Every value of the log's serial column, found by its name in the header.
std::vector<std::string> LoggedSerials(const std::string& logPath) {
    // Only the header is trimmed, so a BOM before "serial" still matches. If two columns are named
    // serial, the last one is used. A missing header or serial column yields no values. Data lines
    // lose only a trailing CR, and empty values are skipped.
    std::vector<std::string> found;
    std::ifstream in(logPath, std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) return found;
    const std::vector<std::string> names = CsvFields(Trimmed(line));
    size_t column = names.size();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "serial") column = i;
    if (column == names.size()) return found;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> f = CsvFields(line);
        if (f.size() > column && !f[column].empty()) found.push_back(f[column]);
    }
    return found;
}

}  // namespace

bool SerialList::Load(const std::string& path, const std::string& logPath, std::string& reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = std::strerror(errno);
        return false;
    }
    // lineOf keeps each number's first line for the duplicate message; indexOf keeps its position
    // for the resume below.
    std::unordered_map<std::string, size_t> lineOf, indexOf;
    size_t lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        const std::string number = Trimmed(line);
        // Blank lines are still counted, so the line numbers in the reason match the file.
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
    // End of file only ends the loop; a read error fails the load.
    if (in.bad()) {
        reason = std::strerror(errno);
        return false;
    }
    if (m_numbers.empty()) {
        reason = "no serial number in it";
        return false;
    }
    // The log's lines come as jobs end, not as they started: the furthest number counts.
    if (!logPath.empty() && logPath != "-") {
        for (const std::string& s : LoggedSerials(logPath)) {
            auto at = indexOf.find(s);
            // Logged numbers not in the list are ignored. Example: list A,B,C,D with log order C
            // then B gives m_next 3 and Resumed "C", so the next job gets D.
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
    // Take and Load never move m_next past the list's size, so Left cannot underflow.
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

bool ParentSerials::Take(std::string& serial) {
    // The port goes with the ask so the parent can tell its children apart.
    std::printf("%s\n", JsonLine().Add("ask", "serial").Add("port", m_port).Text().c_str());
    std::fflush(stdout);
    std::string line;
    if (!ReadLine(line)) return false;
    std::map<std::string, std::string> f;
    // The used_up answer has no serial field, so it also ends here with false.
    if (!ParseJsonLine(line, f) || f.count("serial") == 0) return false;
    serial = f["serial"];
    return true;
}

bool ParentSerials::ReadLine(std::string& line) {
    for (;;) {
        // Bytes after the newline stay in m_pending for the next answer.
        if (const size_t end = m_pending.find('\n'); end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        if (g_interrupted) return false;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&p, 1, kAnswerPollMs);
        if (ready < 0 && errno != EINTR) return false;
        // A timeout loops back to look at g_interrupted again.
        if (ready <= 0) continue;
        char buffer[kReadChunk];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // The parent is gone: no number, no job.
        if (n <= 0) return false;
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

bool IsSerialRequest(const std::map<std::string, std::string>& fields) {
    auto ask = fields.find("ask");
    return ask != fields.end() && ask->second == "serial";
}

// A null serial means the list is used up; the child's Take then returns false.
std::string SerialAnswer(const std::string* serial) {
    return serial != nullptr ? JsonLine().Add("serial", *serial).Text()
                             : JsonLine().Add("used_up", true).Text();
}

}  // namespace nerio
