// The --log file: one CSV line per job, appended, with a header line when the file is new.
// Several nerio processes may share one file: each line goes out in one write, under a lock.
#pragma once

#include <chrono>
#include <string>
#include <vector>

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
    std::string serial;  // --serial
};

class JobLog {
  public:
    JobLog() = default;
    JobLog(const JobLog&) = delete;
    JobLog& operator=(const JobLog&) = delete;
    ~JobLog();

    // Opens path for appending ("-": stdout) and writes the header into a new file; false with
    // the reason when it cannot be opened or written, or its header is not the current one.
    bool Open(const std::string& path, std::string& reason);
    bool IsOpen() const { return m_fd >= 0; }
    // Appends the record's line with the next unit number; false with the OS reason when it
    // could not be written.
    bool Write(const JobRecord& record, std::string& reason);
    // The unit number of the line last written, 0 before the first.
    long WrittenUnit() const { return m_written; }

  private:
    // Under the lock: the unit number of the file's last line, 0 when it has none.
    long LastUnit() const;

    int m_fd = -1;
    bool m_stdout = false;
    long m_units = 0;  // stdout: the lines written so far
    long m_written = 0;
};

extern const char kJobLogHeader[];

// "2024-05-06T14:03:27+02:00": local time with its offset from UTC.
std::string IsoTime(std::chrono::system_clock::time_point t);
// A CSV field: quoted, its quotes doubled, when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& s);
// The fields of one CSV line, quotes undone.
std::vector<std::string> CsvFields(const std::string& line);

}  // namespace nerio
