// --serials FILE: one serial number per job that starts, in the file's order, never twice; a
// number whose job failed is not given again. A station's children ask their parent for them.
#pragma once

#include <map>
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

// A station's child: asks its parent on its event stream (stdout) and reads the answer from
// its standard input, where the parent writes it.
class ParentSerials : public SerialSource {
  public:
    explicit ParentSerials(std::string port) : m_port(std::move(port)) {}
    bool Take(std::string& serial) override;
    // The station tells its children when the list is used up, and ends them itself.
    bool UsedUp() const override { return false; }

  private:
    bool ReadLine(std::string& line);

    std::string m_port;
    std::string m_pending;  // what was read past the last line
};

// The station's side: a child's line that asks for a number, and the answer to it (serial
// null: none is left).
bool IsSerialRequest(const std::map<std::string, std::string>& fields);
std::string SerialAnswer(const std::string* serial);

}  // namespace nerio
