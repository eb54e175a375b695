// The two dump files a failed compare leaves (RamPlc.xbin, RamPrj.xbin): where they go, and
// which of them a job wrote.
#pragma once

#include <string>
#include <vector>

class CPlcLink;

namespace nerio {

extern const char* const kDumpNames[2];

// The dump file's path in the line's dump folder.
std::string DumpPath(const CPlcLink& line, const char* name);

// Where the dumps go: dir, or the current folder when dir is empty (an installed nerio cannot
// write beside itself), as an absolute path in folder; false with the reason when that is not a
// folder.
bool FindDumpFolder(const std::string& dir, std::string& folder, std::string& reason);

// The dump files as they stand before a job, so that after it the ones it wrote can be named.
class DumpWatch {
  public:
    explicit DumpWatch(const CPlcLink& line);
    // Prints "dump: PATH" for each dump file written since construction.
    void Report() const;

  private:
    struct Seen {
        std::string path;
        bool existed = false;
        long long stamp = 0;  // modification time, ns
    };
    Seen m_files[2];
};

// A run of many jobs (the station, line mode): the dumps of each failed compare kept under
// names of their own, the port and the unit in them (RamPlc-ttyUSB0-17.xbin), so that neither
// another port nor the next unit overwrites them.
class JobDumps {
  public:
    // Points the line's dump files at this port's working names.
    JobDumps(CPlcLink& line, const std::string& port);
    // Before each job.
    void Begin();
    // After the job's log line: the dumps the job wrote, renamed to carry the unit (the log's
    // unit number, or without a log the job's number on this port); none when it wrote none.
    std::vector<std::string> Keep(long unit);

  private:
    std::string m_tag;
    std::string m_working[2];
    long m_jobs = 0;
    long long m_stamps[2] = {};
    bool m_existed[2] = {};
};

// The port as it goes into a file name: /dev/ttyUSB0 gives ttyUSB0, COM3 COM3, and every
// character a name cannot hold becomes _.
std::string PortTag(const std::string& port);

}  // namespace nerio
