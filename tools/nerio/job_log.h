// The --log file: one CSV line per job, appended, with a header line when the file is new.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace nerio {

struct JobRecord {
    std::chrono::system_clock::time_point start;
    std::string port;     // as given on the command line
    std::string profile;  // fx1s, fx1n, fx2n
    std::string model;    // D8001 as the job left it in PlcRam, "" when the job did not read it
    std::string crc;      // CRC-16 of the program bytes sent, "0x1234"; "" for clear and info
    std::string result;   // the result code, or "interrupted"
    double seconds = 0;
};

class JobLog {
  public:
    JobLog() = default;
    JobLog(const JobLog&) = delete;
    JobLog& operator=(const JobLog&) = delete;
    ~JobLog();

    // Opens path for appending; false with the OS reason when it cannot be opened or written.
    bool Open(const std::string& path, std::string& reason);
    bool IsOpen() const { return m_file != nullptr; }
    // Appends the record's line; false with the OS reason when it could not be written.
    bool Write(const JobRecord& record, std::string& reason);

  private:
    std::FILE* m_file = nullptr;
};

// "2024-05-06T14:03:27+02:00": local time with its offset from UTC.
std::string IsoTime(std::chrono::system_clock::time_point t);

}  // namespace nerio
