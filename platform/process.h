// Child processes whose standard output the parent reads line by line, and the terminal they
// are shown on: what the station needs to run one nerio per port. The POSIX backend is
// process_posix.cpp; a Win32 one (CreateProcess with a pipe, GenerateConsoleCtrlEvent,
// GetConsoleScreenBufferInfo) implements the same header.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class ChildProcess {
  public:
    ChildProcess();
    ~ChildProcess();  // a child still running is waited for
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path) with argv, its standard input and output piped to this process
    // and its standard error shared. The child gets no console interrupt of its own (Ctrl-C
    // at the terminal reaches the parent only, which passes it on with Interrupt). False with
    // the OS error code in error when it could not be started.
    bool Start(const std::vector<std::string>& argv, int& error);
    // Takes what the child wrote since the last call and appends its complete lines (without
    // the line end) to lines. False once the child closed its output and every line was taken.
    bool ReadLines(std::vector<std::string>& lines);
    // Writes one line (a line end is added) to the child's standard input; false when the
    // child has closed it or ended.
    bool Send(const std::string& line);
    // Asks the child to end as Ctrl-C would (SIGINT).
    void Interrupt();
    // Waits for the child to end; its exit status, or 128 + the signal that ended it.
    int Wait();
    // The OS handle of the read end (a descriptor here), -1 once it is closed.
    intptr_t OutputHandle() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

// Waits until one of the children has output (or closed it), at most for the time given.
void WaitForOutput(const std::vector<ChildProcess*>& children, std::chrono::milliseconds time);

// This program's own path, to start itself as a child; empty when the OS does not say.
std::string OwnProgramPath();

// The width of the terminal standard output is, in columns; 0 when it is no terminal.
int TerminalColumns();

}  // namespace platform
