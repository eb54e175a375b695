// The two dump files a failed compare leaves (RamPlc.xbin, RamPrj.xbin): where they go, and
// which of them a job wrote.
#pragma once

#include <string>

namespace nerio {

extern const char* const kDumpNames[2];

// The dump file's path in the dump folder.
std::string DumpPath(const char* name);

// Where the dumps go: dir, or the current folder when dir is empty (an installed nerio cannot
// write beside itself); false with the reason when that is not a folder.
bool UseDumpFolder(const std::string& dir, std::string& reason);

// The dump files as they stand before a job, so that after it the ones it wrote can be named.
class DumpWatch {
  public:
    DumpWatch();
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

}  // namespace nerio
