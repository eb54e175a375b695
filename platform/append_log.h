// A text file that several processes append lines to, each line whole: every append is one
// write at the end of the file, under a lock that the other processes take too (flock on
// POSIX, LockFileEx on Windows, where the path is opened as a wide string). A caller that
// decides a line from what the file already holds (a running number, a header) reads it under
// the same lock. One backend per OS (append_log_posix.cpp, append_log_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class AppendLog {
  public:
    AppendLog() = default;
    ~AppendLog();
    AppendLog(const AppendLog&) = delete;
    AppendLog& operator=(const AppendLog&) = delete;

    // Opens the file (UTF-8 path) for reading and appending, creating it when missing. False
    // with the OS error code in error.
    bool Open(const std::string& path, int& error);
    // Appends go to standard output instead: no lock, nothing to read back.
    void OpenStandardOutput();
    bool IsOpen() const;
    void Close();

    // Holds the file's lock while it lives, waiting for another holder to let go first.
    class Lock {
      public:
        explicit Lock(AppendLog& log);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        AppendLog& m_log;
        bool m_held = false;
    };

    // The file's size in bytes; -1 when unknown (standard output, or the system failed).
    int64_t Size() const;
    // Up to count bytes from offset; fewer at the end of the file, "" on failure.
    std::string ReadAt(int64_t offset, size_t count) const;
    // The last line (without its line end) within the last tailBytes of the file; "" when the
    // file is empty or that much holds no whole line.
    std::string LastLine(size_t tailBytes) const;

    // The text in one write at the end of the file. False with the OS error code in error when
    // it did not all go out (a short write gives EIO, or ERROR_WRITE_FAULT on Windows).
    bool Append(const std::string& text, int& error);

  private:
    bool LockFile();
    void UnlockFile();

    intptr_t m_handle = -1;
    bool m_standardOutput = false;
};

}  // namespace platform
