// --serials FILE: one serial number per job that starts, in the file's order, never twice; a
// number whose job failed is not given again. A station's lines take them from one list.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace nerio {

// Where a job about to start takes its number from.
class SerialSource {
  public:
    virtual ~SerialSource() = default;
    // The next number; false when none is left (or an interrupt came while it was asked for).
    // Called before the job sends its first frame.
    virtual bool Take(std::string& serial) = 0;
    // True once every number is given: no further job starts after the one under way.
    virtual bool UsedUp() const = 0;
};

// The list itself, in the process that hands the numbers out.
class SerialList : public SerialSource {
  public:
    // Reads FILE (one number a line: surrounding blanks, a CR and a UTF-8 BOM dropped, empty
    // lines skipped) and goes on after the last of its numbers, in the file's order, that the
    // log at logPath already holds (none when logPath is "" or "-"). False with the reason.
    bool Load(const std::string& path, const std::string& logPath, std::string& reason);
    bool Take(std::string& serial) override;
    bool UsedUp() const override;
    size_t Left() const;
    // The number the next job gets; "" when none is left.
    std::string Next() const;
    // The last number the log held when the list was loaded; "" when it held none.
    const std::string& Resumed() const { return m_resumed; }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_numbers;
    size_t m_next = 0;
    std::string m_resumed;
};

}  // namespace nerio
