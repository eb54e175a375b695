// The --log file: one CSV line per job, appended, with a header line when the file is new.
// Several nerio processes may share one file: each line goes out in one write, under a lock.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/append_log.h"

namespace nerio {

struct JobRecord {
    std::chrono::system_clock::time_point start;
    std::string station;  // the host name
    std::string operatorName;
    std::string port;        // as given on the command line
    std::string command;     // download, verify, read, clear, info
    std::string image;       // the image's file name, "" when none was given
    std::string packageCrc;  // a sealed image's own CRC-16, "0x1234"; "" for a memory image
    std::string profile;     // fx1s, fx1n, fx2n
    std::string model;       // D8001 as the job left it in PlcRam, "" when the job did not read it
    std::string crc;         // CRC-16 of the program bytes sent or read, "0x1234"; "" when none
    bool verify = false;     // the program was compared with the PLC's
    std::string result;      // the result code, or "interrupted"
    std::string resultText;
    double seconds = 0;
    std::string version;
    std::string serial;  // --serial, or the number --serials handed to the job
    std::string job;     // the job's id, as its JSON events carry it
};

// The file itself, shared by every session of the process: its header, the lock, the unit
// numbers. JobLogger (logger.h) builds each session's records for it.
class JobLogFile {
  public:
    JobLogFile() = default;
    JobLogFile(const JobLogFile&) = delete;
    JobLogFile& operator=(const JobLogFile&) = delete;

    // Opens path for appending ("-": stdout) and writes the header into a new file; false with
    // the reason when it cannot be opened or written, or its header is neither the current one
    // nor the one before the job column. A UTF-8 BOM and CRLF line ends (a spreadsheet's) are
    // taken, and the file keeps its line ends.
    bool Open(const std::string& path, std::string& reason);
    bool IsOpen() const { return m_file.IsOpen(); }
    // A log begun before the job column goes on in its own format, without it.
    bool HasJobColumn() const { return m_jobColumn; }
    // Appends the record's line with the next unit number (in *unit when given); false with the
    // OS reason when it could not be written. A last line cut short is ended first, and the
    // count goes on from the last whole line.
    bool Write(const JobRecord& record, std::string& reason, long* unit = nullptr);

  private:
    // Under the lock: the unit number of the file's last whole line (0 when it has none), and
    // whether the file ends inside a line, and if so just after its CR.
    struct Tail {
        long unit = 0;
        bool cut = false;
        bool cutAfterCr = false;
    };
    Tail ReadTail() const;

    // The lines of a station share the writer: one record at a time, whole, each with its own
    // unit number (the file lock orders processes only).
    std::mutex m_mutex;
    platform::AppendLog m_file;
    bool m_stdout = false;
    long m_units = 0;  // stdout: the lines written so far
    bool m_jobColumn = true;
    std::string m_lineEnd = "\n";
};

extern const char kJobLogHeader[];
// The header of a log written before jobs had an id: the same columns without the last.
extern const char kJobLogHeaderWithoutJob[];
// What a spreadsheet may put before a CSV file's first line.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// "2024-05-06T14:03:27+02:00": local time with its offset from UTC.
std::string IsoTime(std::chrono::system_clock::time_point t);
// The same with milliseconds, "2024-05-06T14:03:27.120+02:00", for the JSON events.
std::string IsoTimeMillis(std::chrono::system_clock::time_point t);
// A new job's id, as its log line and its JSON events carry it: the local time it got it, this
// process's id and a count, unique across a station's processes and its restarts.
std::string NewJobId();
// A CSV field: quoted, its quotes doubled, when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& s);
// The fields of one CSV line, quotes undone.
std::vector<std::string> CsvFields(const std::string& line);

}  // namespace nerio
